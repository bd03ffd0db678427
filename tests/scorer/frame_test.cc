/*
 * Tests the path of a reply from raw bytes to typed result, plus the encoding of requests and the
 * bootstrap text. Small builders compose the input: Envelope wraps a body in JSON, Frame puts a
 * length prefix before it, and StringSource feeds the bytes to read_frame. The reply rule tests
 * skip that framing and hand parsed JSON straight to CheckEnvelope, CheckError, ExpectReady and
 * ReadScores, so each rule can be tried on its own. The expected strings are compared byte for
 * byte, so key order and number format matter.
 */
#include "scorer/frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "json/reader.h"
#include "json/writer.h"
#include "scorer/bootstrap.h"
#include "scorer/reply_rules.h"

namespace kestrune::scorer {
namespace {

// In-memory byte source whose read position can be inspected, so a test can tell how much of the
// stream was consumed.
class StringSource : public ByteSource {
 public:
  explicit StringSource(std::string bytes) : bytes_(std::move(bytes)) {}
  bool read_exact(char* data, size_t size) override {
    // The subtraction cannot wrap, because position_ only advances by sizes that passed this
    // check. A short read copies nothing and leaves the position where it was.
    if (bytes_.size() - position_ < size) return false;
    std::copy_n(bytes_.data() + position_, size, data);
    position_ += size;
    return true;
  }
  size_t position() const { return position_; }

 private:
  std::string bytes_;
  size_t position_ = 0;
};

// Encodes the length as four bytes, lowest first: 65537 (0x10001) becomes 01 00 01 00. The brace
// list keeps zero bytes as characters, so Prefix(0) is four NUL bytes and not an empty string.
std::string Prefix(uint32_t n) {
  return std::string{static_cast<char>(n & 0xff), static_cast<char>((n >> 8) & 0xff),
                     static_cast<char>((n >> 16) & 0xff), static_cast<char>(n >> 24)};
}
// The prefix always agrees with the payload here; cases that need a wrong length call Prefix
// directly.
std::string Frame(const std::string& payload) {
  return Prefix(static_cast<uint32_t>(payload.size())) + payload;
}

// The score of "b" is written as the integer 2 on purpose: other tests check that it is accepted
// and comes out as 2.0.
const std::string kScoresBody =
    R"({"response":{"schema_version":1,"model_revision":"r","scores":[["a",0.5],["b",2]]},)"
    R"("diagnostics":{"outside_training_group_counts":true,"cross_window_context_unqualified":false}})";

// The body is pasted in unescaped and unchecked, which lets callers pass arrays or ill-fitting
// shapes. Key order and the absence of spaces match the compact output, so the result also serves
// as an expected value.
std::string Envelope(const std::string& op, const std::string& body, uint64_t id = 1) {
  return R"({"protocol_version":2,"request_id":)" + std::to_string(id) + R"(,"op":")" + op +
         R"(","body":)" + body + "}";
}

