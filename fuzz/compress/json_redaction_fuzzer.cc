// Redacting JSON string by string may change string contents only: outside
// the literals every byte stays where it was, clean text comes back as it
// was, and the result is valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "compress/json_redaction.h"
#include "json/reader.h"

namespace {

// The bytes outside string literals, each literal as a bare pair of quotes.
std::string Skeleton(std::string_view json) {
  std::string out;
  for (size_t i = 0; i < json.size(); ++i) {
    if (json[i] != '"') {
      out.push_back(json[i]);
      continue;
    }
    ++i;
    while (i < json.size() && json[i] != '"') i += json[i] == '\\' ? 2 : 1;
    out += "\"\"";
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  kestrune::json::ReadOptions options;
  options.duplicate_keys = kestrune::json::DuplicateKeys::kLastWins;
  if (!kestrune::json::Read(input, options).ok()) return 0;
  const kestrune::Redaction redacted = kestrune::redact_json_strings(input);
  if (redacted.matches == 0 && redacted.text != input) std::abort();
  if (Skeleton(redacted.text) != Skeleton(input)) std::abort();
  if (!kestrune::IsValidUtf8(redacted.text)) std::abort();
  return 0;
}
