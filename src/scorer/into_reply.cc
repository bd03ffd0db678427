/*
 * Converts a finished scoring job into the reply a fit session receives. into_reply moves scores
 * straight into the reply and asks ScoreFailureFor whether an error belongs inside a reply or must
 * be returned as an error.
 */
#include "scorer/into_reply.h"

#include <utility>

namespace kestrune::scorer {

std::optional<ScoreFailure> ScoreFailureFor(RuntimeError error) {
  switch (error) {
    case RuntimeError::kQueueTimeout:
      return ScoreFailure::kQueueTimeout;
    case RuntimeError::kRequestLimit:
      return ScoreFailure::kRequestLimit;
    case RuntimeError::kSelectionLimit:
      return ScoreFailure::kSelectionLimit;
    case RuntimeError::kTimeout:
      return ScoreFailure::kTimeout;
    case RuntimeError::kFailure:
      return ScoreFailure::kFailure;
    case RuntimeError::kInvalidResponse:
      return ScoreFailure::kInvalidResponse;
    // These four yield no code, which makes into_reply return the error itself.
    case RuntimeError::kConfig:
    case RuntimeError::kBusy:
    case RuntimeError::kClosed:
    case RuntimeError::kCancelled:
      break;
  }
  return std::nullopt;
}

RuntimeResult<FitReply> into_reply(ScoreCompletion completion, uint64_t action_id) {
  ScoreResultReply reply;
  // Timings, flags and the action id are copied before the outcome is known, so a failed job's
  // reply carries them too.
  reply.score_queue_ms = completion.score_queue_ms;
  reply.startup_ms = completion.startup_ms;
  reply.scoring_ms = completion.scoring_ms;
  reply.outside_training_group_counts = completion.outside_training_group_counts;
  reply.cross_window_context_unqualified = completion.cross_window_context_unqualified;
  reply.action_id = action_id;
  if (auto* scores = std::get_if<std::vector<GroupScore>>(&completion.result)) {
    reply.outcome = ScoredGroups{std::move(*scores), std::move(completion.scorer)};
    return FitReply(std::move(reply));
  }
  // Reached only when the result holds no scores; std::get throws if it does not hold a
  // RuntimeError either.
  RuntimeError error = std::get<RuntimeError>(completion.result);
  std::optional<ScoreFailure> failure = ScoreFailureFor(error);
  if (!failure) return error;
  reply.outcome = *failure;
  return FitReply(std::move(reply));
}

}  // namespace kestrune::scorer
