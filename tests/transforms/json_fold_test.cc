/*
 * Checks fold_json, which turns an array of like-shaped objects into a frame holding the column
 * names once and one row of cells per object, and unfold_json, which rebuilds the objects. Tables
 * of exact text fix which arrays fold and which frames unfold, and round_trips ties the two
 * directions together. The remaining tests cover wide objects, the limit on how far frames may
 * expand, and fold_value and unfold_value, which do the same work on parsed values.
 */
#include "transforms/json_fold.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "json/reader.h"
#include "json/value.h"
#include "transforms/expansion_limit.h"

namespace kestrune::json_fold {
namespace {

// Shared by both directions: the unfolding table keeps its expected output in folded, although
// that text is the unfolded one.
struct FoldCase {
  const char* name;
  const char* input;
  const char* folded;
};

TEST(FoldJson, FoldsEligibleArraysBottomUp) {
  // An array folds when it has two or more elements, all objects with the same non-empty set of
  // names, in whatever order. The first object sets the columns, so {"b":3,"a":4} after
  // {"a":1,"b":2} gives the row [4,3]. Inner arrays fold first; the frames they become hold frame
  // members, which stops the array around them from folding as well.
  const FoldCase cases[] = {
      {"two records", R"([{"id":1,"name":"a"},{"id":2,"name":"b"}])",
       R"({"__kr_cols__":["id","name"],"__kr_rows__":[[1,"a"],[2,"b"]]})"},
      {"one record stays", R"([{"id":1}])", R"([{"id":1}])"},
      {"empty first object stays", R"([{},{}])", R"([{},{}])"},
      {"members in another order", R"([{"a":1,"b":2},{"b":3,"a":4}])",
       R"({"__kr_cols__":["a","b"],"__kr_rows__":[[1,2],[4,3]]})"},
      {"extra member blocks this array, not deeper ones",
       R"([{"a":[{"x":1},{"x":2}]},{"a":1,"b":2}])",
       R"([{"a":{"__kr_cols__":["x"],"__kr_rows__":[[1],[2]]}},{"a":1,"b":2}])"},
      {"missing member blocks", R"([{"a":1,"b":2},{"a":1,"c":2}])", R"([{"a":1,"b":2},{"a":1,"c":2}])"},
      {"non-object element blocks", R"([{"a":1},2])", R"([{"a":1},2])"},
      {"values of different types still fold", R"([{"a":1},{"a":"x"}])",
       R"({"__kr_cols__":["a"],"__kr_rows__":[[1],["x"]]})"},
      {"element holding a frame member is not folded",
       R"([{"__kr_rows__":0,"a":0},{"__kr_rows__":1,"a":1}])",
       R"([{"__kr_rows__":0,"a":0},{"__kr_rows__":1,"a":1}])"},
      {"array of frames is not folded again", R"([[{"a":1},{"a":2}],[{"a":3},{"a":4}]])",
       R"([{"__kr_cols__":["a"],"__kr_rows__":[[1],[2]]},{"__kr_cols__":["a"],"__kr_rows__":[[3],[4]]}])"},
      {"cells hold frames", R"([{"k":[{"x":1},{"x":2}]},{"k":[]}])",
       R"({"__kr_cols__":["k"],"__kr_rows__":[[{"__kr_cols__":["x"],"__kr_rows__":[[1],[2]]}],[[]]]})"},
      {"layout and spellings are not kept", "{ \"a\" : 1.50 }", R"({"a":1.5})"},
      {"empty", "", ""},
  };
  for (const FoldCase& c : cases) {
    auto folded = fold_json(c.input);
    ASSERT_TRUE(folded.ok()) << c.name;
    EXPECT_EQ(folded.value(), c.folded) << c.name;
    // The input is a plain C string, so its first character tells whether it is empty.
    if (*c.input != '\0') {
      EXPECT_TRUE(round_trips(c.input, folded.value())) << c.name;
    }
  }
}

TEST(FoldJson, WideObjectsFoldWithColumnsInFirstOrder) {
  // Past the linear-lookup width the hash path must give the same frame.
  std::string a = "{", b = "{", cols = "[", row_a = "[", row_b = "[";
  // The second object lists its keys from k39 down to k0, but key kN holds 100 + N in it. Its row
  // must therefore read 100 to 139 in the column order set by the first object.
  for (int i = 0; i < 40; ++i) {
    std::string key = "\"k" + std::to_string(i) + "\"";
    std::string reversed = "\"k" + std::to_string(39 - i) + "\"";
    a += (i ? "," : "") + key + ":" + std::to_string(i);
    b += (i ? "," : "") + reversed + ":" + std::to_string(100 + 39 - i);
    cols += (i ? "," : "") + key;
    row_a += (i ? "," : "") + std::to_string(i);
    row_b += (i ? "," : "") + std::to_string(100 + i);
  }
  std::string input = "[" + a + "}," + b + "}]";
  auto folded = fold_json(input);
  ASSERT_TRUE(folded.ok());
  EXPECT_EQ(folded.value(), "{\"__kr_cols__\":" + cols + "],\"__kr_rows__\":[" + row_a + "]," +
                                row_b + "]]}");
  EXPECT_TRUE(round_trips(input, folded.value()));
}

TEST(UnfoldJson, UndoesWellFormedFramesOnly) {
  // A frame needs exactly two members, string columns, and rows as wide as the column list;
  // otherwise it stays as data. Unlike the dictionary frame it is undone at any depth. With
  // columns a, b, a and the row [1,2,3], the last cell overwrites the first, so a is 3 but keeps
  // its place before b.
  const FoldCase cases[] = {
      {"member order follows the columns",
       R"({"__kr_cols__":["a","b"],"__kr_rows__":[[1,2],[4,3]]})", R"([{"a":1,"b":2},{"a":4,"b":3}])"},
      {"no columns", R"({"__kr_cols__":[],"__kr_rows__":[[],[]]})", R"([{},{}])"},
      {"no columns no rows", R"({"__kr_cols__":[],"__kr_rows__":[]})", R"([])"},
      {"repeated column: later cell, first position",
       R"({"__kr_cols__":["a","b","a"],"__kr_rows__":[[1,2,3]]})", R"([{"a":3,"b":2}])"},
      {"nested frames in cells",
       R"({"__kr_cols__":["k"],"__kr_rows__":[[{"__kr_cols__":["x"],"__kr_rows__":[[1]]}]]})",
       R"([{"k":[{"x":1}]}])"},
      {"row of the wrong width is data",
       R"({"__kr_cols__":["a"],"__kr_rows__":[[1,2]]})", R"({"__kr_cols__":["a"],"__kr_rows__":[[1,2]]})"},
      {"non-string column is data", R"({"__kr_cols__":[1],"__kr_rows__":[[1]]})",
       R"({"__kr_cols__":[1],"__kr_rows__":[[1]]})"},
      {"third member is data",
       R"({"__kr_cols__":["a"],"__kr_rows__":[[1]],"x":0})", R"({"__kr_cols__":["a"],"__kr_rows__":[[1]],"x":0})"},
      {"frame members in either order", R"({"__kr_rows__":[[1]],"__kr_cols__":["a"]})", R"([{"a":1}])"},
      {"user object shaped like a frame is unfolded", R"({"x":{"__kr_cols__":["a"],"__kr_rows__":[]}})",
       R"({"x":[]})"},
      {"empty", "", ""},
  };
  for (const FoldCase& c : cases) {
    auto unfolded = unfold_json(c.input);
    ASSERT_TRUE(unfolded.ok()) << c.name;
    EXPECT_EQ(unfolded.value(), c.folded) << c.name;
  }
}

TEST(FoldJson, ErrorsAndFailedRoundTrips) {
  EXPECT_EQ(fold_json("[1,").error().message.rfind("invalid json: ", 0), 0u);
  EXPECT_EQ(unfold_json("{\"a\"}").error().message.rfind("invalid json: ", 0), 0u);
  // Broken text on either side gives false, and so does valid text whose elements come in another
  // order.
  EXPECT_FALSE(round_trips("[1]", "[1"));
  EXPECT_FALSE(round_trips("[1", "[1]"));
  EXPECT_FALSE(round_trips("[1,2]", "[2,1]"));
  // An integer never equals a float.
  EXPECT_FALSE(round_trips("[1]", "[1.0]"));
}

// Unfolding copies every column name into every row; a small frame must not
// stand for gigabytes.
TEST(UnfoldJson, BoundsWhatFramesExpandTo) {
  std::string frame = R"({"__kr_cols__":[")" + std::string(100000, 'x') + R"("],"__kr_rows__":[)";
  // 700 rows times a name of 100,000 bytes is 70,000,000 bytes, just over 64 MiB (67,108,864). The
  // frame itself is only about 103 KB, and 256 times that is below the floor, so the floor is the
  // limit that applies.
  for (int i = 0; i < 700; ++i) frame += std::string(i ? "," : "") + "[0]";
  frame += "]}";
  auto unfolded = unfold_json(frame);
  ASSERT_FALSE(unfolded.ok());
  EXPECT_EQ(unfolded.error().message,
            "fold frames expand past 64 MiB (or 256 times their text, at most 1 GiB)");
  EXPECT_FALSE(round_trips("[]", frame));

  // Below 64 MiB a frame may add any multiple of itself: 12 KB of frame
  // that stands for 8 MB of records decodes.
  std::string small = R"({"__kr_cols__":[")" + std::string(4000, 'n') + R"("],"__kr_rows__":[)";
  // At 256 bytes for each byte of text this frame would be allowed only about 3 MB, so it decodes
  // thanks to the 64 MiB floor.
  for (int i = 0; i < 2000; ++i) small += std::string(i ? "," : "") + "[0]";
  small += "]}";
  auto records = unfold_json(small);
  ASSERT_TRUE(records.ok()) << records.error().message;
  EXPECT_GT(records->size(), 8000000u);

  // The bound is on what frames add: names that are already in the input
  // cost nothing, however long.
  const std::string plain = R"({")" + std::string(uint64_t{64} << 20, 'k') + R"(":[{"a":0}]})";
  // No frame occurs in this text and it is already compact, so it must come back unchanged.
  auto same = unfold_json(plain);
  ASSERT_TRUE(same.ok()) << same.error().message;
  EXPECT_EQ(*same, plain);
}

// The bound itself: a floor for small texts, a ceiling for huge ones, and
// 256 bytes for each byte between them.
TEST(ExpansionLimitTest, FloorPerByteAndCeiling) {
  constexpr uint64_t kMiB = uint64_t{1} << 20;
  // The slope meets the floor at 256 KiB, since 256 * 256 KiB = 64 MiB, and the ceiling at 4 MiB,
  // where it reaches 1 GiB. One byte past the first point adds 256 to the limit; one byte past the
  // second adds nothing.
  const std::pair<uint64_t, uint64_t> cases[] = {
      {0, 64 * kMiB},
      {256 * 1024, 64 * kMiB},
      {256 * 1024 + 1, 64 * kMiB + 256},
      {kMiB, 256 * kMiB},
      {4 * kMiB, 1024 * kMiB},
      {4 * kMiB + 1, 1024 * kMiB},
      {uint64_t{1} << 40, 1024 * kMiB},
      {UINT64_MAX, 1024 * kMiB},
  };
  for (const auto& [text_bytes, limit] : cases) {
    EXPECT_EQ(ExpansionLimit(text_bytes), limit) << text_bytes;
  }
}

TEST(FoldValue, WorksOnParsedValuesWithoutTouchingTheInput) {
  auto value = json::Read(R"([{"a":1},{"a":2}])").value();
  json::Value folded = fold_value(value);
  EXPECT_TRUE(folded.is_object());
  // The folded value is a separate one: the source must still be an array, as the comparison below
  // needs the original.
  EXPECT_TRUE(value.is_array());
  EXPECT_TRUE(json::Equal(unfold_value(folded), value));
}

}  // namespace
}  // namespace kestrune::json_fold
