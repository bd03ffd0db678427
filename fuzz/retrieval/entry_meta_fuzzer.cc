// Reading store metadata from any bytes never crashes, and whatever reads
// writes back to text that reads as the same metadata.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "retrieval/entry_meta.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kestrune;
  auto meta = ParseEntryMeta(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!meta.ok()) return 0;
  auto again = ParseEntryMeta(SerializeEntryMeta(*meta));
  if (!again.ok() || !(*again == *meta)) std::abort();
  return 0;
}
