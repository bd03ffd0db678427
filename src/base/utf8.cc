#include "base/utf8.h"

#include <cstdint>

namespace kestrune {
namespace {

// Bounds of the second byte for each lead byte class; later continuation
// bytes are always 0x80..0xBF. Following the Unicode table of well-formed
// byte sequences keeps overlongs and surrogates out.
struct LeadInfo {
  uint8_t length;  // 0 for a byte that cannot start a sequence
  uint8_t second_low;
  uint8_t second_high;
};

LeadInfo Lead(uint8_t b) {
  if (b < 0x80) return {1, 0, 0};
  if (b < 0xC2) return {0, 0, 0};
  if (b < 0xE0) return {2, 0x80, 0xBF};
  if (b == 0xE0) return {3, 0xA0, 0xBF};
  if (b == 0xED) return {3, 0x80, 0x9F};
  if (b < 0xF0) return {3, 0x80, 0xBF};
  if (b == 0xF0) return {4, 0x90, 0xBF};
  if (b < 0xF4) return {4, 0x80, 0xBF};
  if (b == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

}  // namespace

DecodedCodePoint DecodeUtf8(std::string_view bytes, size_t pos) {
  const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
  const size_t size = bytes.size();
  const uint8_t b0 = s[pos];
  const LeadInfo lead = Lead(b0);
  if (lead.length == 1) return {b0, 1, true};
  const DecodedCodePoint invalid{kReplacementCharacter, 1, false};
  if (lead.length == 0) return invalid;
  if (pos + 1 >= size || s[pos + 1] < lead.second_low || s[pos + 1] > lead.second_high) {
    return invalid;
  }
  char32_t cp = b0 & (0xFF >> (lead.length + 1));
  cp = (cp << 6) | (s[pos + 1] & 0x3F);
  for (uint32_t i = 2; i < lead.length; ++i) {
    if (pos + i >= size || (s[pos + i] & 0xC0) != 0x80) {
      return {kReplacementCharacter, i, false};
    }
    cp = (cp << 6) | (s[pos + i] & 0x3F);
  }
  return {cp, lead.length, true};
}

bool IsValidUtf8(std::string_view bytes) {
  size_t pos = 0;
  while (pos < bytes.size()) {
    // Skip ASCII eight bytes at a time; most text is mostly ASCII.
    while (pos + 8 <= bytes.size()) {
      uint64_t word;
      __builtin_memcpy(&word, bytes.data() + pos, 8);
      if (word & 0x8080808080808080ull) break;
      pos += 8;
    }
    if (pos >= bytes.size()) break;
    const DecodedCodePoint d = DecodeUtf8(bytes, pos);
    if (!d.valid) return false;
    pos += d.length;
  }
  return true;
}

std::string LossyUtf8(std::string_view bytes) {
  if (IsValidUtf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 16);
  size_t pos = 0;
  while (pos < bytes.size()) {
    const DecodedCodePoint d = DecodeUtf8(bytes, pos);
    if (d.valid) {
      out.append(bytes.data() + pos, d.length);
    } else {
      AppendUtf8(kReplacementCharacter, &out);
    }
    pos += d.length;
  }
  return out;
}

void AppendUtf8(char32_t cp, std::string* out) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace kestrune
