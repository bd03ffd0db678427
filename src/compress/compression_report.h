// What one pipeline run reports: a TransformReport per attempt, the
// run-level warnings, the budget check, and the optional stages' records.
// Plain data; the report has no serialised form of its own.
#ifndef KESTRUNE_COMPRESS_COMPRESSION_REPORT_H_
#define KESTRUNE_COMPRESS_COMPRESSION_REPORT_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tokenizer/token_estimator.h"

namespace kestrune {

// Pruning reports kUnchanged when it had nothing to drop or ended with the same text, and
// kReverted when it produced a result that was then thrown away. Both carry equal before and after
// counts.
enum class TransformStatus : uint8_t { kApplied, kUnchanged, kSkipped, kReverted };

// kSupersededByPruning goes to folds that were tried on the pruning stage's work copy and lost to
// the pruned text, so a skipped report does not prove that the transform never ran.
enum class SkipReason : uint8_t {
  kTargetMet,
  kNotApplicable,
  kOverReductionCap,
  kSupersededByPruning,
  kOutputGrew,
};

enum class WarningSeverity : uint8_t { kNotice, kWarning };
enum class WarningCode : uint8_t { kBudget, kRedaction, kSafety, kEstimate, kEncoding };

struct PipelineWarning {
  std::string message;
  std::optional<std::string> transform;
  WarningSeverity severity = WarningSeverity::kNotice;
  WarningCode code = WarningCode::kEstimate;
};

struct TransformReport {
  std::string name;
  std::string version = "1.0.0";
  std::vector<PipelineWarning> warnings;  // always empty: warnings go to the run
  uint64_t tokens_before = 0;
  uint64_t tokens_after = 0;
  // Pruning clamps this at zero, since the unsigned subtraction would wrap: 1000 to 400 gives 600
  // and a reduction of 0.6, while 400 to 450 gives 0 and 0.0.
  uint64_t tokens_saved = 0;
  double reduction = 0.0;
  TransformStatus status = TransformStatus::kUnchanged;
  std::optional<SkipReason> skip_reason;  // only with kSkipped
};

enum class BudgetOutcome : uint8_t { kNoTarget, kMet, kOverTarget, kBelowFloor };

struct BudgetCheck {
  std::optional<uint64_t> target;
  uint64_t protected_floor = 0;
  uint64_t final_tokens = 0;
  BudgetOutcome outcome = BudgetOutcome::kNoTarget;
};

enum class RetentionOutcome : uint8_t { kStored, kStoreFailed, kStoreUnavailable };

struct RetrievalReport {
  // Speaks for the original input only. The counters below are for elements dropped by pruning, so
  // a record first created by that stage keeps this default even when items_stored is above zero.
  RetentionOutcome outcome = RetentionOutcome::kStoreUnavailable;
  uint64_t ttl_seconds = 0;
  std::string holder;
  std::string digest_algorithm = "sha256";
  uint64_t items_stored = 0;
  uint64_t bytes_stored = 0;
  uint64_t markers_reverted = 0;
};

struct PruningReport {
  std::vector<std::string> preserve_paths;
  bool lossy = true;
  bool applied = false;
  bool in_memory = false;
  uint64_t array_items = 0;
  uint64_t retrieval_markers = 0;
  uint64_t kept_items = 0;
  uint64_t durable_markers = 0;
};

struct EncodingReport {
  std::string format = "toon";
  std::string format_version = "4.1";
  std::vector<PipelineWarning> warnings;
  uint64_t tokens_before = 0;
  uint64_t tokens_after = 0;
  // Signed, unlike tokens_saved, so an encoding that costs tokens can be recorded as well as one
  // that saves them.
  int64_t delta = 0;
  bool applied = false;
};

struct CompressionReport {
  std::string schema_version = "2.0";
  uint64_t original_tokens = 0;
  uint64_t final_tokens = 0;
  uint64_t tokens_saved = 0;
  double reduction = 0.0;
  double reduction_percent = 0.0;
  EstimatorInfo estimator;
  bool identical = false;
  std::string level;
  std::string kind;
  std::string profile;
  std::string output_encoding;  // "toon", "json" or "native"
  std::vector<TransformReport> transforms;
  std::vector<PipelineWarning> warnings;
  BudgetCheck budget;
  // Unset is not the same as failed: a store that could not be opened still leaves a record, whose
  // outcome says so.
  std::optional<RetrievalReport> retrieval;
  std::optional<PruningReport> pruning;
  std::optional<EncodingReport> encoding;
};

}  // namespace kestrune

#endif  // KESTRUNE_COMPRESS_COMPRESSION_REPORT_H_
