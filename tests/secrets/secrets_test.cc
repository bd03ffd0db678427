/*
 * Checks redact and contains_secret against tables of literal inputs. Each test hands its table to
 * one helper, which compares the redacted text, the match count and the yes/no answer, so a new
 * case is usually one more row. The tables cover near misses, non-ASCII input, the order of the
 * patterns, malformed UTF-8 and very long runs.
 */
#include "secrets/secrets.h"

#include <string>
#include <vector>

#include "base/utf8.h"
#include "gtest/gtest.h"

namespace kestrune {
namespace {

// When nothing matches, output equals input unless malformed UTF-8 was replaced. matches adds up
// the replacements of all patterns, so one stretch of text can count twice when a later pattern
// takes in an earlier marker.
struct Case {
  std::string input;
  std::string output;
  uint64_t matches;
};

// contains_secret must agree with the match count, not with whether the text changed: an input
// altered only by UTF-8 replacement still has to give false.
void ExpectRedactions(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    const Redaction r = redact(c.input);
    EXPECT_EQ(r.text, c.output) << "input: " << c.input;
    EXPECT_EQ(r.matches, c.matches) << "input: " << c.input;
    EXPECT_EQ(contains_secret(c.input), c.matches > 0) << "input: " << c.input;
  }
}

// One character short of what the sk- pattern needs; k20 is just long enough.
const std::string k19(19, 'a');
const std::string k20(20, 'a');
// Exactly the 16 upper-case letters and digits that must follow AKIA. Anything after them stays in
// the text, as XYZ does below, and the first 15 alone do not match.
const std::string k16 = "ABCDEFGHIJ012345";

// A bearer match is rewritten with the fixed prefix "Bearer " whatever the case or white space of
// the input, while the other patterns match only in the case shown.
TEST(RedactTest, EachPatternAndItsNearMisses) {
  ExpectRedactions({
      {"Authorization: Bearer abc.def.123", "Authorization: Bearer [REDACTED:bearer_token]", 1},
      {"authorization: bearer abc.def", "authorization: Bearer [REDACTED:bearer_token]", 1},
      {"x BEARER\t\n  tok/+~._-==; y", "x Bearer [REDACTED:bearer_token]; y", 1},
      {"Bearer ", "Bearer ", 0},
      {"Bearer ;tok", "Bearer ;tok", 0},
      {"Bearertok", "Bearertok", 0},
      {"key sk-" + k19, "key sk-" + k19, 0},
      {"key sk-" + k20 + "9Z! end", "key [REDACTED:api_key]! end", 1},
      {"SK-" + k20, "SK-" + k20, 0},
      {"AKIA" + k16 + "XYZ", "[REDACTED:aws_key]XYZ", 1},
      {"AKIA" + k16.substr(0, 15), "AKIA" + k16.substr(0, 15), 0},
      {"AKIAABCDEFGHIJ01234a", "AKIAABCDEFGHIJ01234a", 0},
      {"akia" + k16, "akia" + k16, 0},
      {"go to http://user:pw@host/x", "go to http://[REDACTED-BASIC-AUTH]@host/x", 1},
      {"https://u:p:q@h", "https://[REDACTED-BASIC-AUTH]@h", 1},
      {"ftp://user:pw@host", "ftp://user:pw@host", 0},
      {"https://:x@h", "https://:x@h", 0},
      {"http://u:@h", "http://u:@h", 0},
      {"http://u/x:p@h", "http://u/x:p@h", 0},
      {"HTTP://u:p@h", "HTTP://u:p@h", 0},
      {"eyJa.b.c", "[REDACTED:jwt]", 1},
      {"eyJa.b.", "eyJa.b.", 0},
      {"eyJ.b.c", "eyJ.b.c", 0},
      {"t=eyJhbGciOi.eyJzdWIi.SflKx-_w rest", "t=[REDACTED:jwt] rest", 1},
  });
}

TEST(RedactTest, UnicodeWhiteSpaceAndCaseFolding) {
  ExpectRedactions({
      // U+00A0, U+2028, U+3000 and U+0085 are white space; U+200B and U+FEFF are not.
      {"Bearer\xC2\xA0t", "Bearer [REDACTED:bearer_token]", 1},
      {"Bearer\xE2\x80\xA8\xE3\x80\x80t", "Bearer [REDACTED:bearer_token]", 1},
      {"Bearer\xC2\x85t", "Bearer [REDACTED:bearer_token]", 1},
      {"Bearer\xE2\x80\x8Bt", "Bearer\xE2\x80\x8Bt", 0},
      {"Bearer\xEF\xBB\xBFt", "Bearer\xEF\xBB\xBFt", 0},
      // U+212A KELVIN SIGN and U+017F LONG S fold into the token class.
      {"Bearer \xE2\x84\xAA", "Bearer [REDACTED:bearer_token]", 1},
      {"Bearer \xC5\xBFx", "Bearer [REDACTED:bearer_token]", 1},
      {"Bearer \xE2\x84\xAB", "Bearer \xE2\x84\xAB", 0},  // U+212B stays outside
      // The case-sensitive patterns do not fold.
      {"\xC5\xBFk-" + k20, "\xC5\xBFk-" + k20, 0},
      // Non-ASCII user names and passwords count; white space ends them.
      {"http://\xC3\xA9:\xE2\x84\xAA@h", "http://[REDACTED-BASIC-AUTH]@h", 1},
      {"http://u\xC2\xA0:p@h", "http://u\xC2\xA0:p@h", 0},
  });
}

TEST(RedactTest, PatternsRunInOrderOnThePreviousOutput) {
  ExpectRedactions({
      {"Bearer eyJa.b.c", "Bearer [REDACTED:jwt]", 1},
      // The JWT marker brings a colon that splits the user name.
      {"http://eyJa.b.c@h", "http://[REDACTED-BASIC-AUTH]@h", 2},
      {"sk-" + k20 + " AKIA" + k16 + " Bearer x",
       "[REDACTED:api_key] [REDACTED:aws_key] Bearer [REDACTED:bearer_token]", 3},
      {"eyJa.b.c eyJd.e.f", "[REDACTED:jwt] [REDACTED:jwt]", 2},
      {"AKIA" + k16 + k16, "[REDACTED:aws_key]" + k16, 1},
  });
}

// A truncated sequence such as E2 80 becomes one U+FFFD, not one per byte. That character cannot
// start a bearer token but does count as part of a user name or password.
TEST(RedactTest, InvalidUtf8IsReplacedEvenWithoutSecrets) {
  ExpectRedactions({
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b", 0},
      {"Bearer \xC5", "Bearer \xEF\xBF\xBD", 0},
      {"http://\xFF:\xE2\x80@h", "http://[REDACTED-BASIC-AUTH]@h", 1},
      {"Bearer\xE2\x80 t", "Bearer\xEF\xBF\xBD t", 0},
  });
}

// The run holds 20000 possible JWT starts and no dot, so without a suffix every start fails; with
// ".x.y" the match must begin at the first one and swallow the whole run.
TEST(RedactTest, AdversarialRunsStayCorrect) {
  std::string jwt_run;
  for (int i = 0; i < 20000; ++i) jwt_run += "eyJ";
  std::string spaces = "Bearer" + std::string(50000, ' ');
  ExpectRedactions({
      {jwt_run, jwt_run, 0},
      {jwt_run + ".x.y", "[REDACTED:jwt]", 1},
      {jwt_run + ".x.", jwt_run + ".x.", 0},
      {spaces, spaces, 0},
      {spaces + "t", "Bearer [REDACTED:bearer_token]", 1},
  });
  // Each FF byte is replaced on its own by the three bytes of U+FFFD, so 100000 bytes grow to
  // 300000.
  const Redaction r = redact(std::string(100000, '\xFF'));
  EXPECT_TRUE(IsValidUtf8(r.text));
  EXPECT_EQ(r.text.size(), 300000u);
}

}  // namespace
}  // namespace kestrune
