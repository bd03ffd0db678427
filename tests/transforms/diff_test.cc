/*
 * Checks compact_diff, which cuts a diff down to its header lines and, when asked, its changed
 * lines, and puts a bracketed count where a run of other lines stood. One test compares exact
 * output for small inputs in both modes. The other runs both modes over stored diffs and checks
 * only the sizes and the order of headers.
 */
#include "transforms/diff.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace kestrune::diff {
namespace {

// Both modes keep these five lines whole, so an expected output can begin with the same string.
constexpr const char* kHeaders =
    "diff --git a/f.txt b/f.txt\n"
    "index 83db48f..bf269f4 100644\n"
    "--- a/f.txt\n"
    "+++ b/f.txt\n"
    "@@ -1,6 +1,6 @@\n";

const std::string kDiff = std::string(kHeaders) +
                          " one\n two\n three\n-four\n+FOUR\n five\n six\n";

struct Case {
  std::string input;
  bool keep_changes;
  std::string expected;
};

TEST(CompactDiff, KeepsHeadersAndCountsTheRest) {
  const std::string headers = kHeaders;
  // In kDiff the two changed lines part the context into runs of 3 and 2. With keep_changes false
  // they join the run instead, giving 3 + 2 + 2 = 7. The output has no final line feed, even where
  // the input ends in one.
  const Case cases[] = {
      {kDiff, true,
       headers + "[3 context lines dropped]\n-four\n+FOUR\n[2 context lines dropped]"},
      {kDiff, false, headers + "[7 lines dropped]"},
      // "index " needs its space; "---" and "+++" alone are changes.
      {"index\nindex 1..2\n---\n+++\n--- a\n", true,
       "[1 context lines dropped]\nindex 1..2\n---\n+++\n--- a"},
      {"index\nindex 1..2\n---\n+++\n--- a\n", false, "[1 lines dropped]\nindex 1..2\n[2 lines dropped]\n--- a"},
      {"@@@ odd\ndiff --gitx\n-\n+\n", true, "@@@ odd\ndiff --gitx\n-\n+"},
      {"just\nsome text\n", true, "[2 context lines dropped]"},
      {"just\nsome text\n", false, "[2 lines dropped]"},
      {"", true, ""},
      {"\n", true, "[1 context lines dropped]"},
      {"@@ -1 +1 @@\r\n-a\r\n+b\r\n c\r\n", true,
       "@@ -1 +1 @@\n-a\n+b\n[1 context lines dropped]"},
      {"@@ -1 +1 @@\n-a\r", true, "@@ -1 +1 @@\n-a\r"},  // a CR not before a feed stays
      {" x\n\n y\n@@ -1 +1 @@", true, "[3 context lines dropped]\n@@ -1 +1 @@"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(compact_diff(c.input, c.keep_changes), c.expected);
  }
}

// Diffs between published versions of real packages: every header survives
// in order, context goes, and the outline is smaller again.
TEST(CompactDiff, OutlinesRealDiffs) {
  const std::filesystem::path folder = std::filesystem::path(KESTRUNE_TEST_DATA) / "diffs";
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    // Binary mode keeps carriage returns and the byte count as stored, which the size comparisons
    // rely on.
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string original = buffer.str();
    SCOPED_TRACE(entry.path().filename().string());
    const std::string review = compact_diff(original, true);
    const std::string summary = compact_diff(original, false);
    EXPECT_LT(review.size(), original.size());
    EXPECT_LT(summary.size(), review.size());
    std::istringstream lines(original);
    size_t from = 0;
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with("diff --git") || line.starts_with("@@") || line.starts_with("+++ ")) {
        // Starting at the previous match means a header found only earlier in the summary fails
        // the search, which is how order is checked.
        from = summary.find(line, from);
        ASSERT_NE(from, std::string::npos) << line;
      }
    }
    ++files;
  }
  // Without this an empty folder would pass, as the loop would check nothing.
  EXPECT_GE(files, 2u);
}

}  // namespace
}  // namespace kestrune::diff