TEST(ReadFrameTest, StreamAndContentFailures) {
  struct Case {
    const char* what;
    std::string bytes;
    RuntimeError error;
  };
  std::string padded_ready = Envelope("ready", R"({"phase":"loaded"})");
  // Trailing spaces bring the payload to 4097 bytes, one past the limit for a ready reply, while
  // the JSON itself stays valid. Size is thus the only reason for rejection.
  padded_ready += std::string(4097 - padded_ready.size(), ' ');
  // The expected error follows one split: kFailure when the stream ends before the promised bytes
  // arrive, kInvalidResponse when the bytes are there but the length or content breaks the format.
  const std::vector<Case> cases = {
      {"empty stream", "", RuntimeError::kFailure},
      {"short prefix", "\x05", RuntimeError::kFailure},
      {"zero length", Prefix(0), RuntimeError::kInvalidResponse},
      {"65537 bytes announced", Prefix(65537), RuntimeError::kInvalidResponse},
      {"body shorter than announced", Prefix(100) + "{}", RuntimeError::kFailure},
      {"not JSON", Frame("hello"), RuntimeError::kInvalidResponse},
      {"trailing value", Frame(Envelope("ready", R"({"phase":"x"})") + "{}"),
       RuntimeError::kInvalidResponse},
      {"not an object", Frame("[2,1,\"ready\",{}]"), RuntimeError::kInvalidResponse},
      {"fifth key",
       Frame(R"({"protocol_version":2,"request_id":1,"op":"ready","body":{"phase":"x"},"x":0})"),
       RuntimeError::kInvalidResponse},
      {"missing body", Frame(R"({"protocol_version":2,"request_id":1,"op":"ready"})"),
       RuntimeError::kInvalidResponse},
      {"duplicate key",
       Frame(R"({"protocol_version":2,"request_id":1,"op":"ready","op":"ready","body":{}})"),
       RuntimeError::kInvalidResponse},
      {"version above 32 bits",
       Frame(R"({"protocol_version":4294967296,"request_id":1,)"
             R"("op":"ready","body":{}})"),
       RuntimeError::kInvalidResponse},
      {"negative id", Frame(R"({"protocol_version":2,"request_id":-1,"op":"ready","body":{}})"),
       RuntimeError::kInvalidResponse},
      {"body fits no shape", Frame(Envelope("ready", R"({"phase":1})")),
       RuntimeError::kInvalidResponse},
      {"body not an object", Frame(Envelope("ready", "[]")), RuntimeError::kInvalidResponse},
      {"extra diagnostics key",
       Frame(Envelope("scores", R"({"response":{"schema_version":1,"model_revision":"r",)"
                                R"("scores":[]},"diagnostics":{"outside_training_group_counts":)"
                                R"(true,"cross_window_context_unqualified":false,"x":1}})")),
       RuntimeError::kInvalidResponse},
      {"score entry of three",
       Frame(Envelope("scores", R"({"response":{"schema_version":1,)"
                                R"("model_revision":"r","scores":)"
                                R"([["a",1,2]]},"diagnostics":{)"
                                R"("outside_training_group_counts":)"
                                R"(true,"cross_window_context_)"
                                R"(unqualified":false}})")),
       RuntimeError::kInvalidResponse},
      {"out-of-range number",
       Frame(Envelope("scores", R"({"response":{"schema_version":1,)"
                                R"("model_revision":"r","scores":)"
                                R"([["a",1e999]]},"diagnostics":{)"
                                R"("outside_training_group_counts":)"
                                R"(true,"cross_window_context_)"
                                R"(unqualified":false}})")),
       RuntimeError::kInvalidResponse},
      {"ready over 4096 bytes", Frame(padded_ready), RuntimeError::kInvalidResponse},
  };
  for (const Case& c : cases) {
    StringSource source(c.bytes);
    auto reply = read_frame(source);
    // ASSERT leaves the test at once, so error() is not called on a successful reply.
    ASSERT_FALSE(reply.ok()) << c.what;
    EXPECT_EQ(reply.error(), c.error) << c.what;
  }
}

TEST(ReadFrameTest, OversizedLengthIsRejectedBeforeReadingABody) {
  // More than 65537 bytes follow the prefix, so a body read would succeed. A position of 4
  // therefore proves that the length alone caused the rejection.
  StringSource source(Prefix(65537) + std::string(70000, ' '));
  EXPECT_FALSE(read_frame(source).ok());
  EXPECT_EQ(source.position(), 4u);
}

TEST(ReadFrameTest, RebuildsTheMatchedShapes) {
  struct Case {
    std::string payload;
    std::string rebuilt;
  };
  // Input key order and whitespace are lost in the rebuilt value: the first row starts with "body"
  // yet comes out starting with "protocol_version". The integer score 2 becomes 2.0, and an empty
  // scores body passes through as {}.
  const std::vector<Case> cases = {
      {R"({ "body" : {"phase":"admitted"}, "op":"ready", "request_id":7, "protocol_version":2 })",
       Envelope("ready", R"({"phase":"admitted"})", 7)},
      {Envelope("error", R"({"code":"failure"})"), Envelope("error", R"({"code":"failure"})")},
      {Envelope("scores", "{}"), Envelope("scores", "{}")},
      {Envelope("scores", kScoresBody),
       Envelope("scores",
                R"({"response":{"schema_version":1,"model_revision":"r","scores":[["a",0.5],)"
                R"(["b",2.0]]},"diagnostics":{"outside_training_group_counts":true,)"
                R"("cross_window_context_unqualified":false}})")},
      // A body that fits Ready is Ready whatever the op says.
      {Envelope("error", R"({"phase":"x"})"), Envelope("error", R"({"phase":"x"})")},
  };
  for (const Case& c : cases) {
    StringSource source(Frame(c.payload));
    auto reply = read_frame(source);
    ASSERT_TRUE(reply.ok()) << c.payload;
    EXPECT_EQ(json::ToCompact(*reply), c.rebuilt);
  }
  // A "scores" reply may use the whole 64 KiB.
  std::string large = Envelope("scores", kScoresBody);
  // Newlines after the JSON fill the payload to exactly kScoresReplyLimit, showing that the limit
  // is inclusive and that trailing whitespace is allowed.
  large += std::string(kScoresReplyLimit - large.size(), '\n');
  StringSource source(Frame(large));
  EXPECT_TRUE(read_frame(source).ok());
}

// Dereferences the result unchecked, so callers must pass valid JSON.
json::Value Parse(const std::string& text) { return *json::Read(text); }

