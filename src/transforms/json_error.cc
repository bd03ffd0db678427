#include "transforms/json_error.h"

#include <string>

namespace kestrune {

std::string DescribeReadError(const json::ReadError& error) {
  std::string text;
  switch (error.code) {
    case json::ReadErrorCode::kSyntax: text = "syntax error"; break;
    case json::ReadErrorCode::kInvalidUtf8: text = "invalid UTF-8"; break;
    case json::ReadErrorCode::kDuplicateKey: text = "duplicate JSON key"; break;
    case json::ReadErrorCode::kNonFinite: text = "nonfinite number"; break;
    case json::ReadErrorCode::kTooDeep: text = "nesting too deep"; break;
    case json::ReadErrorCode::kTrailingData: text = "trailing characters"; break;
  }
  text += " at byte ";
  text += std::to_string(error.offset);
  return text;
}

Result<json::Value, JsonTransformError> ReadTransformInput(std::string_view text) {
  json::ReadOptions options;
  options.duplicate_keys = json::DuplicateKeys::kLastWins;
  auto read = json::Read(text, options);
  if (!read.ok()) return JsonTransformError{"invalid json: " + DescribeReadError(read.error())};
  return std::move(read).value();
}

}  // namespace kestrune
