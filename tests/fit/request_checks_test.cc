#include "fit/request_checks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/reader.h"
#include "json/writer.h"

namespace kestrune {
namespace {

constexpr char kSecret[] = "AKIAIOSFODNN7EXAMPLE";  // an AWS access key identifier

json::Value ReadJson(std::string_view text) {
  auto value = json::Read(text);
  EXPECT_TRUE(value.ok()) << text;
  return value.ok() ? std::move(value).value() : json::Value();
}

std::string Nested(size_t levels) {
  return std::string(levels, '[') + "1" + std::string(levels, ']');
}

// "" means success; otherwise the expected message, or "Safety".
std::string Outcome(const FitStatus& status) {
  if (status.ok()) return "";
  if (status.error().kind == FitErrorKind::kSafety) return "Safety";
  if (status.error().kind == FitErrorKind::kInternal) return "Internal";
  return std::string(status.error().message);
}

TEST(ValidateJsonStructure, NumbersAndDepth) {
  struct Case {
    std::string json;
    std::string expected;
  } cases[] = {
      {"9007199254740991", ""},
      {"-9007199254740991", ""},
      {"9007199254740992", "unsafe JSON number"},
      {"-9007199254740992", "unsafe JSON number"},
      {"18446744073709551616", "unsafe JSON number"},  // read as a float
      {"1e300", "unsafe JSON number"},
      {"9007199254740991.0", ""},
      {"9007199254740994.0", "unsafe JSON number"},
      {"0.5", ""},
      {"1.5e300", "unsafe JSON number"},  // integral at that magnitude
      {"1.5e-300", ""},
      {"[1,{\"a\":[9007199254740992]}]", "unsafe JSON number"},
      {Nested(64), ""},
      {Nested(65), "JSON depth exceeds 64"},
      {"[" + Nested(64) + ",9007199254740992]", "JSON depth exceeds 64"},  // first error wins
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Outcome(validate_json_structure(ReadJson(c.json))), c.expected) << c.json;
  }
}

TEST(ParseJsonUnique, RejectsEveryMalformedInputWithOneMessage) {
  const std::string kInvalid = "invalid or duplicate-key JSON";
  struct Case {
    std::string text;
    std::string expected;
  } cases[] = {
      {" {\"a\":1,\"b\":[true,null]}\n", ""},
      {"{\"a\":1,\"a\":2}", kInvalid},
      {"{\"x\":{\"a\":1,\"a\":1}}", kInvalid},
      {"{} x", kInvalid},
      {"1e999", kInvalid},
      {"", kInvalid},
      {"\"\xff\"", kInvalid},
      {std::string(127, '[') + std::string(127, ']'), ""},
      {std::string(128, '[') + std::string(128, ']'), kInvalid},
      {"\"" + std::string(kMaxSourceBytes - 2, 'a') + "\"", ""},
      {"\"" + std::string(kMaxSourceBytes - 1, 'a') + "\"", "source exceeds 2 MiB"},
  };
  for (const Case& c : cases) {
    auto parsed = parse_json_unique(c.text);
    EXPECT_EQ(parsed.ok() ? "" : std::string(parsed.error().message), c.expected)
        << c.text.substr(0, 40);
  }
}

TEST(CanonicalJsonSnapshot, IntegralFloatsBecomeIntegers) {
  auto snapshot = canonical_json_snapshot(
      ReadJson(R"({"a":1.0,"b":-0.0,"c":1e2,"d":0.5,"e":-3.0,"f":[2.0,"2.0"],"g":7})"));
  ASSERT_TRUE(snapshot.ok());
  EXPECT_EQ(json::ToCompact(*snapshot),
            R"({"a":1,"b":0,"c":100,"d":0.5,"e":-3,"f":[2,"2.0"],"g":7})");
  EXPECT_TRUE(snapshot->find("b")->is_unsigned());
  EXPECT_TRUE(snapshot->find("e")->is_signed());

  auto unsafe = canonical_json_snapshot(ReadJson("[1e16]"));
  ASSERT_FALSE(unsafe.ok());
  EXPECT_EQ(unsafe.error().message, "unsafe JSON number");
}

TEST(ValidateJson, BoundsTheCompactSize) {
  // The quotes make the compact text two bytes longer than the string.
  EXPECT_TRUE(validate_json(json::Value(std::string(kMaxSourceBytes - 2, 'a'))).ok());
  EXPECT_EQ(Outcome(validate_json(json::Value(std::string(kMaxSourceBytes - 1, 'a')))),
            "source exceeds 2 MiB");
  // A string that is not UTF-8 cannot be written as JSON.
  EXPECT_EQ(Outcome(validate_json(json::Value(std::string("\xc3")))), "invalid JSON");
}

TEST(ScanJson, ChecksKeysBeforeValuesAndStopsAtTheFirstError) {
  const std::string big(kMaxSourceBytes + 1, 'a');
  json::Object secret_key;
  secret_key.push_back({kSecret, json::Value(big)});
  json::Object big_key;
  big_key.push_back({big, json::Value(kSecret)});
  json::Array secret_then_big;
  secret_then_big.push_back(json::Value(kSecret));
  secret_then_big.push_back(json::Value(big));

  struct Case {
    const char* name;
    json::Value value;
    std::string expected;
  } cases[] = {
      {"plain", ReadJson(R"({"a":["b",1,null,{"c":"d"}]})"), ""},
      {"secret deep in a value", ReadJson(std::string(R"({"a":[{"b":"x )") + kSecret + "\"}]}"),
       "Safety"},
      {"secret key before big value", json::Value(secret_key), "Safety"},
      {"big key before secret value", json::Value(big_key), "source exceeds 2 MiB"},
      {"array order", json::Value(secret_then_big), "Safety"},
      {"numbers are not scanned", ReadJson("[20000000000000000000]"), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Outcome(scan_json(c.value)), c.expected) << c.name;
}

TEST(ValidateText, SizeThenSecret) {
  EXPECT_TRUE(validate_text("").ok());
  EXPECT_TRUE(validate_text(std::string(kMaxSourceBytes, 'x')).ok());
  EXPECT_EQ(Outcome(validate_text(std::string(kMaxSourceBytes + 1, 'x'))), "source exceeds 2 MiB");
  EXPECT_EQ(Outcome(validate_text(std::string("key ") + kSecret)), "Safety");
}

TEST(ValidateId, LengthPrefixPrintableThenSecret) {
  const std::string kInvalid = "invalid group ID";
  struct Case {
    std::string id;
    bool allow_reserved;
    std::string expected;
  } cases[] = {
      {"a", false, ""},
      {std::string(256, 'a'), false, ""},
      {"", false, kInvalid},
      {std::string(257, 'a'), false, kInvalid},
      {"a\tb", false, kInvalid},
      {"a\x7f", false, kInvalid},
      {"a\xc2\x85", false, kInvalid},  // U+0085, a C1 control
      {"a\xc2\x9f", false, kInvalid},  // U+009F, the last of them
      {"a\xc2\xa0", false, ""},        // U+00A0 is printable
      {"caf\xc3\xa9", false, ""},
      {"a\xff", false, kInvalid},  // not UTF-8
      {"__kr_x", false, kInvalid},
      {"__kr_x", true, ""},
      {"__kr", false, ""},
      {"__kr", true, ""},
      {kSecret, false, "Safety"},
      {std::string("__kr_") + kSecret, false, kInvalid},  // the format check comes first
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Outcome(validate_id(c.id, c.allow_reserved)), c.expected) << c.id;
  }
}

TEST(ValidateSurvivors, SelectionFollowsSourceOrderAndKeepsRequired) {
  const std::vector<SourceGroup> groups = {{"a", "x", {0}, false}, {"b", "y", {1}, true}};
  struct Case {
    std::vector<std::string> selection;
    bool ok;
  } cases[] = {
      {{"a", "b"}, true},       {{"b"}, true},  {{"b", "a"}, false}, {{"a"}, false},
      {{"a", "a", "b"}, false}, {{"c"}, false}, {{}, false},         {{"b", "c"}, false},
  };
  for (const Case& c : cases) {
    FitStatus status = validate_survivors(groups, c.selection);
    EXPECT_EQ(status.ok(), c.ok) << ::testing::PrintToString(c.selection);
    if (!status.ok()) {
      EXPECT_EQ(status.error().message, "invalid survivor groups");
    }
  }
  const std::vector<SourceGroup> optional_only = {{"a", "x", {0}, false}};
  EXPECT_TRUE(validate_survivors(optional_only, {}).ok());
  EXPECT_TRUE(validate_survivors({}, {}).ok());
}

TEST(ScanRendered, SizeSecretThenShape) {
  const std::string kMismatch = "format/payload/scope mismatch";
  auto text = [](std::string body, FitFormat format, AccountingScope scope) {
    return RenderedRequest{{}, RenderedPayload::Text(std::move(body)), scope, format};
  };
  auto body = [](std::string_view json, FitFormat format, AccountingScope scope) {
    return RenderedRequest{{}, RenderedPayload::Json(ReadJson(json)), scope, format};
  };
  constexpr auto kText = AccountingScope::kRenderedText;
  constexpr auto kProvider = AccountingScope::kProviderRequest;
  struct Case {
    const char* name;
    RenderedRequest rendered;
    std::string expected;
  } cases[] = {
      {"text", text("hi", FitFormat::kText, kText), ""},
      {"json data", text("{}", FitFormat::kJsonData, kText), ""},
      {"context", text("q", FitFormat::kContext, kText), ""},
      {"text counted as a request", text("hi", FitFormat::kText, kProvider), kMismatch},
      {"text for a provider format", text("{}", FitFormat::kOpenaiChat, kText), kMismatch},
      {"provider body", body(R"({"model":"m"})", FitFormat::kAnthropicMessages, kProvider), ""},
      {"body not an object", body("[1]", FitFormat::kOpenaiChat, kProvider), kMismatch},
      {"body with text scope", body("{}", FitFormat::kOpenaiChat, kText), kMismatch},
      {"body for a text format", body("{}", FitFormat::kContext, kProvider), kMismatch},
      {"body with an unsafe number",
       body(R"({"n":9007199254740992})", FitFormat::kOpenaiChat, kProvider), "unsafe JSON number"},
      {"secret", text(std::string("x ") + kSecret, FitFormat::kText, kText), "Safety"},
      {"secret before shape", text(kSecret, FitFormat::kOpenaiChat, kText), "Safety"},
      {"largest candidate", text(std::string(kMaxSourceBytes, 'a'), FitFormat::kText, kText), ""},
      {"oversized candidate",
       text(std::string(kMaxSourceBytes + 1, 'a'), FitFormat::kOpenaiChat, kText),
       "candidate exceeds 2 MiB"},
  };
  for (const Case& c : cases) EXPECT_EQ(Outcome(scan_rendered(c.rendered)), c.expected) << c.name;
}

}  // namespace
}  // namespace kestrune
