/*
 * Checks that a count's number and basis agree, and converts counts to and from JSON. The reader
 * checks only the shape, so its callers need validate() to establish the pairing.
 */
#include "fit/token_count.h"

#include <charconv>

namespace kestrune {

FitStatus TokenCount::validate() const {
  const bool unavailable = basis == CountBasis::kUnavailable;
  // Equal flags mean a number marked unavailable, or no number under another basis. Tokens 5 with
  // kUnavailable gives true == true and is refused.
  if (tokens.has_value() == unavailable) return FitError::Accounting("invalid token count");
  if (tokens.has_value() && *tokens > kMaxSafeInteger) {
    return FitError::Accounting("invalid token count");
  }
  return {};
}

std::string TokenCountToJson(const TokenCount& count) {
  std::string out = "{\"tokens\":";
  if (count.tokens) {
    // A uint64_t has at most 20 decimal digits, so to_chars cannot run out of room here.
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, *count.tokens).ptr;
    out.append(digits, end);
  } else {
    out += "null";
  }
  out += ",\"basis\":\"";
  out += Name(count.basis);
  out += "\"}";
  return out;
}

std::optional<TokenCount> TokenCountFromJson(const json::Value& value) {
  if (!value.is_object()) return std::nullopt;
  TokenCount count;
  bool seen_tokens = false, seen_basis = false;
  for (const json::Member& member : value.as_object()) {
    // A repeated key fails its seen test and falls to the last branch, so duplicates are refused
    // like unknown keys.
    if (member.key == "tokens" && !seen_tokens) {
      seen_tokens = true;
      if (member.value.is_unsigned()) {
        count.tokens = member.value.as_unsigned();
      } else if (!member.value.is_null()) {
        return std::nullopt;
      }
    } else if (member.key == "basis" && !seen_basis) {
      seen_basis = true;
      if (!member.value.is_string()) return std::nullopt;
      auto basis = Parse<CountBasis>(member.value.as_string());
      if (!basis) return std::nullopt;
      count.basis = *basis;
    } else {
      return std::nullopt;
    }
  }
  if (!seen_basis) return std::nullopt;
  return count;
}

}  // namespace kestrune
