/*
 * Reads JSON text for the transforms through one shared helper, so both entry points word failures
 * alike and differ only in how they treat repeated keys.
 */
#include "transforms/json_error.h"

#include <string>

namespace kestrune {

namespace {

Result<json::Value, JsonTransformError> ReadWith(std::string_view text, json::DuplicateKeys keys) {
  json::ReadOptions options;
  options.duplicate_keys = keys;
  auto read = json::Read(text, options);
  // Only the reader's message survives a failure, as text.
  if (!read.ok()) return JsonTransformError{"invalid json: " + json::DescribeReadError(read.error())};
  return std::move(read).value();
}

}  // namespace

Result<json::Value, JsonTransformError> ReadTransformInput(std::string_view text) {
  return ReadWith(text, json::DuplicateKeys::kLastWins);
}

Result<json::Value, JsonTransformError> ReadRewriteInput(std::string_view text) {
  return ReadWith(text, json::DuplicateKeys::kReject);
}

}  // namespace kestrune
