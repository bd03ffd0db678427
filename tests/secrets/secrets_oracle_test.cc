// Differential test: redact and contains_secret against ICU's backtracking
// regex engine (leftmost-first, like the matchers) on generated inputs.
//
// The oracle's patterns spell out the intended Unicode semantics from ICU's
// own data rather than trusting any engine's flags: \s is written as
// \p{White_Space}, and the case-insensitive bearer pattern is expanded into
// classes holding every code point whose simple case folding (u_foldCase)
// equals that of a member. Input is decoded with ICU's UTF-8 converter,
// substituting U+FFFD.
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "secrets/secrets.h"

namespace kestrune {
namespace {

// Every code point whose simple case folding equals that of a code point in
// `members`.
std::set<UChar32> FoldClosure(const std::u32string& members) {
  // The members are folded first, then every code point is tested against those folds. For U"K"
  // the fold is k, which K, k and U+212A (the Kelvin sign) share, so the closure holds all three.
  std::set<UChar32> folded;
  for (char32_t c : members) folded.insert(u_foldCase(static_cast<UChar32>(c), U_FOLD_CASE_DEFAULT));
  std::set<UChar32> closure;
  for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
    if (folded.count(u_foldCase(c, U_FOLD_CASE_DEFAULT)) != 0) closure.insert(c);
  }
  return closure;
}

// Writing each code point as a hex escape means that characters with a meaning inside a class,
// such as '-' or ']', need no special care. The set {0x4B, 0x6B} becomes [\x{4B}\x{6B}].
std::string ClassOf(const std::set<UChar32>& code_points) {
  std::string out = "[";
  char buffer[16];
  for (UChar32 c : code_points) {
    snprintf(buffer, sizeof buffer, "\\x{%X}", static_cast<unsigned>(c));
    out += buffer;
  }
  return out + "]";
}

const std::u32string kTokenMembers =
    U"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~+/";

struct OraclePattern {
  std::unique_ptr<icu::RegexPattern> regex;
  icu::UnicodeString replacement;
  // When set, the text of group 1 is put back in front of the replacement, which is how the scheme
  // of a URL survives.
  bool keeps_group = false;
};

std::vector<OraclePattern> BuildOracle() {
  std::string bearer;
  // One class per letter stands in for a case-insensitive flag, so B becomes [\x{42}\x{62}].
  for (char32_t c : std::u32string(U"Bearer")) bearer += ClassOf(FoldClosure(std::u32string(1, c)));
  bearer += "\\p{White_Space}+" + ClassOf(FoldClosure(kTokenMembers)) + "+=*";
  const std::vector<std::pair<std::string, std::string>> table = {
      {"eyJ[A-Za-z0-9_\\-]+\\.[A-Za-z0-9_\\-]+\\.[A-Za-z0-9_\\-]+", "[REDACTED:jwt]"},
      {"sk-[A-Za-z0-9]{20,}", "[REDACTED:api_key]"},
      {"AKIA[0-9A-Z]{16}", "[REDACTED:aws_key]"},
      {"(https?://)[^:/\\p{White_Space}@]+:[^@/\\p{White_Space}]+@", "[REDACTED-BASIC-AUTH]@"},
      {bearer, "Bearer [REDACTED:bearer_token]"},
  };
  std::vector<OraclePattern> patterns;
  for (const auto& [expression, replacement] : table) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parse_error;
    OraclePattern p;
    p.regex.reset(icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(expression), 0,
                                             parse_error, status));
    EXPECT_TRUE(U_SUCCESS(status)) << expression;
    p.replacement = icu::UnicodeString::fromUTF8(replacement);
    p.keeps_group = expression[0] == '(';
    patterns.push_back(std::move(p));
  }
  return patterns;
}

icu::UnicodeString DecodeLossy(const std::string& bytes) {
  // UTF-8 never decodes to more UTF-16 units than it has bytes, even when each bad byte becomes
  // its own U+FFFD. Twice the size plus one is therefore enough, and it gives empty input a
  // non-empty buffer.
  std::vector<UChar> buffer(bytes.size() * 2 + 1);
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(buffer.data(), static_cast<int32_t>(buffer.size()), &length, bytes.data(),
                       static_cast<int32_t>(bytes.size()), 0xFFFD, nullptr, &status);
  EXPECT_TRUE(U_SUCCESS(status));
  return icu::UnicodeString(buffer.data(), length);
}

