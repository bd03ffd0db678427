/*
 * Classifies scoring failures; kRequestLimit and kSelectionLimit share one reason, so only
 * ScorerAttempted tells them apart.
 */
#include "fit/fit_reply.h"

namespace kestrune {

FitReason ReasonFor(ScoreFailure failure) {
  switch (failure) {
    case ScoreFailure::kFailure: return FitReason::kScorerFailure;
    case ScoreFailure::kTimeout: return FitReason::kScorerTimeout;
    case ScoreFailure::kInvalidResponse: return FitReason::kScorerResponseInvalid;
    case ScoreFailure::kQueueTimeout: return FitReason::kScorerQueueTimeout;
    case ScoreFailure::kRequestLimit: return FitReason::kSelectionLimit;
    case ScoreFailure::kSelectionLimit: return FitReason::kSelectionLimit;
  }
  // Reached only by a value outside the enumerators; without a default case, compilers can warn
  // when a new one is unhandled.
  return FitReason::kScorerFailure;
}

bool ScorerAttempted(ScoreFailure failure) {
  return failure != ScoreFailure::kQueueTimeout && failure != ScoreFailure::kRequestLimit;
}

}  // namespace kestrune
