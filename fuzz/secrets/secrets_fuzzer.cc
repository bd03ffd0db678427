// contains_secret must agree with redact's count, on raw and on decoded
// bytes alike; redact must always return valid UTF-8; and the fast UTF-8
// helpers must agree with base's.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/utf8.h"
#include "secrets/secrets.h"
#include "secrets/well_formed_utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const kestrune::Redaction redaction = kestrune::redact(input);
  const bool found = kestrune::contains_secret(input);
  if (found != (redaction.matches > 0)) std::abort();
  if (!kestrune::IsValidUtf8(redaction.text)) std::abort();
  if (kestrune::contains_secret(kestrune::LossyUtf8(input)) != found) std::abort();
  if (kestrune::secrets::IsWellFormedUtf8(input) != kestrune::IsValidUtf8(input)) std::abort();
  if (kestrune::secrets::DecodeLossy(input) != kestrune::LossyUtf8(input)) std::abort();
  if (redaction.matches == 0 && redaction.text != kestrune::LossyUtf8(input)) std::abort();
  return 0;
}
