// The reply rules of the worker protocol, applied by the dispatcher thread
// to envelopes that read_frame already matched against the reply shapes.
//
// Pure checks; thread-safe.
#ifndef KESTRUNE_SCORER_REPLY_RULES_H_
#define KESTRUNE_SCORER_REPLY_RULES_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/runtime_error.h"
#include "fit/group_score.h"
#include "json/value.h"

namespace kestrune::scorer {

// protocol_version 2, the outstanding request id and exactly four keys;
// otherwise InvalidResponse.
RuntimeStatus CheckEnvelope(const json::Value& reply, uint64_t request_id);

// For op "error": the code's kind ("failure" is Failure, "selection_limit"
// is SelectionLimit, anything else or a malformed body InvalidResponse).
// Any other op passes.
RuntimeStatus CheckError(const json::Value& reply);

// op "ready" with a body of exactly {"phase": phase}; else InvalidResponse.
RuntimeStatus ExpectReady(const json::Value& reply, std::string_view phase);

struct ScoreSet {
  std::vector<GroupScore> scores;  // in request group order
  bool outside_training_group_counts = false;
  bool cross_window_context_unqualified = false;
};

// A "scores" reply for groups `ids` (request order) under `revision`:
// schema version 1, the same revision, one finite score per group with the
// group's id at its position. Else InvalidResponse.
RuntimeResult<ScoreSet> ReadScores(const json::Value& reply, std::string_view revision,
                                   const std::vector<std::string>& ids);

}  // namespace kestrune::scorer

#endif  // KESTRUNE_SCORER_REPLY_RULES_H_
