// Reads arbitrary bytes under both repeated-key policies; whatever reads
// must write compactly, read back equal, and write back to the same bytes.
// Every repeated key the later-wins read names must resolve in its result,
// unless a later repeat of an enclosing member replaced it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "json/pointer.h"
#include "json/reader.h"
#include "json/value.h"
#include "json/writer.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

void RoundTrip(std::string_view text, kestrune::json::DuplicateKeys policy) {
  using namespace kestrune::json;
  std::vector<std::string> repeated;
  const ReadOptions options{.duplicate_keys = policy,
                            .repeated_keys = &repeated,
                            .repeated_key_tokens = UINT32_MAX,
                            .repeated_key_token_bytes = UINT32_MAX};
  auto read = Read(text, options);
  if (!read.ok()) {
    Check(read.error().offset <= text.size());
    return;
  }
  for (size_t i = 0; i < repeated.size(); ++i) {
    if (Resolve(*read, repeated[i]) != nullptr) continue;
    // Otherwise a later repeat of an enclosing member replaced it.
    bool replaced = false;
    for (size_t j = i + 1; j < repeated.size() && !replaced; ++j) {
      const std::string& outer = repeated[j];
      replaced = outer.size() < repeated[i].size() && repeated[i].starts_with(outer) &&
                 repeated[i][outer.size()] == '/';
    }
    Check(replaced);
  }
  const std::string compact = ToCompact(*read);
  // The written form never repeats a key, so the strict policy reads it.
  auto again = Read(compact);
  Check(again.ok());
  Check(Equal(*read, *again));
  Check(ToCompact(*again) == compact);

  auto pretty = Read(ToPretty(*read));
  Check(pretty.ok());
  Check(Equal(*read, *pretty));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  RoundTrip(text, kestrune::json::DuplicateKeys::kReject);
  RoundTrip(text, kestrune::json::DuplicateKeys::kLastWins);
  return 0;
}