Redaction OracleRedact(const std::vector<OraclePattern>& patterns, const std::string& bytes) {
  icu::UnicodeString text = DecodeLossy(bytes);
  uint64_t matches = 0;
  for (const OraclePattern& p : patterns) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(p.regex->matcher(text, status));
    // The matcher reads text in place, so the result is gathered here and assigned to text only
    // when the search is over.
    icu::UnicodeString out;
    int32_t copied = 0;
    while (matcher->find(status) && U_SUCCESS(status)) {
      const int32_t start = matcher->start(status);
      out.append(text, copied, start - copied);
      if (p.keeps_group) out.append(matcher->group(1, status));
      out.append(p.replacement);
      copied = matcher->end(status);
      ++matches;
    }
    EXPECT_TRUE(U_SUCCESS(status));
    out.append(text, copied, text.length() - copied);
    text = out;
  }
  std::string utf8;
  text.toUTF8String(utf8);
  return Redaction{utf8, matches};
}

// Fragments chosen to sit on the edges of the patterns.
const std::vector<std::string> kFragments = {
    "eyJ", "eyJhbGc", ".", "..", "-", "_", "sk-", "AKIA", "AKIAABCDEFGH", "http://", "https://",
    "ftp://", "http", "s://", "a:b@", ":", "@", "/", "u", "pw", "Bearer", "bEaReR", "BEARER",
    "bearer", "Bear", " ", "  ", "\t", "\n", "\r\n", "\x0B", "\x0C", "\x1C", "\x1F",
    "\xC2\xA0", "\xC2\x85", "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x8A", "\xE2\x80\xA8",
    "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80", "\xE2\x80\x8B",
    "\xEF\xBB\xBF", "\xE1\xA0\x8E", "\xE2\x84\xAA", "\xC5\xBF", "\xE2\x84\xAB", "\xC4\xB0",
    "\xC4\xB1", "\xC3\xA9", "\xEF\xBF\xBD", "\xF0\x9F\x98\x80", "K", "k", "s", "S", "=", "==",
    "~", "+", "0", "Z", "z", "[", "]", "\xFF", "\xC5", "\xE2\x80", "\xE2\x84", "\xE3\x80",
    "\xC2", "\xED\xA0\x80", "\xF0\x9F\x98", "\xC0\xAF", "\x80", "\xBF",
};

std::string AlphanumericRun(std::mt19937& rng, size_t length) {
  static const std::string kUpper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  static const std::string kAny = kUpper + "abcdefghijklmnopqrstuvwxyz";
  // Half the runs use capitals and digits only, because a mixed run of 16 would rarely satisfy the
  // AKIA pattern.
  const std::string& alphabet = rng() % 2 ? kUpper : kAny;
  std::string run;
  for (size_t i = 0; i < length; ++i) run += alphabet[rng() % alphabet.size()];
  return run;
}

std::string Pick(std::mt19937& rng, const std::vector<std::string>& choices) {
  return choices[rng() % choices.size()];
}

