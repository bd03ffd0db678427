// FitOptions: the options of one fit, built by FitDriver::Begin from the
// host's options document and checked when the session is created.
#ifndef KESTRUNE_FIT_FIT_OPTIONS_H_
#define KESTRUNE_FIT_FIT_OPTIONS_H_

#include <cstdint>
#include <optional>
#include <string>

#include "fit/scorer_info.h"
#include "fit/vocabulary.h"

namespace kestrune {

struct FitOptions {
  std::string counter_id;            // identity every count must come from
  std::optional<ScorerInfo> scorer;  // the pinned scorer; absent without one
  uint64_t target_tokens = 0;
  BudgetMode budget_mode = BudgetMode::kStrict;
  bool allow_selection = false;
};

}  // namespace kestrune

#endif  // KESTRUNE_FIT_FIT_OPTIONS_H_
