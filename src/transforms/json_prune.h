// JSON pruning: the one lossy reduction. Elements of arrays are replaced by
// retrieval markers
//   {"$kr_ref":{"hash":<sha256 of the element's compact JSON>,"alg":"sha256","namespace":<holder>}}
// keeping a share of the tokens they cost, and preferring the elements that
// look most informative: anomalies (failed checks, error counts, HTTP error
// statuses), numeric outliers by robust z-score, the first and last element
// of each array, and one element of every distinct shape before a second of
// any. Arrays keep their length, so every element keeps its JSON Pointer.
//
// An array of two or more elements is eligible; its elements are not walked
// further. A one-element array is looked through. Paths are member names
// joined by "." (positions do not appear); a preserve path protects the
// array it names and every array above it on that path.
//
// PrunePlan serialises, hashes and counts every element and marker once, so
// the pipeline's search over keep ratios pays for that once; each Run costs
// the walk and at most 16 exact checks per array, each counting an
// assembled array with and without one element.
//
// Thread-safe: pure functions; a PrunePlan is immutable after Prepare.
#ifndef KESTRUNE_TRANSFORMS_JSON_PRUNE_H_
#define KESTRUNE_TRANSFORMS_JSON_PRUNE_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/result.h"
#include "json/value.h"
#include "tokenizer/token_estimator.h"
#include "transforms/json_error.h"

namespace kestrune::json_prune {

using JsonPruneError = JsonTransformError;

inline constexpr std::string_view kMarkerKey = "$kr_ref";
inline constexpr int kExactChecksPerArray = 16;
// Arrays whose JSON Pointer is longer than this are left whole.
inline constexpr size_t kMaxPrunablePointerBytes = 4096;

struct LossyOptions {
  std::vector<std::string> preserve_paths;
  std::string holder;
  double keep_ratio = 0.0;  // clamped to 0..1 when used
};

struct EligibleArray {
  std::string path;
  std::string pointer;
  const json::Array* items = nullptr;  // inside the value it was collected from
};

struct FieldStats {
  double median = 0.0;
  double mad = 0.0;
};

struct Candidate {
  std::string bytes;  // compact JSON of the element
  std::string fingerprint;
  double score = 0.0;
  bool anomalous = false;
  bool boundary = false;
  size_t array = 0;  // position among the eligible arrays
  size_t item = 0;   // position in its array
};

struct DroppedItem {
  std::string hash;
  std::string bytes;
  std::string pointer;
};

struct PruneOutcome {
  json::Value value;
  std::vector<DroppedItem> dropped;  // array order, then element order
  uint64_t eligible_arrays = 0;
  uint64_t elements = 0;
  uint64_t preserved_elements = 0;
  uint64_t kept_elements = 0;
  uint64_t dropped_elements = 0;
};

// Everything about one input that does not depend on the keep ratio.
class PrunePlan {
 public:
  // The input's arrays, elements and markers, serialised and counted; an
  // error when the input is not one JSON value or repeats a key. `estimator` must outlive
  // the plan.
  static Result<PrunePlan, JsonPruneError> Prepare(std::string_view input,
                                                   const TokenEstimator& estimator,
                                                   const LossyOptions& options);

  // One pass at `keep_ratio`; nullopt when nothing is dropped.
  std::optional<PruneOutcome> Run(double keep_ratio) const;

 private:
  struct Element {
    std::string marker;   // compact marker JSON
    uint64_t tokens = 0;  // of the element's bytes
    uint64_t marker_tokens = 0;
    std::string hash;
  };
  struct ArrayPlan {
    std::string pointer;
    bool preserved = false;
    std::vector<size_t> candidates;  // into candidates_, in element order
  };

  explicit PrunePlan(const TokenEstimator& estimator) : estimator_(&estimator) {}

  const TokenEstimator* estimator_;
  json::Value root_;
  std::string holder_;
  std::vector<ArrayPlan> arrays_;
  std::vector<Candidate> candidates_;
  std::vector<Element> elements_;  // parallel to candidates_
  std::vector<size_t> droppable_;  // walk order
  uint64_t elements_total_ = 0;
  uint64_t preserved_total_ = 0;
};

// One pass: nullopt when there is nothing to prune (empty input, a keep
// ratio of 1 or more, no eligible or unpreserved array, nothing dropped).
Result<std::optional<PruneOutcome>, JsonPruneError> prune(std::string_view input,
                                                          const TokenEstimator& estimator,
                                                          const LossyOptions& options);

// A copy of `value` with each pointer that resolves replaced by its value.
json::Value revert_markers(const json::Value& value,
                           const std::map<std::string, json::Value>& originals);

json::Value marker_json(std::string_view hash, std::string_view holder);

// Compact JSON of an array whose element i is items[i] when kept[i] and
// markers[i] otherwise.
std::string assemble(const std::vector<std::string>& items, const std::vector<bool>& kept,
                     const std::vector<std::string>& markers);

// The pieces, exposed for tests.
std::vector<EligibleArray> collect_eligible_arrays(const json::Value& root);
bool is_preserved(const std::vector<std::string>& preserve_paths, std::string_view path);
double exact_median(std::vector<double> values);
std::unordered_map<std::string, FieldStats> numeric_field_stats(const json::Array& items);
double robust_z(double x, const FieldStats& stats);
bool is_anomalous(const json::Value& element);
std::string structural_fingerprint(const json::Value& element);
// Positions into `candidates`, grouped by fingerprint and taken one per
// group per cycle.
std::vector<size_t> diversity_walk_order(const std::vector<Candidate>& candidates,
                                         const std::vector<size_t>& droppable);

}  // namespace kestrune::json_prune

#endif  // KESTRUNE_TRANSFORMS_JSON_PRUNE_H_
