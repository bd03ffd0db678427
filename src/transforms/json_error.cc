#include "transforms/json_error.h"

#include <string>

namespace kestrune {

Result<json::Value, JsonTransformError> ReadTransformInput(std::string_view text) {
  json::ReadOptions options;
  options.duplicate_keys = json::DuplicateKeys::kLastWins;
  auto read = json::Read(text, options);
  if (!read.ok()) return JsonTransformError{"invalid json: " + json::DescribeReadError(read.error())};
  return std::move(read).value();
}

}  // namespace kestrune
