/*
 * Runs the encoders and folds against the decoder and checks that the original text comes back
 * byte for byte. Compressed input comes from the real transforms or is written out by hand, and
 * goes to decode with a named format or with detection. Failing input is checked for its exact
 * message, byte positions included, so a change of wording in the codec shows up here.
 */
#include "compress/codec.h"

#include <gtest/gtest.h>

#include <string>

#include "transforms/json_dict.h"
#include "transforms/json_fold.h"
#include "transforms/log_fold.h"

namespace kestrune::codec {
namespace {

// A failed ASSERT returns from this helper alone, not from the calling test; it keeps error() from
// being read on a result that holds a value.
void ExpectInvalidInput(const KestruneResult<std::string>& result, const std::string& message) {
  ASSERT_FALSE(result.ok()) << result.value();
  EXPECT_EQ(result.error().kind, KestruneErrorKind::kInvalidInput);
  EXPECT_EQ(result.error().message, message);
}

TEST(DecodeJson, UndoesTheDictionaryThenTheFold) {
  // Both records share their keys and a long city, which gives the fold and the dictionary
  // something to shorten. The text has no spare spaces because decoding writes compact JSON.
  const std::string records =
      R"([{"id":1,"city":"a city with a long name"},{"id":2,"city":"a city with a long name"}])";
  auto folded = json_fold::fold_json(records);
  ASSERT_TRUE(folded.ok());
  auto dicted = json_dict::dict_json(folded.value());
  ASSERT_TRUE(dicted.ok());
  ASSERT_NE(dicted.value(), folded.value());  // both frames present
  auto decoded = decode(dicted.value(), DecodeFormat::kJson);
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(decoded.value(), records);

  // JSON without a frame is still rewritten, so its spaces go; empty input is accepted and stays
  // empty.
  auto plain = decode("{ \"a\" : [ 1, 2 ] }", DecodeFormat::kJson);
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain.value(), R"({"a":[1,2]})");
  EXPECT_EQ(decode_json("").value(), "");
  // The input is five bytes long, so byte 5 is its end, where a value is still missing.
  ExpectInvalidInput(decode_json("{\"a\":"), "invalid Kestrune JSON frame: invalid json: syntax error at byte 5");
}

TEST(EncodeToon, VerifiesTheRoundTrip) {
  auto toon = encode_toon(R"({"users":[{"id":1,"name":"Ada"},{"id":2,"name":"Bob"}]})");
  ASSERT_TRUE(toon.ok());
  EXPECT_EQ(toon.value(), "users[2]{id,name}:\n  1,Ada\n  2,Bob");

  // Positions count from zero: byte 5 is the 1, found where a colon has to be.
  ExpectInvalidInput(encode_toon("{\"a\" 1}"), "invalid JSON for TOON encoding: syntax error at byte 5");
  // TOON writes 1.0 as 1, which reads back as an integer: not the same value.
  for (const char* lossy : {"[1.0]", "{\"a\":-0.0}"}) {
    auto result = encode_toon(lossy);
    ASSERT_FALSE(result.ok()) << lossy;
    // The input is valid JSON, so the failed check is reported as internal and not as invalid
    // input.
    EXPECT_EQ(result.error().kind, KestruneErrorKind::kInternal);
    EXPECT_EQ(result.error().message, "TOON round-trip verification mismatch");
  }
}

// Records under long names repeat more than 64 MiB of names once decoded,
// from a table or frame of a few hundred kilobytes: real data of that size
// must still come back from its compressed forms.
TEST(DecodeToon, LargeRecordListsComeBackFromTheirCompressedForms) {
  // 70000 records times a 1000-byte name is 70,000,000 bytes of names, just above 64 MiB
  // (67,108,864).
  const std::string name(1000, 'k');
  std::string records = "[";
  for (int i = 0; i < 70000; ++i) {
    records += (i ? ",{\"" : "{\"") + name + "\":" + std::to_string(i) + "}";
  }
  records += "]";

  auto toon = encode_toon(records);
  ASSERT_TRUE(toon.ok()) << toon.error().message;
  auto from_toon = decode(toon.value(), DecodeFormat::kToon);
  ASSERT_TRUE(from_toon.ok()) << from_toon.error().message;
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both huge strings on a mismatch.
  EXPECT_TRUE(from_toon.value() == records);

  auto folded = json_fold::fold_json(records);
  ASSERT_TRUE(folded.ok());
  EXPECT_TRUE(json_fold::round_trips(records, folded.value()));
  auto from_fold = decode(folded.value(), DecodeFormat::kJson);
  ASSERT_TRUE(from_fold.ok()) << from_fold.error().message;
  EXPECT_TRUE(from_fold.value() == records);
}

TEST(DecodeToon, DecodesAndUndoesFramesCarriedInside) {
  // The TOON reads as one column name, a, and one row holding 7; undoing the fold pairs them into
  // a single record.
  auto decoded = decode("__kr_cols__[1]: a\n__kr_rows__[1]:\n  - [1]: 7", DecodeFormat::kToon);
  ASSERT_TRUE(decoded.ok()) << decoded.error().message;
  EXPECT_EQ(decoded.value(), R"([{"a":7}])");
  // C3 opens a two-byte sequence but 28 cannot continue it, so one byte is invalid. In the next
  // case E2 82 is a good start that the input cuts short, hence "incomplete".
  ExpectInvalidInput(decode("a: \xC3\x28", DecodeFormat::kToon),
                     "TOON is not valid UTF-8: invalid utf-8 sequence of 1 bytes from index 3");
  ExpectInvalidInput(decode("a: \xE2\x82", DecodeFormat::kToon),
                     "TOON is not valid UTF-8: incomplete utf-8 byte sequence from index 3");
  ExpectInvalidInput(decode("a[2]: 1", DecodeFormat::kToon),
                     "invalid TOON: line 1: declared length does not match the content");
}

TEST(DecodeAuto, DetectsTheFormat) {
  struct Case {
    const char* name;
    std::string input;
    const char* output;  // nullptr: fails with `message`
    const char* message;
  };
  // Detection accepts input that reads as exactly one of the two formats and refuses it when both
  // or neither fit: 42 is a number in each, while a[2]: 1 declares two values and gives one.
  const Case cases[] = {
      {"JSON only", "{\n  \"a\": [1]\n}", R"({"a":[1]})", nullptr},
      {"JSON only, array of objects", R"([{"a":1}])", R"([{"a":1}])", nullptr},
      {"TOON only", "a: 1\nb[2]: x,y", R"({"a":1,"b":["x","y"]})", nullptr},
      {"bare number is both", "42", nullptr, "encoded input is ambiguous; pass --from json or --from toon"},
      // A one-line compact object also reads as TOON: key {"a" with value 1}.
      {"compact object is both", R"({"a":1})", nullptr, "encoded input is ambiguous; pass --from json or --from toon"},
      {"neither", "a[2]: 1", nullptr, "cannot detect encoded input; pass --from json, toon, or text"},
      {"not UTF-8", "\xFF", nullptr, "encoded input is not valid UTF-8: invalid utf-8 sequence of 1 bytes from index 0"},
  };
  for (const Case& c : cases) {
    auto result = decode(c.input, DecodeFormat::kAuto);
    if (c.output != nullptr) {
      ASSERT_TRUE(result.ok()) << c.name << ": " << result.error().message;
      EXPECT_EQ(result.value(), c.output) << c.name;
    } else {
      ExpectInvalidInput(result, c.message);
    }
  }
}

TEST(DecodeText, UnfoldsLogFoldTextAndLeavesOtherTextAlone) {
  const std::string log = "GET 200 12ms\nGET 404 3ms\nGET 200 7ms\n";
  const std::string folded = log_fold::fold_log(log);
  // Makes sure the fold really rewrote the log; otherwise the decoding below would have nothing to
  // undo.
  ASSERT_NE(folded, log);
  // Detection has to recognise folded log text as well, not just JSON and TOON.
  for (DecodeFormat format : {DecodeFormat::kText, DecodeFormat::kAuto}) {
    auto decoded = decode(folded, format);
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(decoded.value(), log);
  }
  // Text without the header comes back as it is, even when it is JSON.
  auto plain = decode("{\"a\": 1}", DecodeFormat::kText);
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain.value(), "{\"a\": 1}");
  ExpectInvalidInput(decode("ab\xFF", DecodeFormat::kText),
                     "text is not valid UTF-8: invalid utf-8 sequence of 1 bytes from index 2");
}

}  // namespace
}  // namespace kestrune::codec
