#include "secrets/secrets.h"

#include "base/utf8.h"

#include "secrets/candidates.h"
#include "secrets/matchers.h"
#include "secrets/pattern.h"

namespace kestrune {
namespace {

using secrets::Attempt;
using secrets::MatchAt;
using secrets::CandidateScanner;
using secrets::Pattern;
using secrets::PatternBit;

const uint8_t* Bytes(std::string_view text) { return reinterpret_cast<const uint8_t*>(text.data()); }

// The fingerprints begin with distinct bytes, so the first byte names the
// pattern of a candidate.
Pattern PatternOfCandidate(uint8_t first) {
  switch (first) {
    case 'e': return Pattern::kJwt;
    case 's': return Pattern::kApiKey;
    case 'A': return Pattern::kAwsKey;
    case 'h': return Pattern::kBasicAuth;
    default: return Pattern::kBearer;
  }
}

// Works on raw bytes: every class member and literal is ASCII or a complete
// multi-byte sequence beginning with a lead byte, so an invalid sequence acts
// exactly like the U+FFFD that decoding would put in its place.
bool AnyPatternMatches(std::string_view text) {
  const uint8_t* s = Bytes(text);
  const size_t n = text.size();
  size_t jwt_resume = 0;
  CandidateScanner<secrets::kAllPatterns> scanner(s, n);
  for (size_t p = scanner.Next(0); p < n; p = scanner.Next(p + 1)) {
    const Pattern pattern = PatternOfCandidate(s[p]);
    if (pattern == Pattern::kJwt && p < jwt_resume) continue;
    const Attempt attempt = MatchAt(pattern, s, n, p);
    if (attempt.matched) return true;
    if (pattern == Pattern::kJwt) jwt_resume = attempt.resume;
  }
  return false;
}

template <Pattern pattern>
uint64_t ReplaceAll(std::string* text) {
  const uint8_t* s = Bytes(*text);
  const size_t n = text->size();
  std::string out;
  size_t copied = 0;
  uint64_t matches = 0;
  CandidateScanner<PatternBit(pattern)> scanner(s, n);
  size_t p = scanner.Next(0);
  while (p < n) {
    const Attempt attempt = MatchAt(pattern, s, n, p);
    if (!attempt.matched) {
      p = scanner.Next(attempt.resume);
      continue;
    }
    if (matches == 0) out.reserve(n);
    out.append(*text, copied, p - copied + attempt.scheme_length);
    out.append(secrets::Replacement(pattern));
    ++matches;
    copied = attempt.end;
    p = scanner.Next(attempt.end);
  }
  if (matches == 0) return 0;
  out.append(*text, copied, n - copied);
  *text = std::move(out);
  return matches;
}

}  // namespace

Redaction redact(std::string_view bytes) {
  Redaction result{LossyUtf8(bytes), 0};
  // Clean text is the common case: one prefiltered pass proves that no
  // pattern matches, and then no pattern can change anything.
  if (!AnyPatternMatches(result.text)) return result;
  result.matches += ReplaceAll<Pattern::kJwt>(&result.text);
  result.matches += ReplaceAll<Pattern::kApiKey>(&result.text);
  result.matches += ReplaceAll<Pattern::kAwsKey>(&result.text);
  result.matches += ReplaceAll<Pattern::kBasicAuth>(&result.text);
  result.matches += ReplaceAll<Pattern::kBearer>(&result.text);
  return result;
}

bool contains_secret(std::string_view bytes) { return AnyPatternMatches(bytes); }

}  // namespace kestrune
