/*
 * Checks how a token budget is shared out among groups. Required groups are kept whatever they
 * cost; optional ones are then tried from the highest score down and taken if they still fit. One
 * table drives most checks, each row giving the groups, the budget and the full expected result,
 * with many rows at the edges: zero budget, 64-bit overflow, NaN scores and ties.
 */
#include "fit/allocation.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace kestrune {
namespace {

using ::testing::ElementsAreArray;

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
// NaN compares false with every number and with itself, so ordering by score needs a rule of its
// own for it.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// One window per group, as the session builds them.
Group One(std::string id, uint64_t tokens, double score, bool required = false) {
  // The group and its single window share the id, so the ids expected in selected name both.
  return Group{id, {ScoringWindow{id, tokens, score}}, required};
}

// tokens is the total for the selected groups, and required_overflow is how far the required ones
// alone exceed the budget. Both stop at the 64-bit maximum.
struct Case {
  const char* rule;
  std::vector<Group> groups;
  uint64_t budget;
  std::vector<std::string> selected;
  uint64_t tokens;
  bool required_over_budget;
  uint64_t required_overflow;
};

TEST(AllocateTest, Table) {
  // In the skipping row, a takes 50 of 70, b would make 110 and is passed over, and c brings the
  // total to 60. A free group fits only while the total is within the budget: with r at 5 against
  // 0, o is dropped. When the total saturates at kMax and the budget is kMax, o fits, even though
  // the required groups are over budget by 7.
  const std::vector<Case> cases = {
      {"budget 0 keeps only required groups",
       {One("r", 5, 0, true), One("o", 0, 1), One("p", 1, 2)}, 0, {"r"}, 5, true, 5},
      {"budget 0 still takes free optional groups when nothing is required",
       {One("o", 0, 1), One("p", 1, 2)}, 0, {"o"}, 0, false, 0},
      {"a skipped group does not stop the pass",
       {One("a", 50, 0.9), One("b", 60, 0.8), One("c", 10, 0.1)}, 70, {"a", "c"}, 60, false, 0},
      {"equal scores keep input order",
       {One("a", 10, 0.5), One("b", 10, 0.5)}, 10, {"a"}, 10, false, 0},
      {"selection comes back in input order",
       {One("low", 10, 0.1), One("high", 10, 0.9), One("mid", 10, 0.5)}, 20, {"high", "mid"}, 20,
       false, 0},
      {"a total exactly at the budget fits",
       {One("r", 30, 0, true), One("o", 70, 0.1)}, 100, {"r", "o"}, 100, false, 0},
      {"required groups are kept over budget",
       {One("r", 80, 0, true), One("s", 40, 0, true), One("o", 1, 1)}, 100, {"r", "s"}, 120, true,
       20},
      {"a window overflow skips the group",
       {Group{"big", {{"w1", kMax - 5, 1.0}, {"w2", 10, 1.0}}, false}, One("small", 3, 0.5)}, kMax,
       {"small"}, 3, false, 0},
      {"saturated required total leaves room only for empty groups",
       {One("r1", kMax, 0, true), One("r2", 7, 0, true), One("o", 0, 0.1), One("p", 1, 0.2)}, kMax,
       {"r1", "r2", "o"}, kMax, true, 7},
      {"overflow beyond 64 bits saturates",
       {One("r1", kMax, 0, true), One("r2", kMax, 0, true)}, 0, {"r1", "r2"}, kMax, true, kMax},
      {"the best window scores the group, NaN ignored",
       {One("a", 10, 0.5), Group{"b", {{"b1", 5, kNaN}, {"b2", 5, 0.9}}, false}}, 10, {"b"}, 10,
       false, 0},
      {"NaN scores rank after numbers, in input order",
       {One("n1", 10, kNaN), One("n2", 10, kNaN), One("neg", 10, -1.0)}, 20, {"n1", "neg"}, 20, false,
       0},
      {"a group without windows costs nothing and scores 0",
       {Group{"empty", {}, false}, One("neg", 10, -0.5)}, 5, {"empty"}, 0, false, 0},
  };
  for (const Case& c : cases) {
    // Adds the rule's text to any failure in this iteration, since all rows share the same
    // assertions.
    SCOPED_TRACE(c.rule);
    const Allocation a = allocate(c.groups, c.budget);
    EXPECT_THAT(a.selected, ElementsAreArray(c.selected));
    EXPECT_EQ(a.kept, c.selected.size());
    EXPECT_EQ(a.dropped, c.groups.size() - c.selected.size());
    EXPECT_EQ(a.tokens, c.tokens);
    EXPECT_EQ(a.required_over_budget, c.required_over_budget);
    EXPECT_EQ(a.required_overflow, c.required_overflow);
  }
}

TEST(AllocateTest, CountsRequiredGroups) {
  // The count of required groups does not depend on position, as s comes after an optional group.
  // kept covers both kinds.
  const Allocation a = allocate({One("r", 1, 0, true), One("o", 1, 0), One("s", 1, 0, true)}, 10);
  EXPECT_EQ(a.required_count, 2u);
  EXPECT_EQ(a.kept, 3u);
  EXPECT_EQ(allocate({}, 10).selected.size(), 0u);
}

}  // namespace
}  // namespace kestrune
