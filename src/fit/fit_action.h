// FitAction: what a fit session asks for next — count a rendering, score
// the groups, or take the finished output.
#ifndef KESTRUNE_FIT_FIT_ACTION_H_
#define KESTRUNE_FIT_FIT_ACTION_H_

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "fit/receipt.h"
#include "fit/rendered_request.h"
#include "fit/scorer_info.h"
#include "fit/source_group.h"

namespace kestrune {

// What an awaited count is for.
enum class CountPurpose : uint8_t { kOriginal, kCore, kRequired, kSelected };

// Count this rendering and reply with a CountReply carrying `action_id`.
struct CountAction {
  RenderedRequest rendered;
  uint64_t action_id = 0;
  CountPurpose purpose = CountPurpose::kOriginal;
};

// Score every group against the query with the pinned scorer and reply
// with a ScoreResultReply or ScoreFailureReply carrying `action_id`.
struct ScoreAction {
  std::string query;
  std::vector<SourceGroup> groups;
  ScorerInfo scorer;
  uint64_t action_id = 0;
};

struct FitOutput {
  Receipt receipt;
  RenderedPayload payload;
};

// The fit is finished; nothing more is accepted.
struct DoneAction {
  FitOutput output;
};

using FitAction = std::variant<CountAction, ScoreAction, DoneAction>;

}  // namespace kestrune

#endif  // KESTRUNE_FIT_FIT_ACTION_H_
