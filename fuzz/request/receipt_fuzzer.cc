// Receipt text comes back from the host, so any bytes may reach the reader.
// Whatever is accepted must normalise to a fixed point: reading the
// canonical text again gives the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fit/receipt.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto normalized = kestrune::normalize_receipt_json(text);
  if (!normalized.ok()) return 0;
  auto again = kestrune::normalize_receipt_json(*normalized);
  if (!again.ok() || *again != *normalized) std::abort();
  return 0;
}
