// Pruning any JSON at any keep ratio: markers replace elements in place,
// each names the digest of what it replaced, and putting every dropped
// element back gives the input value again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string_view>

#include "base/sha256.h"
#include "json/pointer.h"
#include "json/reader.h"
#include "json/value.h"
#include "transforms/json_prune.h"

namespace {

// A cheap, deterministic estimator: one token per four bytes, rounded up, so 0 bytes count 0, 4
// count 1 and 5 count 2.
class QuarterEstimator : public kestrune::TokenEstimator {
 public:
  kestrune::EstimatorInfo info() const override { return {"quarter", "none", false}; }
  uint64_t count_bytes(std::string_view bytes) const override { return (bytes.size() + 3) / 4; }
};

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kestrune;
  if (size < 1) return 0;
  // Spreads the first byte over the closed range 0 to 1: 0 gives 0.0, 51 gives 0.2 and 255 gives
  // 1.0.
  const double ratio = data[0] / 255.0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  const QuarterEstimator estimator;
  auto pruned = json_prune::prune(text, estimator, {{"keep", "a.b"}, "fuzz", ratio});
  // Both a refused input and a success that holds no outcome leave nothing to check.
  if (!pruned.ok() || !pruned->has_value()) return 0;
  const json_prune::PruneOutcome& outcome = **pruned;
  Check(outcome.dropped_elements == outcome.dropped.size());
  // The three counts must add up to the total, so an element missed or counted twice shows here.
  Check(outcome.kept_elements + outcome.dropped_elements + outcome.preserved_elements ==
        outcome.elements);
  std::map<std::string, json::Value> originals;
  for (const json_prune::DroppedItem& item : outcome.dropped) {
    Check(item.hash == hex_sha256(item.bytes));
    const json::Value* marker = json::Resolve(outcome.value, item.pointer);
    Check(marker != nullptr && marker->find("$kr_ref") != nullptr);
    Check(marker->find("$kr_ref")->find("hash")->as_string() == item.hash);
    auto original = json::Read(item.bytes);
    Check(original.ok());
    // Keyed by the marker's pointer, which is how revert_markers is given each original.
    originals.emplace(item.pointer, std::move(original).value());
  }
  json::ReadOptions options;
  options.duplicate_keys = json::DuplicateKeys::kLastWins;
  auto input = json::Read(text, options);
  Check(input.ok());
  // Compares parsed values instead of text, so differences in whitespace do not matter.
  Check(json::Equal(json_prune::revert_markers(outcome.value, originals), *input));
  return 0;
}
