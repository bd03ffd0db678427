/*
 * Selects groups in two passes that share one running total: required groups are added first, then
 * the optional ones are tried in score order against what is left of the budget. Selection is kept
 * as flags by input position, so the closing loop returns ids in input order however the
 * candidates were sorted.
 */
#include "fit/allocation.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kestrune {
namespace {

// The exact required sum needs more than 64 bits.
__extension__ typedef unsigned __int128 Uint128;

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

uint64_t SaturatingAdd(uint64_t a, uint64_t b) { return b > kMax - a ? kMax : a + b; }

double GroupScoreOf(const Group& group) {
  if (group.windows.empty()) return 0.0;
  // NaN stands for "no number seen yet", so a negative score can still become the best, and a
  // group with only NaN scores stays NaN.
  double best = std::numeric_limits<double>::quiet_NaN();
  for (const ScoringWindow& window : group.windows) {
    if (std::isnan(window.score)) continue;
    if (std::isnan(best) || window.score > best) best = window.score;
  }
  return best;
}

struct Candidate {
  double score;
  size_t position;
};

// Higher scores first. NaN compares with nothing, which would break the
// ordering the sort relies on, so NaN scores rank after every number.
bool RanksBefore(const Candidate& a, const Candidate& b) {
  const bool a_nan = std::isnan(a.score);
  const bool b_nan = std::isnan(b.score);
  // Two NaN scores rank as equal, which leaves them in input order under the stable sort.
  if (a_nan || b_nan) return !a_nan && b_nan;
  return a.score > b.score;
}

}  // namespace

Allocation allocate(const std::vector<Group>& groups, uint64_t budget) {
  Allocation result;
  std::vector<bool> selected(groups.size(), false);
  uint64_t total = 0;
  // Kept beside the saturating total, which stops at the 64-bit maximum and could then no longer
  // give the true excess.
  Uint128 required_exact = 0;
  std::vector<Candidate> candidates;
  candidates.reserve(groups.size());

  for (size_t i = 0; i < groups.size(); ++i) {
    const Group& group = groups[i];
    if (!group.required) {
      candidates.push_back({GroupScoreOf(group), i});
      continue;
    }
    selected[i] = true;
    ++result.required_count;
    for (const ScoringWindow& window : group.windows) {
      total = SaturatingAdd(total, window.tokens);
      required_exact += window.tokens;
    }
  }

  std::stable_sort(candidates.begin(), candidates.end(), RanksBefore);
  for (const Candidate& candidate : candidates) {
    uint64_t next = total;
    bool overflowed = false;
    for (const ScoringWindow& window : groups[candidate.position].windows) {
      if (window.tokens > kMax - next) {
        overflowed = true;
        break;
      }
      next += window.tokens;
    }
    // The total moves only on acceptance. With budget 10, 4 required tokens and candidates of 7, 5
    // and 1, the 7 is skipped (11), then 5 (9) and 1 (10) are taken.
    if (overflowed || next > budget) continue;
    selected[candidate.position] = true;
    total = next;
  }

  for (size_t i = 0; i < groups.size(); ++i) {
    if (selected[i]) result.selected.push_back(groups[i].id);
  }
  result.kept = result.selected.size();
  result.dropped = groups.size() - result.selected.size();
  result.tokens = total;
  if (required_exact > budget) {
    result.required_over_budget = true;
    const Uint128 excess = required_exact - budget;
    result.required_overflow = excess > kMax ? kMax : static_cast<uint64_t>(excess);
  }
  return result;
}

}  // namespace kestrune
