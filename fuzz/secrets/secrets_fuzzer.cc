// contains_secret must agree with redact's count, on raw and on decoded
// bytes alike; redact must always return valid UTF-8; and the fast lossy
// decoding must agree with decoding one code point at a time.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "secrets/secrets.h"

namespace {

std::string SlowLossy(std::string_view bytes) {
  std::string out;
  for (size_t pos = 0; pos < bytes.size();) {
    const kestrune::DecodedCodePoint d = kestrune::DecodeUtf8(bytes, pos);
    if (d.valid) {
      out.append(bytes.substr(pos, d.length));
    } else {
      kestrune::AppendUtf8(kestrune::kReplacementCharacter, &out);
    }
    pos += d.length;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const kestrune::Redaction redaction = kestrune::redact(input);
  const bool found = kestrune::contains_secret(input);
  if (found != (redaction.matches > 0)) std::abort();
  if (!kestrune::IsValidUtf8(redaction.text)) std::abort();
  if (kestrune::contains_secret(kestrune::LossyUtf8(input)) != found) std::abort();
  const std::string slow = SlowLossy(input);
  if (kestrune::LossyUtf8(input) != slow) std::abort();
  if (kestrune::IsValidUtf8(input) != (slow == input)) std::abort();
  if (redaction.matches == 0 && redaction.text != kestrune::LossyUtf8(input)) std::abort();
  return 0;
}
