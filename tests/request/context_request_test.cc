// Context requests: bounds and check order, the exact rendering, and
// validation of compressed and uncompressed candidates.
#include <gtest/gtest.h>

#include "json/reader.h"
#include "json/writer.h"
#include "request/context_request.h"

namespace kestrune {
namespace {

// Builds a group whose content is plain text. Groups are optional unless the caller says
// otherwise.
ContextGroup Text(std::string id, std::string text, bool required = false) {
  return {std::move(id), std::move(text), required};
}

// Builds an optional group whose content is a JSON data request instead of text. Both value()
// calls assume success, so the JSON must parse and the representation must be a supported one.
ContextGroup Data(std::string id, std::string_view json, const char* representation = "folded") {
  return {std::move(id), DataRequest::data(json::Read(json).value(), representation).value(), false};
}

// Gives a braced list a definite type, so Groups({}) is an empty vector of groups.
std::vector<ContextGroup> Groups(std::vector<ContextGroup> groups) { return groups; }

// Builds an array of objects that share keys, region and healthy flag and differ only in the
// number in the name. This repetition is what folding can shorten. A count of 0 gives an empty
// array.
std::string Records(int count) {
  std::string out = "[";
  for (int i = 0; i < count; ++i) {
    if (i) out += ",";
    out += R"({"name":"service )" + std::to_string(i) + R"(","region":"eu-west","healthy":true})";
  }
  return out + "]";
}

TEST(ContextRequestTest, RendersQueryThenKeptGroups) {
  std::vector<ContextGroup> groups;
  groups.push_back(Text("a", "x"));
  groups.push_back(Text("b", "y", /*required=*/true));
  groups.push_back(Text("c", ""));
  auto request = ContextRequest::New("q", std::move(groups)).value();
  // The query and the groups are joined by a blank line. Group c is empty but still gets its
  // separator, hence the trailing newlines after y.
  EXPECT_EQ(request->render({"a", "b", "c"}, false)->payload.text(), "q\n\nx\n\ny\n\n");
  EXPECT_EQ(request->render({"b"}, true)->payload.text(), "q\n\ny");
  // Group b is required, so a survivor list without it is refused.
  EXPECT_EQ(request->render({"a"}, false).error(), FitError::InvalidInput("invalid survivor groups"));
  // Survivors must keep source order: b before a is refused although both exist and the required
  // one is present.
  EXPECT_EQ(request->render({"b", "a"}, false).error(),
            FitError::InvalidInput("invalid survivor groups"));
  EXPECT_EQ(request->fixed_guide_bytes(), "q");
  EXPECT_EQ(*request->scoring_query(), "q");
  ASSERT_EQ(request->source_groups().size(), 3u);
  // Indices hold the zero-based position of the group in the source, so b, the second group, has
  // 1.
  EXPECT_EQ(request->source_groups()[1].indices, std::vector<uint64_t>{1});
  EXPECT_TRUE(request->source_groups()[1].required);

  auto empty = ContextRequest::New("only the query", {}).value();
  // With no groups there is no separator either, and the output is the query alone.
  EXPECT_EQ(empty->render({}, false)->payload.text(), "only the query");
}

TEST(ContextRequestTest, ChecksInOrder) {
  struct Case {
    std::string query;
    size_t groups;
    FitError error;
  };
  // A query must have 1 to 4096 bytes and there may be at most 512 groups. The first row is 2 MiB
  // plus one byte, which breaks the query bound as well, yet the size error is expected; that
  // fixes the size check as the earlier one.
  const Case cases[] = {
      {std::string(2097153, 'q'), 0, FitError::InvalidInput("source exceeds 2 MiB")},
      {"token sk-" + std::string(24, 'z'), 0, FitError::Safety()},
      {"", 0, FitError::InvalidInput("invalid context bounds")},
      {std::string(4097, 'q'), 0, FitError::InvalidInput("invalid context bounds")},
      {"q", 513, FitError::InvalidInput("invalid context bounds")},
  };
  for (const Case& c : cases) {
    std::vector<ContextGroup> groups;
    // IDs are numbered to stay distinct, since a repeated ID is an error of its own and would blur
    // which check failed.
    for (size_t i = 0; i < c.groups; ++i) groups.push_back(Text("g" + std::to_string(i), "t"));
    auto request = ContextRequest::New(c.query, std::move(groups));
    ASSERT_FALSE(request.ok());
    EXPECT_EQ(request.error(), c.error) << c.query.size() << " " << c.groups;
  }
  // Exactly 512 groups with a 4096-byte query sit on both limits and must be accepted.
  std::vector<ContextGroup> most;
  for (size_t i = 0; i < 512; ++i) most.push_back(Text("g" + std::to_string(i), "t"));
  EXPECT_TRUE(ContextRequest::New(std::string(4096, 'q'), std::move(most)).ok());

  EXPECT_EQ(ContextRequest::New("q", Groups({})).ok(), true);
  std::vector<ContextGroup> twice;
  // The texts differ, so it is the ID alone that makes these two groups duplicates.
  twice.push_back(Text("a", "x"));
  twice.push_back(Text("a", "y"));
  EXPECT_EQ(ContextRequest::New("q", std::move(twice)).error(),
            FitError::InvalidInput("duplicate group ID"));
  std::vector<ContextGroup> reserved;
  reserved.push_back(Text("__kr_a", "x"));
  EXPECT_EQ(ContextRequest::New("q", std::move(reserved)).error(),
            FitError::InvalidInput("invalid group ID"));

  // Each group is under 2 MiB but the snapshot of both is not.
  std::vector<ContextGroup> large;
  // Together the groups hold 2,400,000 bytes, over the limit of 2,097,152, while the query is only
  // one byte.
  large.push_back(Text("a", std::string(1200000, 'a')));
  large.push_back(Text("b", std::string(1200000, 'b')));
  EXPECT_EQ(ContextRequest::New("q", std::move(large)).error(),
            FitError::InvalidInput("source exceeds 2 MiB"));
}

TEST(ContextRequestTest, JsonGroupsFoldWhenCompressed) {
  std::vector<ContextGroup> groups;
  groups.push_back(Data("one", Records(12)));
  groups.push_back(Text("two", "plain"));
  groups.push_back(Data("three", Records(15)));
  auto request = ContextRequest::New("status?", std::move(groups)).value();
  const std::vector<std::string> all{"one", "two", "three"};
  auto plain = request->render(all, false).value();
  auto folded = request->render(all, true).value();
  EXPECT_TRUE(plain.transforms.empty());
  // Two JSON groups are rendered, yet the transform is named once: the list tells which transforms
  // were used, not how often.
  EXPECT_EQ(folded.transforms, std::vector<std::string>{"json_field_fold"});
  EXPECT_LT(folded.payload.text().size(), plain.payload.text().size());
  // The source text of a JSON group is its compact, uncompressed JSON.
  EXPECT_EQ(request->source_groups()[0].text, json::ToCompact(json::Read(Records(12)).value()));

  // Validation takes the same survivor list as the rendering, and both the plain and the folded
  // form must pass it.
  EXPECT_TRUE(request->validate(plain, all).ok());
  EXPECT_TRUE(request->validate(folded, all).ok());
  RenderedRequest forged = folded;
  // The payload is still the genuine folded text. Dropping the transform name alone must fail, so
  // the declared transforms are checked along with the content.
  forged.transforms.clear();
  EXPECT_EQ(request->validate(forged, all).error(), FitError::Internal());
  // The candidate was rendered from three groups, so checking it against two survivors must fail
  // even though its text is a valid rendering.
  EXPECT_EQ(request->validate(plain, {"one", "two"}).error(), FitError::Internal());
}

}  // namespace
}  // namespace kestrune
