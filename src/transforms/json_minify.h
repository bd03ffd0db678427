// minify_json: drops the layout white space of a JSON text.
//
// The input is read only to prove it is JSON; the output is the input's own
// bytes with space, tab, LF and CR removed outside strings, so number
// spellings, escapes, member order and repeated keys survive exactly. It is
// not a re-serialisation. An empty input gives an empty output.
//
// Thread-safe: pure function.
#ifndef KESTRUNE_TRANSFORMS_JSON_MINIFY_H_
#define KESTRUNE_TRANSFORMS_JSON_MINIFY_H_

#include <string>
#include <string_view>

#include "base/result.h"
#include "transforms/json_error.h"

namespace kestrune {

Result<std::string, JsonTransformError> minify_json(std::string_view bytes);

}  // namespace kestrune

#endif  // KESTRUNE_TRANSFORMS_JSON_MINIFY_H_
