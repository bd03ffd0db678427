// The error of the JSON transforms, and how they read JSON.
//
// Every JSON transform fails only when its input does not read as JSON; the
// display text is "invalid json: " followed by the reader's message. The
// transforms read with later-wins duplicate keys and the reader's default
// nesting bound, so a repeated key is data to them, not an error.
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

// Reads `text` the way every JSON transform does.
Result<json::Value, JsonTransformError> ReadTransformInput(std::string_view text);

}  // namespace kestrune

#endif  // KESTRUNE_TRANSFORMS_JSON_ERROR_H_
