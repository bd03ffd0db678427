// The built-in counters: identities, scopes, and what the chat estimate
// covers and refuses.
#include <gtest/gtest.h>

#include "fit/count_input.h"
#include "fit/encoding_counter.h"
#include "fit/make_counter.h"
#include "fit/provider_counter.h"
#include "json/reader.h"
#include "tokenizer/bundled_encoding.h"

namespace kestrune {
namespace {

// Format and scope stay at their defaults, which the encoding counter accepts for plain text.
RenderedRequest Text(std::string text) {
  RenderedRequest rendered;
  rendered.payload = RenderedPayload::Text(std::move(text));
  return rendered;
}

// Sets the provider-request scope, which the encoding counter declines and the provider counter
// needs. The body has to be valid JSON, since its parsed value becomes the payload.
RenderedRequest Chat(std::string_view body, FitFormat format = FitFormat::kOpenaiChat) {
  RenderedRequest rendered;
  rendered.format = format;
  rendered.scope = AccountingScope::kProviderRequest;
  auto value = json::Read(body);
  EXPECT_TRUE(value.ok()) << body;
  rendered.payload = RenderedPayload::Json(std::move(value).value());
  return rendered;
}

// Expected totals below are summed from these counts, so the tests spell out only the fixed
// overheads as numbers.
uint64_t O200k(std::string_view text) { return guide_count(text).value(); }

TEST(EncodingCounterTest, IdentityAndErrors) {
  EXPECT_EQ((*EncodingCounter::New("o200k_base"))->id(), "encoding:o200k_base");
  EXPECT_EQ((*EncodingCounter::New("cl100k_base"))->id(), "encoding:cl100k_base");
  // Names must match exactly: a change of case or a trailing space is refused just like an unknown
  // or empty name.
  for (const char* name : {"O200K_BASE", "p50k_base", "", "o200k_base "}) {
    auto counter = EncodingCounter::New(name);
    ASSERT_FALSE(counter.ok()) << name;
    EXPECT_EQ(counter.error(), FitError::Config("unsupported encoding"));
  }
}

TEST(EncodingCounterTest, CountsTextOnly) {
  auto counter = std::move(EncodingCounter::New("o200k_base")).value();
  EXPECT_EQ(*counter->count(Text("")), TokenCount::Exact(0));
  EXPECT_EQ(*counter->count(Text("hello world")), TokenCount::Exact(O200k("hello world")));
  // Invalid UTF-8 is counted, not rejected.
  EXPECT_TRUE(counter->count(Text("\xFF\xFE")).value().tokens.has_value());
  EXPECT_EQ(*counter->count(Chat("{}")), TokenCount::Unavailable());

  // A JSON payload under the text scope contradicts itself and is an error. The same payload under
  // the provider-request scope, just above, is merely unavailable.
  RenderedRequest json_as_text = Chat("{}");
  json_as_text.scope = AccountingScope::kRenderedText;
  EXPECT_EQ(counter->count(json_as_text).error(), FitError::Accounting("text scope requires text"));
}

TEST(ProviderCounterTest, CountsPlainChatRequests) {
  auto counter = std::move(ProviderCounter::openai("gpt-4o-2024-08-06")).value();
  EXPECT_EQ(counter->id(), "openai_chat:gpt-4o-2024-08-06:local-text-v1");

  // An empty message list still costs a fixed 3 tokens.
  EXPECT_EQ(*counter->count(Chat(R"({"model":"gpt-4o-2024-08-06","messages":[]})")),
            TokenCount::Estimated(3));
  // The first 3 is the fixed cost of the request and the second that of the message; the tokens of
  // the role and the content come on top.
  const uint64_t one_message = 3 + 3 + O200k("user") + O200k("Say hi to the team.");
  EXPECT_EQ(*counter->count(Chat(R"({"model":"gpt-4o-2024-08-06","temperature":0.2,
      "messages":[{"role":"user","content":"Say hi to the team."}]})")),
            TokenCount::Estimated(one_message));
  // A name costs its own tokens plus 1.
  EXPECT_EQ(*counter->count(Chat(R"({"model":"gpt-4o-2024-08-06",
      "messages":[{"role":"user","content":"Say hi to the team.","name":"bo"}]})")),
            TokenCount::Estimated(one_message + O200k("bo") + 1));
  // The developer role is the newer name for system instructions.
  EXPECT_EQ(*counter->count(Chat(R"({"model":"gpt-4o-2024-08-06",
      "messages":[{"role":"developer","content":"Say hi to the team."}]})")),
            TokenCount::Estimated(one_message - O200k("user") + O200k("developer")));
}

TEST(ProviderCounterTest, UnavailableForAnythingItDoesNotUnderstand) {
  auto counter = std::move(ProviderCounter::openai("gpt-4o-2024-08-06")).value();
  // Each body departs in one respect from a form the counter accepts. The short model name does
  // not match the dated one, and an empty tools or tool_calls array is refused by its mere
  // presence, while temperature was accepted in the test above.
  const char* bodies[] = {
      R"({"model":"gpt-4o","messages":[]})",
      R"({"messages":[]})",
      R"({"model":"gpt-4o-2024-08-06"})",
      R"({"model":"gpt-4o-2024-08-06","messages":{}})",
      R"({"model":"gpt-4o-2024-08-06","messages":[],"tools":[]})",
      R"({"model":"gpt-4o-2024-08-06","messages":[{"role":"tool","content":"x"}]})",
      R"({"model":"gpt-4o-2024-08-06","messages":[{"role":"user","content":[]}]})",
      R"({"model":"gpt-4o-2024-08-06","messages":[{"role":"user"}]})",
      R"({"model":"gpt-4o-2024-08-06","messages":[{"role":"user","content":"x","tool_calls":[]}]})",
      R"({"model":"gpt-4o-2024-08-06","messages":[{"role":"user","content":"x","name":7}]})",
      R"({"model":"gpt-4o-2024-08-06","messages":["hi"]})",
  };
  for (const char* body : bodies) {
    // Unavailable is a successful result with no count, not an error, so the result can be
    // dereferenced.
    EXPECT_EQ(*counter->count(Chat(body)), TokenCount::Unavailable()) << body;
  }
  const char* plain = R"({"model":"gpt-4o-2024-08-06","messages":[]})";
  // This body is worth 3 tokens in the OpenAI chat format, so the format alone makes the count
  // unavailable.
  EXPECT_EQ(*counter->count(Chat(plain, FitFormat::kAnthropicMessages)), TokenCount::Unavailable());
  EXPECT_EQ(*counter->count(Text("hello")), TokenCount::Unavailable());
}

TEST(ProviderCounterTest, OnlyOneModel) {
  // The model is checked when the counter is created, before any request is seen.
  auto counter = ProviderCounter::openai("gpt-4o");
  ASSERT_FALSE(counter.ok());
  EXPECT_EQ(counter.error(), FitError::Config("unsupported provider profile"));
}

TEST(MakeCounterTest, KindsAndValues) {
  EXPECT_EQ((*make_counter("encoding", "cl100k_base"))->id(), "encoding:cl100k_base");
  EXPECT_EQ((*make_counter("openai", "gpt-4o-2024-08-06"))->id(),
            "openai_chat:gpt-4o-2024-08-06:local-text-v1");
  // An unknown kind and an empty one are both configuration errors, whatever the value beside
  // them.
  EXPECT_EQ(make_counter("custom", "x").error().kind, FitErrorKind::kConfig);
  EXPECT_EQ(make_counter("", "").error().kind, FitErrorKind::kConfig);
}

TEST(CountDocumentTest, ParsesAndCounts) {
  // The result is compared as exact JSON text, so the member order and the lack of spaces are part
  // of what is checked.
  EXPECT_EQ(*count_document(R"({"format":"text","scope":"rendered_text","payload":"hello world"})",
                            "encoding", "o200k_base"),
            "{\"tokens\":2,\"basis\":\"exact\"}");
  // Members in any order; the format is not consulted by an encoding counter.
  EXPECT_EQ(*count_document(R"({"payload":"hi","scope":"rendered_text","format":"context"})",
                            "encoding", "o200k_base"),
            "{\"tokens\":1,\"basis\":\"exact\"}");
  // The document parses, but an array payload contradicts the text scope, as in the direct counter
  // test.
  EXPECT_EQ(count_document(R"({"format":"text","scope":"rendered_text","payload":[]})",
                           "encoding", "o200k_base").error().kind,
            FitErrorKind::kAccounting);
  // A member of the document given twice is malformed; a repeat inside the
  // payload keeps the later value.
  EXPECT_EQ(count_document(R"({"format":"text","format":"text","scope":"rendered_text","payload":"x"})",
                           "encoding", "o200k_base").error().kind,
            FitErrorKind::kAccounting);
  // The later model value is the one the counter supports. Had the first, "x", been kept, the
  // models would differ and the count would be unavailable instead of 3.
  EXPECT_EQ(*count_document(R"({"format":"openai_chat","scope":"provider_request","payload":{"model":"x","model":"gpt-4o-2024-08-06","messages":[]}})",
                            "openai", "gpt-4o-2024-08-06"),
            "{\"tokens\":3,\"basis\":\"estimated\"}");
  // The document is read before the counter is built.
  EXPECT_EQ(count_document("{", "custom", "").error().kind, FitErrorKind::kAccounting);
}

}  // namespace
}  // namespace kestrune
