// compact_schema: keeps only the first `keep` entries of every "examples"
// array, as found in the JSON Schemas of tool definitions.
//
// compact_schema re-serialises compactly, so number spellings and layout of
// the input are not kept even when nothing is shortened.
//
// Thread-safe: pure functions.
#ifndef KESTRUNE_TRANSFORMS_SCHEMA_H_
#define KESTRUNE_TRANSFORMS_SCHEMA_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"
#include "json/value.h"
#include "transforms/json_error.h"

namespace kestrune {

// Parses (a repeated key fails), shortens with `keep`, and writes compact
// JSON.
Result<std::string, JsonTransformError> compact_schema(std::string_view bytes, size_t keep);

// Rewrites `value` in place: an object's "examples" array holding at least
// `keep` elements is cut to its first `keep`; every member value, the
// "examples" array included, and every array element is visited.
void shorten_examples(json::Value& value, size_t keep);

}  // namespace kestrune

#endif  // KESTRUNE_TRANSFORMS_SCHEMA_H_