// A piece shaped like one of the patterns, with its parts drawn so that
// about half of them just miss.
std::string NearSecret(std::mt19937& rng) {
  // Both ends are included: run(18, 21) draws 18 + rng() % 4, which is 18 to 21.
  auto run = [&](size_t low, size_t high) { return AlphanumericRun(rng, low + rng() % (high - low + 1)); };
  const std::vector<std::string> spaces = {" ", "\t", "\xC2\xA0", "\xE2\x80\xA8", "\xE3\x80\x80",
                                           "\xC2\x85", "\xE2\x80\x8B", "\xEF\xBB\xBF", "\x1C", "  "};
  const std::vector<std::string> token = {"a", "Z", "9", "-", ".", "_", "~", "+", "/", "\xE2\x84\xAA",
                                          "\xC5\xBF", "\xE2\x84\xAB", "=", "[", "eyJ"};
  switch (rng() % 5) {
    case 0:
      return "eyJ" + run(0, 3) + Pick(rng, {".", ".", "-", ""}) + run(0, 2) + Pick(rng, {".", "_", ""}) +
             run(0, 2);
    case 1:
      // Lengths 18 and 19 fall short of the 20 characters the pattern asks for and 20 and 21 meet
      // it, unless the next piece extends the run.
      return Pick(rng, {"sk-", "sk-", "sK-", "sk"}) + run(18, 21);
    case 2:
      // With capitals and digits only, 15 is one short and 16 fits exactly; at 17 the pattern
      // still matches and leaves the last character in the text.
      return Pick(rng, {"AKIA", "AKIA", "AKIa", "AKI"}) + run(15, 17);
    case 3:
      return Pick(rng, {"http://", "https://", "ftp://", "http:/"}) +
             Pick(rng, {"u", "", "\xC3\xA9", "\xFF", "a b", "eyJa.b.c", "x/y"}) + Pick(rng, {":", ":", "@"}) +
             Pick(rng, {"p", "", "p:q", "\xE2\x80", "p\xC2\xA0q", "sk-"}) + Pick(rng, {"@", "@", "/", ""});
    default: {
      std::string out = Pick(rng, {"Bearer", "bearer", "BEARER", "bEaReR", "Beare", "Bearer"});
      // No space at all makes a miss, and so do U+200B, U+FEFF and U+001C, which look like
      // separators but lack the White_Space property.
      for (size_t i = rng() % 3; i > 0; --i) out += Pick(rng, spaces);
      for (size_t i = rng() % 4; i > 0; --i) out += Pick(rng, token);
      return out;
    }
  }
}

std::string Generate(std::mt19937& rng) {
  std::string input;
  // Pieces are joined with nothing between them, so a secret can also form, grow or break across a
  // boundary.
  const size_t pieces = 1 + rng() % 10;
  for (size_t i = 0; i < pieces; ++i) {
    switch (rng() % 6) {
      case 0:
        // Near-miss lengths after "sk-" (20) and "AKIA" (16).
        input += AlphanumericRun(rng, rng() % 2 ? 14 + rng() % 4 : 18 + rng() % 4);
        break;
      case 1:
        // A lone byte from 0x80 up is often invalid UTF-8, which compares the decoder's
        // substitution with the way redact treats bad input.
        input += static_cast<char>(rng() % 256);
        break;
      case 2:
      case 3:
        input += NearSecret(rng);
        break;
      default:
        input += kFragments[rng() % kFragments.size()];
        break;
    }
  }
  return input;
}

TEST(SecretsOracleTest, FoldingJoinsOnlyKelvinAndLongSToTheTokenClass) {
  std::set<UChar32> extra;
  for (UChar32 c : FoldClosure(kTokenMembers)) {
    if (c >= 0x80) extra.insert(c);
  }
  // U+017F folds to s and U+212A to k, both of them token letters. Bearer contains neither letter,
  // so its classes stay within ASCII.
  EXPECT_EQ(extra, (std::set<UChar32>{0x017F, 0x212A}));
  for (UChar32 c : FoldClosure(U"Bearer")) EXPECT_LT(c, 0x80);
}

TEST(SecretsOracleTest, AgreesWithIcuOnGeneratedInputs) {
  const std::vector<OraclePattern> oracle = BuildOracle();
  std::mt19937 rng(20261222);
  int secret_inputs = 0;
  for (int round = 0; round < 100000; ++round) {
    const std::string input = Generate(rng);
    const Redaction expected = OracleRedact(oracle, input);
    const Redaction actual = redact(input);
    ASSERT_EQ(actual.text, expected.text) << "input: " << input;
    ASSERT_EQ(actual.matches, expected.matches) << "input: " << input;
    // The oracle's match count, not a change in the text, decides whether the input holds a
    // secret.
    ASSERT_EQ(contains_secret(input), expected.matches > 0) << "input: " << input;
    secret_inputs += expected.matches > 0;
  }
  // The generator must exercise both sides.
  EXPECT_GT(secret_inputs, 20000);
  // Together the bounds ask for more than a fifth and less than four fifths of the 100,000 inputs
  // to hold a secret.
  EXPECT_LT(secret_inputs, 80000);
}

}  // namespace
}  // namespace kestrune
