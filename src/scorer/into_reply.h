// into_reply: a scoring job's completion as the fit session's reply.
//
// Scores become a ScoreResult with the scores and the scorer description;
// the job-ending kinds (QueueTimeout to InvalidResponse) become a
// ScoreResult carrying their ScoreFailure code; Config, Busy, Closed and
// Cancelled come back as the error itself, for the host to see.
// Thread-safe: a pure conversion.
#ifndef KESTRUNE_SCORER_INTO_REPLY_H_
#define KESTRUNE_SCORER_INTO_REPLY_H_

#include <cstdint>
#include <optional>

#include "base/runtime_error.h"
#include "fit/fit_reply.h"
#include "scorer/score_ticket.h"

namespace kestrune::scorer {

RuntimeResult<FitReply> into_reply(ScoreCompletion completion, uint64_t action_id);

// The ScoreFailure code of a job-ending kind; nothing for kinds 0 to 3.
std::optional<ScoreFailure> ScoreFailureFor(RuntimeError error);

}  // namespace kestrune::scorer

#endif  // KESTRUNE_SCORER_INTO_REPLY_H_
