// FitReply: what the host (or the binding on its behalf) hands back to a
// fit session after an action: a token count, or the outcome of scoring.
#ifndef KESTRUNE_FIT_FIT_REPLY_H_
#define KESTRUNE_FIT_FIT_REPLY_H_

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "fit/group_score.h"
#include "fit/scorer_info.h"
#include "fit/token_count.h"
#include "fit/vocabulary.h"

namespace kestrune {

// Why scoring produced no scores. Each maps to a fit reason and says
// whether the scorer counts as attempted (queue_timeout and request_limit
// happen before the worker sees the job).
enum class ScoreFailure : uint8_t {
  kFailure,          // "scorer_failure", attempted
  kTimeout,          // "scorer_timeout", attempted
  kInvalidResponse,  // "scorer_response_invalid", attempted
  kQueueTimeout,     // "scorer_queue_timeout", not attempted
  kRequestLimit,     // "selection_limit", not attempted
  kSelectionLimit,   // "selection_limit", attempted
};

FitReason ReasonFor(ScoreFailure failure);
bool ScorerAttempted(ScoreFailure failure);

struct CountReply {
  TokenCount count;
  std::string counter_id;  // identity of the counter that produced it
  uint64_t action_id = 0;
  AccountingScope scope = AccountingScope::kRenderedText;
};

struct ScoredGroups {
  std::vector<GroupScore> scores;  // in request group order
  ScorerInfo scorer;               // the runtime that produced them
};

struct ScoreResultReply {
  std::optional<double> score_queue_ms;
  std::optional<double> startup_ms;
  std::optional<double> scoring_ms;
  bool outside_training_group_counts = false;
  bool cross_window_context_unqualified = false;
  uint64_t action_id = 0;
  std::variant<ScoredGroups, ScoreFailure> outcome;
};

// A scoring request that could not even be queued: no timings.
struct ScoreFailureReply {
  uint64_t action_id = 0;
  ScoreFailure failure = ScoreFailure::kFailure;
};

using FitReply = std::variant<CountReply, ScoreResultReply, ScoreFailureReply>;

}  // namespace kestrune

#endif  // KESTRUNE_FIT_FIT_REPLY_H_
