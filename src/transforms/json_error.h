// The error of the JSON transforms, and how they read JSON.
//
// Every JSON transform fails only when its input does not read as JSON; the
// display text is "invalid json: " followed by the reader's message. Both
// reads keep the reader's default nesting bound. Decoders and minify read
// with later-wins duplicate keys, so a repeated key is data to them. The
// transforms that write a fresh serialisation of what they read refuse a
// repeated key instead: writing the parsed value would drop the earlier
// member without a trace.
//
// Thread-safe: pure functions.
#ifndef KESTRUNE_TRANSFORMS_JSON_ERROR_H_
#define KESTRUNE_TRANSFORMS_JSON_ERROR_H_

#include <string>
#include <string_view>

#include "base/result.h"
#include "json/reader.h"
#include "json/value.h"

namespace kestrune {

struct JsonTransformError {
  std::string message;  // "invalid json: " + the reader's message

  friend bool operator==(const JsonTransformError&, const JsonTransformError&) = default;
};

// Reads `text` with later-wins duplicate keys.
Result<json::Value, JsonTransformError> ReadTransformInput(std::string_view text);

// Reads `text` refusing duplicate keys: the input of a transform that
// serialises the value it read.
Result<json::Value, JsonTransformError> ReadRewriteInput(std::string_view text);

}  // namespace kestrune

#endif  // KESTRUNE_TRANSFORMS_JSON_ERROR_H_
