// The input document: strict reading of every record and preparation of
// each kind into its fit request.
#include <gtest/gtest.h>

#include "request/input_document.h"

namespace kestrune {
namespace {

// Feeds literal JSON documents through two stages: FitInputSpec::read turns text into a spec, and
// prepare, called on that spec as an rvalue, turns it into a request that can be rendered. A
// record with the wrong shape fails in read, and the malformed cases all compare equal to this one
// error. A well-formed record with an unacceptable value, such as an unknown representation name,
// passes read and fails in prepare with a message of its own. Repeated keys are refused in the
// records themselves but accepted inside the user data they carry.
const FitError kInvalid = FitError::InvalidInput("invalid input document");

TEST(InputDocumentTest, RejectsMalformedRecords) {
  // Whether a null or a missing member is refused depends on the kind: a null query fails here for
  // context, while openai_chat accepts one. A representation of 7 fails here because it is not a
  // string; a wrong string gets as far as prepare.
  const char* documents[] = {
      "",
      "[]",
      R"({"text":"x"})",
      R"({"kind":"Text","text":"x"})",
      R"({"kind":"text"})",
      R"({"kind":"text","text":"x","extra":1})",
      R"({"kind":"text","text":"x","text":"y"})",
      R"({"kind":"text","text":5})",
      R"({"kind":"json_data"})",
      R"({"kind":"json_data","value":1,"representation":7})",
      R"({"kind":"context","groups":[]})",
      R"({"kind":"context","query":null,"groups":[]})",
      R"({"kind":"context","query":"q","groups":[{"id":"a","content":{"kind":"text"}}]})",
      R"({"kind":"context","query":"q","groups":[{"id":"a","required":1,"content":{"kind":"text","text":"t"}}]})",
      R"({"kind":"context","query":"q","groups":[{"id":"a","content":{"kind":"context","text":"t"}}]})",
      R"({"kind":"context","query":"q","groups":[{"id":"a","content":{"kind":"text","text":"t","value":1}}]})",
      R"({"kind":"openai_chat"})",
      R"({"kind":"openai_chat","payload":{},"groups":[{"id":"m","indices":[-1]}]})",
      R"({"kind":"openai_chat","payload":{},"groups":[{"id":"m","indices":[1.5]}]})",
      R"({"kind":"openai_chat","payload":{},"groups":[{"id":"m"}]})",
      R"({"kind":"openai_chat","payload":{},"query":5})",
  };
  for (const char* document : documents) {
    auto spec = FitInputSpec::read(document);
    ASSERT_FALSE(spec.ok()) << document;
    EXPECT_EQ(spec.error(), kInvalid) << document;
  }
}

TEST(InputDocumentTest, ReadsEveryKind) {
  auto text = FitInputSpec::read(R"({"text":"hello","kind":"text"})");
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(text->kind, FitFormat::kText);

  auto data = FitInputSpec::read(R"({"kind":"json_data","value":{"a":1}})");
  ASSERT_TRUE(data.ok());
  // The document gives no representation, so this is the default.
  EXPECT_EQ(data->representation, "json");

  auto chat = FitInputSpec::read(
      R"({"kind":"openai_chat","query":null,"payload":{"model":"m","messages":[{"role":"user","content":"hi"}]}})");
  ASSERT_TRUE(chat.ok());
  // For a chat, an explicit null query reads the same as an absent one.
  EXPECT_FALSE(chat->query.has_value());
  EXPECT_TRUE(chat->message_groups.empty());

  auto context = FitInputSpec::read(
      R"({"kind":"context","query":"q","groups":[{"id":"g1","required":true,"content":{"kind":"text","text":"t"}},)"
      R"({"id":"g2","content":{"kind":"json_data","value":[1]}}]})");
  ASSERT_TRUE(context.ok());
  ASSERT_EQ(context->groups.size(), 2u);
  EXPECT_TRUE(context->groups[0].required);
  // The second group leaves out required, which then reads as false.
  EXPECT_FALSE(context->groups[1].required);
  EXPECT_TRUE(context->groups[1].content.is_json);
}

TEST(InputDocumentTest, RepeatedKeysInDataKeepTheLaterValue) {
  auto data = FitInputSpec::read(R"({"kind":"json_data","value":{"a":1,"b":2,"a":3}})");
  ASSERT_TRUE(data.ok());
  // The later value takes over the first member's slot: a, b, a with 1, 2, 3 becomes a=3 at index
  // 0 and b=2 at index 1.
  ASSERT_EQ(data->value.as_object().size(), 2u);
  EXPECT_EQ(data->value.as_object()[0].key, "a");
  EXPECT_EQ(data->value.as_object()[0].value.as_unsigned(), 3u);

  EXPECT_TRUE(FitInputSpec::read(
      R"({"kind":"context","query":"q","groups":[{"id":"g","content":{"kind":"json_data","value":{"x":1,"x":2}}}]})").ok());
  // The payload counts as data, so its repeated model key is accepted, whereas a repeated payload
  // or groups member would belong to the record.
  EXPECT_TRUE(FitInputSpec::read(R"({"kind":"openai_chat","payload":{"model":"a","model":"b"}})").ok());
  // Repeats in records are refused, however deep the record.
  const char* repeated[] = {
      R"({"kind":"json_data","value":1,"value":2})",
      R"({"kind":"context","query":"q","groups":[{"id":"g","id":"h","content":{"kind":"text","text":"t"}}]})",
      R"({"kind":"context","query":"q","groups":[{"id":"g","content":{"kind":"text","text":"t","text":"u"}}]})",
      R"({"kind":"context","query":"q","groups":[{"id":"g","content":{"kind":"json_data","value":{"x":1},"value":{"y":2}}}]})",
      R"({"kind":"openai_chat","payload":{},"groups":[{"id":"m","indices":[0],"indices":[1]}]})",
  };
  for (const char* document : repeated) EXPECT_FALSE(FitInputSpec::read(document).ok()) << document;
}

TEST(InputDocumentTest, PreparesRequests) {
  // The result of read is unwrapped without a check, so each document passed here must read
  // successfully. The spec is a temporary that dies when the lambda returns, so the prepared
  // request must not refer back to it.
  auto prepared = [](const char* document) {
    return std::move(FitInputSpec::read(document).value()).prepare();
  };
  auto text = prepared(R"({"kind":"text","text":"hello"})");
  ASSERT_TRUE(text.ok());
  EXPECT_EQ((*text)->render({}, false)->payload.text(), "hello");

  auto chat = prepared(
      R"({"kind":"anthropic_messages","payload":{"model":"c","messages":[{"role":"user","content":"hi"}]}})");
  ASSERT_TRUE(chat.ok());
  // The document names no groups, so the id given to render does not come from the input.
  EXPECT_EQ((*chat)->render({"__kr_message_0"}, false)->format, FitFormat::kAnthropicMessages);

  // Representation names are case-sensitive: "folded" is a valid one, "Folded" is not.
  auto data = prepared(R"({"kind":"json_data","value":1,"representation":"Folded"})");
  EXPECT_EQ(data.error(), FitError::InvalidInput("unsupported data representation"));

  // A bad representation in a group's JSON content is reported before the
  // query is checked.
  auto context = prepared(
      R"({"kind":"context","query":"","groups":[{"id":"a","content":{"kind":"text","text":"t"}},)"
      R"({"id":"b","content":{"kind":"json_data","value":1,"representation":"toon"}}]})");
  EXPECT_EQ(context.error(), FitError::InvalidInput("unsupported data representation"));
  // With no bad representation to report first, the same empty query now reaches the bounds check.
  auto empty_query = prepared(R"({"kind":"context","query":"","groups":[]})");
  EXPECT_EQ(empty_query.error(), FitError::InvalidInput("invalid context bounds"));
}

}  // namespace
}  // namespace kestrune
