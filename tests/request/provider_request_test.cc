// Provider chat requests: message groups, pinned messages, selection
// support, rendering and the fixed guide bytes.
#include <gtest/gtest.h>

#include "json/reader.h"
#include "json/writer.h"
#include "request/provider_request.h"

namespace kestrune {
namespace {

constexpr const char* kChat = R"({"model":"gpt-4o-2024-08-06","messages":[
    {"role":"system","content":"Be brief."},
    {"role":"user","content":"first question"},
    {"role":"assistant","content":"first answer"},
    {"role":"user","content":"second question"}],"temperature":0.5})";

json::Value Json(std::string_view text) { return json::Read(text).value(); }

FitResult<std::unique_ptr<PreparedRequest>> Openai(std::string_view payload,
                                                   std::vector<MessageGroup> groups = {},
                                                   std::optional<std::string> query = "what?") {
  return PreparedRequest::New(Json(payload), std::move(query), std::move(groups),
                              FitFormat::kOpenaiChat);
}

std::vector<std::string> Ids(const PreparedRequest& request) {
  std::vector<std::string> ids;
  for (const SourceGroup& group : request.source_groups()) ids.push_back(group.id);
  return ids;
}

TEST(PreparedRequestTest, SingleMessageGroupsAreRequired) {
  auto request = Openai(kChat).value();
  EXPECT_EQ(Ids(*request), (std::vector<std::string>{"__kr_message_0", "__kr_message_1",
                                                     "__kr_message_2", "__kr_message_3"}));
  for (const SourceGroup& group : request->source_groups()) EXPECT_TRUE(group.required);
  EXPECT_TRUE(request->selection_supported());
  EXPECT_EQ(request->source_groups()[1].text, R"([{"role":"user","content":"first question"}])");
}

TEST(PreparedRequestTest, CallerGroupsRenderOnlyKeptMessages) {
  auto request = Openai(kChat, {{"h", {1, 2}, false}}).value();
  EXPECT_EQ(Ids(*request),
            (std::vector<std::string>{"__kr_message_0", "h", "__kr_message_3"}));
  auto rendered = request->render({"__kr_message_0", "__kr_message_3"}, true).value();
  EXPECT_EQ(json::ToCompact(rendered.payload.json()),
            R"({"model":"gpt-4o-2024-08-06","messages":[{"role":"system","content":"Be brief."},)"
            R"({"role":"user","content":"second question"}],"temperature":0.5})");
  EXPECT_EQ(rendered.scope, AccountingScope::kProviderRequest);
  EXPECT_TRUE(rendered.transforms.empty());
  EXPECT_TRUE(request->validate(rendered, {"__kr_message_0", "__kr_message_3"}).ok());
  EXPECT_EQ(request->validate(rendered, {"__kr_message_0", "h", "__kr_message_3"}).error(),
            FitError::Internal());
  EXPECT_EQ(request->render({"__kr_message_0"}, false).error(),
            FitError::InvalidInput("invalid survivor groups"));
}

