// Group allocation: the first selection of groups for a budget.
//
// All required groups, plus the optional groups that still fit, best-scored
// first; sizes are estimates, so the session refines the result with real
// counts. A pure function; thread-safe.
#ifndef KESTRUNE_FIT_ALLOCATION_H_
#define KESTRUNE_FIT_ALLOCATION_H_

#include <cstdint>
#include <string>
#include <vector>

namespace kestrune {

struct ScoringWindow {
  std::string id;       // the group's identifier when the group is one window
  uint64_t tokens = 0;  // estimated size
  double score = 0.0;   // relevance; higher is better
};

struct Group {
  std::string id;
  std::vector<ScoringWindow> windows;
  bool required = false;  // always selected, even over budget
};

struct Allocation {
  std::vector<std::string> selected;  // identifiers, in input order
  uint64_t kept = 0;
  uint64_t dropped = 0;
  uint64_t required_count = 0;
  uint64_t tokens = 0;                // cost of the selection, saturating
  bool required_over_budget = false;  // the required groups alone exceed the budget
  uint64_t required_overflow = 0;     // by how much, saturating; 0 when not over
};

// A group's cost is the saturating sum of its windows' tokens; its score is
// the largest window score, NaN ignored (0 without windows, NaN when every
// window is NaN). Optional groups are taken greedily in order of score,
// highest first, ties and NaN scores in input order after every number; a
// group that would overflow the total or exceed `budget` is skipped and the
// pass goes on.
Allocation allocate(const std::vector<Group>& groups, uint64_t budget);

}  // namespace kestrune

#endif  // KESTRUNE_FIT_ALLOCATION_H_
