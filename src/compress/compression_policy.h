// CompressionPolicy: the immutable record that steers one pipeline run, and
// the builder that resolves its defaults and validates it.
//
// A policy is owned by its creator and lent read-only to the pipeline.
#ifndef KESTRUNE_COMPRESS_COMPRESSION_POLICY_H_
#define KESTRUNE_COMPRESS_COMPRESSION_POLICY_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/kestrune_error.h"
#include "compress/content_kind.h"

namespace kestrune {

inline constexpr uint64_t kDefaultRetrievalTtlSeconds = 604800;  // 7 days

struct PruningPolicy {
  std::optional<double> keep_ratio;
};

struct CompressionPolicy {
  std::optional<uint64_t> target_tokens;
  std::optional<uint64_t> retrieval_ttl_seconds;  // readers use 604800 when absent
  std::optional<uint64_t> retrieval_budget_bytes;
  std::optional<PruningPolicy> pruning;
  std::vector<std::string> disabled;  // transform names that must not run
  std::vector<std::string> enabled;   // transform names forced on regardless of level
  std::string retrieval_holder = "default";
  std::string retrieval_backend = "filesystem";
  std::vector<std::string> preserve_paths;
  std::optional<std::string> retrieval_root;
  double lossy_ratio = 0.3;
  bool explicit_toon = false;
  bool protect_last_user_message = true;
  bool opt_in_transforms = false;
  bool retain_original = false;
  bool lossy = false;
  bool in_memory_retrieval = false;
  CompressionLevel level = CompressionLevel::kBalanced;
  TaskProfile task_profile = TaskProfile::kAll;

  uint64_t effective_ttl_seconds() const {
    return retrieval_ttl_seconds.value_or(kDefaultRetrievalTtlSeconds);
  }
};

// A Config error when the policy is inconsistent; the pipeline runs it again
// on every call.
KestruneStatus validate(const CompressionPolicy& policy);

// Every field starts at its default; build() validates what was set.
class CompressionPolicyBuilder {
 public:
  // Appends `name` to the disabled list (any text; listing it twice is fine).
  CompressionPolicyBuilder& disable(std::string name);
  CompressionPolicyBuilder& enable(std::string name);
  CompressionPolicyBuilder& target_tokens(uint64_t tokens);
  CompressionPolicyBuilder& retrieval_ttl_seconds(uint64_t seconds);
  CompressionPolicyBuilder& retrieval_budget_bytes(uint64_t bytes);
  CompressionPolicyBuilder& pruning(PruningPolicy pruning);
  CompressionPolicyBuilder& retrieval_holder(std::string holder);
  CompressionPolicyBuilder& retrieval_backend(std::string backend);
  CompressionPolicyBuilder& preserve_path(std::string path);
  CompressionPolicyBuilder& retrieval_root(std::string root);
  CompressionPolicyBuilder& lossy_ratio(double ratio);
  CompressionPolicyBuilder& explicit_toon(bool on);
  CompressionPolicyBuilder& protect_last_user_message(bool on);
  CompressionPolicyBuilder& opt_in_transforms(bool on);
  CompressionPolicyBuilder& retain_original(bool on);
  CompressionPolicyBuilder& lossy(bool on);
  CompressionPolicyBuilder& in_memory_retrieval(bool on);
  CompressionPolicyBuilder& level(CompressionLevel level);
  CompressionPolicyBuilder& task_profile(TaskProfile profile);

  KestruneResult<CompressionPolicy> build() const;

 private:
  // The fields with a default live in `policy_` already at their defaults;
  // the builder only needs to remember the settings the caller made.
  CompressionPolicy policy_;
};

// `value` in the shortest decimal form that reads back to it, without an
// exponent ("1.5", "1", "0.0000001", "NaN", "inf"), as validation messages
// print numbers.
std::string ShortestDecimal(double value);

}  // namespace kestrune

#endif  // KESTRUNE_COMPRESS_COMPRESSION_POLICY_H_