TEST(PreparedRequestTest, RejectsBadGroupsAndPayloads) {
  const FitError invalid = FitError::InvalidInput("invalid provider request or message groups");
  struct Case {
    std::string payload;
    std::vector<MessageGroup> groups;
    FitError error;
  };
  const std::string two_users =
      R"({"model":"m","messages":[{"role":"user","content":"a"},{"role":"assistant","content":"b"},)"
      R"({"role":"user","content":"c"},{"role":"assistant","content":"d"},{"role":"user","content":"e"}]})";
  const Case cases[] = {
      {kChat, {{"h", {3}, false}}, invalid},        // the last user message is pinned
      {kChat, {{"h", {0}, false}}, invalid},        // so is a system message
      {R"({"model":"m","messages":[{"role":"developer","content":"d"},{"role":"user","content":"a"}]})",
       {{"h", {0}, false}},
       invalid},  // and a developer message
      {two_users, {{"h", {2, 1}, false}}, invalid},  // descending
      {two_users, {{"h", {1, 3}, false}}, invalid},  // not consecutive
      {two_users, {{"h", {5}, true}}, invalid},      // out of range
      {two_users, {{"h", {1}, false}, {"i", {1, 2}, false}}, invalid},  // overlapping
      {two_users, {{"h", {1}, false}, {"h", {2}, false}}, invalid},
      {two_users, {{"h", {}, false}}, invalid},
      {two_users, {{"__kr_x", {1}, false}}, FitError::InvalidInput("invalid group ID")},
      {R"([1])", {}, invalid},
      {R"({"model":"","messages":[{"role":"user","content":"a"}]})", {}, invalid},
      {R"({"model":"m","messages":[]})", {}, invalid},
      {R"({"model":"m","messages":[{"role":"critic","content":"a"}]})", {}, invalid},
      {R"({"model":"m","messages":[{"role":"user"}]})", {}, invalid},
      {R"({"model":"m","messages":[{"role":"user","content":5}]})", {}, invalid},
  };
  for (const Case& c : cases) {
    auto request = Openai(c.payload, c.groups);
    ASSERT_FALSE(request.ok()) << c.payload;
    EXPECT_EQ(request.error(), c.error) << c.payload;
  }
  EXPECT_TRUE(Openai(two_users, {{"h", {1, 2, 3}, false}}).ok());
  EXPECT_EQ(Openai(kChat, {}, std::string(4097, 'q')).error(),
            FitError::InvalidInput("invalid scoring query"));
  EXPECT_FALSE(Openai(kChat, {}, std::nullopt).value()->scoring_query().has_value());

  std::string many = R"({"model":"m","messages":[)";
  for (int i = 0; i < 513; ++i) many += std::string(i ? "," : "") + R"({"role":"user","content":"x"})";
  EXPECT_EQ(Openai(many + "]}").error(), invalid);
}

TEST(PreparedRequestTest, SelectionSupport) {
  const char* unsupported[] = {
      R"({"model":"m","tools":[],"messages":[{"role":"user","content":"a"}]})",
      R"({"model":"m","messages":[{"role":"user","content":[{"type":"text","text":"a"}]}]})",
      R"({"model":"m","messages":[{"role":"assistant","content":null,"tool_calls":[]},{"role":"tool","tool_call_id":"1","content":"x"},{"role":"user","content":"a"}]})",
  };
  for (const char* payload : unsupported) {
    auto request = Openai(payload);
    ASSERT_TRUE(request.ok()) << payload;
    EXPECT_FALSE(request.value()->selection_supported()) << payload;
  }
}

TEST(PreparedRequestTest, AnthropicSystemGroupComesFirst) {
  auto request = PreparedRequest::New(
      Json(R"({"model":"claude","system":"Be kind.","messages":[{"role":"user","content":"hi"}],"max_tokens":5})"),
      std::nullopt, {}, FitFormat::kAnthropicMessages);
  ASSERT_TRUE(request.ok());
  EXPECT_EQ(Ids(**request), (std::vector<std::string>{"__kr_system", "__kr_message_0"}));
  EXPECT_EQ((*request)->source_groups()[0].text, R"({"system":"Be kind."})");
  EXPECT_TRUE((*request)->source_groups()[0].indices.empty());
  EXPECT_EQ((*request)->fixed_guide_bytes(), R"({"model":"claude","max_tokens":5})");

  auto tool = PreparedRequest::New(Json(R"({"model":"c","messages":[{"role":"tool","content":"x"}]})"),
                                   std::nullopt, {}, FitFormat::kAnthropicMessages);
  EXPECT_FALSE(tool.ok());
  auto array_system = PreparedRequest::New(
      Json(R"({"model":"c","system":[{"type":"text","text":"s"}],"messages":[{"role":"user","content":"x"}]})"),
      std::nullopt, {}, FitFormat::kAnthropicMessages);
  ASSERT_TRUE(array_system.ok());
  EXPECT_FALSE((*array_system)->selection_supported());
  EXPECT_FALSE(PreparedRequest::New(
                   Json(R"({"model":"c","system":7,"messages":[{"role":"user","content":"x"}]})"),
                   std::nullopt, {}, FitFormat::kAnthropicMessages)
                   .ok());
}

TEST(PreparedRequestTest, FixedGuideBytesSwapRemoveMessages) {
  auto request = Openai(R"({"model":"m","messages":[{"role":"user","content":"a"}],"temperature":1,"max_tokens":9})");
  EXPECT_EQ(request.value()->fixed_guide_bytes(), R"({"model":"m","max_tokens":9,"temperature":1})");
}

}  // namespace
}  // namespace kestrune