TEST(ReplyRulesTest, EnvelopeAndErrorRules) {
  // An empty body passes, since this check looks at the version and request id and leaves the body
  // to the later rules.
  EXPECT_TRUE(CheckEnvelope(Parse(Envelope("ready", "{}", 2)), 2).ok());
  EXPECT_EQ(CheckEnvelope(Parse(Envelope("ready", "{}", 1)), 2).error(),
            RuntimeError::kInvalidResponse);
  EXPECT_EQ(
      CheckEnvelope(Parse(R"({"protocol_version":3,"request_id":2,"op":"ready","body":{}})"), 2)
          .error(),
      RuntimeError::kInvalidResponse);

  struct Case {
    std::string body;
    std::optional<RuntimeError> error;
  };
  // Only a lone, known code maps to its own error; an unknown code, an extra key or a missing code
  // all give kInvalidResponse.
  const std::vector<Case> errors = {
      {R"({"code":"failure"})", RuntimeError::kFailure},
      {R"({"code":"selection_limit"})", RuntimeError::kSelectionLimit},
      {R"({"code":"oom"})", RuntimeError::kInvalidResponse},
      {R"({"code":"failure","detail":1})", RuntimeError::kInvalidResponse},
      {R"({"phase":"failure"})", RuntimeError::kInvalidResponse},
  };
  for (const Case& c : errors) {
    auto status = CheckError(Parse(Envelope("error", c.body)));
    ASSERT_FALSE(status.ok()) << c.body;
    EXPECT_EQ(status.error(), *c.error) << c.body;
  }
  // The op decides, not the body: a ready reply passes even though it carries a code.
  EXPECT_TRUE(CheckError(Parse(Envelope("ready", R"({"code":"failure"})"))).ok());
}

// Both the op and the phase must match; a scores reply with the right phase still fails.
TEST(ReplyRulesTest, ReadyPhases) {
  EXPECT_TRUE(ExpectReady(Parse(Envelope("ready", R"({"phase":"loaded"})")), "loaded").ok());
  EXPECT_FALSE(ExpectReady(Parse(Envelope("ready", R"({"phase":"loaded"})")), "initialized").ok());
  EXPECT_FALSE(ExpectReady(Parse(Envelope("scores", R"({"phase":"loaded"})")), "loaded").ok());
  EXPECT_FALSE(ExpectReady(Parse(Envelope("ready", "{}")), "loaded").ok());
}

TEST(ReplyRulesTest, ScoresFollowTheRequest) {
  const std::vector<std::string> ids = {"a", "b"};
  auto good = ReadScores(Parse(Envelope("scores", kScoresBody)), "r", ids);
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(good->scores, (std::vector<GroupScore>{{"a", 0.5}, {"b", 2.0}}));
  EXPECT_TRUE(good->outside_training_group_counts);
  EXPECT_FALSE(good->cross_window_context_unqualified);

  // Edits the first match in a copy of the good body. If the text to replace is absent, find
  // returns npos and replace throws, so a stale pattern fails the test instead of leaving the body
  // unchanged.
  auto with = [](std::string from, std::string to) {
    std::string body = kScoresBody;
    body.replace(body.find(from), from.size(), to);
    return Envelope("scores", body);
  };
  // Each row breaks one rule: scores must list the requested ids completely and in order, and the
  // schema version and model revision must match exactly, including case.
  const std::vector<std::string> bad = {
      with(R"(["a",0.5],["b",2])", R"(["b",2],["a",0.5])"),  // right ids, wrong order
      with(R"(,["b",2])", ""),                               // one short
      with(R"("schema_version":1)", R"("schema_version":2)"),
      with(R"("model_revision":"r")", R"("model_revision":"R")"),
      with(R"(["b",2])", R"(["c",2])"),
  };
  for (const std::string& reply : bad) {
    EXPECT_FALSE(ReadScores(Parse(reply), "r", ids).ok()) << reply;
  }
  EXPECT_FALSE(ReadScores(Parse(Envelope("ready", R"({"phase":"loaded"})")), "r", ids).ok());
}

TEST(EncodeRequestTest, CompactEnvelopeInKeyOrder) {
  json::Object body;
  body.push_back({"warmup", json::Value(true)});
  EXPECT_EQ(EncodeRequest(9, "load", json::Value(std::move(body))),
            R"({"protocol_version":2,"request_id":9,"op":"load","body":{"warmup":true}})");
  // Score requests may take 1 MiB, while load is held to 4 KiB.
  EXPECT_EQ(RequestLimit("score"), 1048576u);
  EXPECT_EQ(RequestLimit("load"), 4096u);
}

// Pins the text by size, end characters and line count, so an edit that changes any of these must
// update the numbers here. The 20 newlines include the first and last characters.
TEST(BootstrapTest, TextIsTheFixedProgram) {
  EXPECT_EQ(kBootstrapText.size(), 848u);
  EXPECT_EQ(kBootstrapText.front(), '\n');
  EXPECT_EQ(kBootstrapText.back(), '\n');
  EXPECT_EQ(std::count(kBootstrapText.begin(), kBootstrapText.end(), '\n'), 20);
  EXPECT_NE(kBootstrapText.find("runpy.run_module('kestrune_select_runtime',run_name='__main__')"),
            std::string_view::npos);
}

}  // namespace
}  // namespace kestrune::scorer
