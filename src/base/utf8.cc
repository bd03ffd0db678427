#include "base/utf8.h"

#include <cstdint>

#include <simdjson.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

size_t Utf16ToUtf8(std::u16string_view units, char* out) {
  const char16_t* in = units.data();
  const size_t n = units.size();
  char* const start = out;
  size_t i = 0;
  while (i < n) {
#if defined(__SSE2__)
    // Runs of ASCII narrow sixteen units at a time.
    if (in[i] < 0x80) {
      const __m128i high_bits = _mm_set1_epi16(static_cast<short>(0xff80));
      while (n - i >= 16) {
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 8));
        const __m128i beyond = _mm_and_si128(_mm_or_si128(low, high), high_bits);
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(beyond, _mm_setzero_si128())) != 0xffff) break;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(low, high));
        out += 16;
        i += 16;
      }
      if (i == n) break;
    }
#endif
    const uint32_t unit = in[i++];
    if (unit - 0xD800 >= 0x800) {
      // One, two or three bytes. Text in most scripts mixes these closely,
      // so all three are written and the output advances by the length,
      // without a branch to mispredict; the room of three bytes per unit
      // covers the bytes written past the end.
      const bool two = unit >= 0x80;
      const bool three = unit >= 0x800;
      out[0] = static_cast<char>(three ? 0xE0 | unit >> 12 : two ? 0xC0 | unit >> 6 : unit);
      out[1] = static_cast<char>(0x80 | ((three ? unit >> 6 : unit) & 0x3F));
      out[2] = static_cast<char>(0x80 | (unit & 0x3F));
      out += 1 + two + three;
      continue;
    }
    if (unit <= 0xDBFF && i < n && in[i] >= 0xDC00 && in[i] <= 0xDFFF) {
      const uint32_t code_point = 0x10000 + ((unit - 0xD800) << 10) + (in[i++] - 0xDC00);
      out[0] = static_cast<char>(0xF0 | code_point >> 18);
      out[1] = static_cast<char>(0x80 | (code_point >> 12 & 0x3F));
      out[2] = static_cast<char>(0x80 | (code_point >> 6 & 0x3F));
      out[3] = static_cast<char>(0x80 | (code_point & 0x3F));
      out += 4;
      continue;
    }
    // An unpaired surrogate.
    out[0] = '\xEF';
    out[1] = '\xBF';
    out[2] = '\xBD';
    out += 3;
  }
  return static_cast<size_t>(out - start);
}

bool IsValidUtf8(std::string_view bytes) {
  return simdjson::validate_utf8(bytes.data(), bytes.size());
}

// Most text is ASCII and most damaged text is valid in long stretches, so
// the walk skips ASCII sixteen bytes at a time and decodes inline; valid
// stretches are then copied whole.
size_t WellFormedPrefix(std::string_view bytes) {
  const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
  const size_t n = bytes.size();
  auto continuation = [](uint8_t b) { return (b & 0xC0) == 0x80; };
  size_t i = 0;
  while (i < n) {
    const uint8_t lead = s[i];
    if (lead < 0x80) {
      // ASCII comes in runs: skip it sixteen bytes at a time. Testing for a
      // run only after an ASCII byte spares text in other scripts the test.
      ++i;
      while (i + 16 <= n) {
        uint64_t low_half, high_half;
        __builtin_memcpy(&low_half, s + i, 8);
        __builtin_memcpy(&high_half, s + i + 8, 8);
        if (((low_half | high_half) & 0x8080808080808080ull) != 0) break;
        i += 16;
      }
      continue;
    }
    if (lead < 0xC2) return i;  // continuation byte or overlong pair
    if (lead < 0xE0) {
      if (i + 1 >= n || !continuation(s[i + 1])) return i;
      i += 2;
      continue;
    }
    // The second byte's bounds keep out overlongs (E0, F0), surrogates (ED)
    // and code points above U+10FFFF (F4).
    if (lead < 0xF0) {
      if (i + 2 >= n) return i;
      const uint8_t second = s[i + 1];
      const uint8_t low = lead == 0xE0 ? 0xA0 : 0x80;
      const uint8_t high = lead == 0xED ? 0x9F : 0xBF;
      if (second < low || second > high || !continuation(s[i + 2])) return i;
      i += 3;
      continue;
    }
    if (lead > 0xF4 || i + 3 >= n) return i;
    const uint8_t second = s[i + 1];
    const uint8_t low = lead == 0xF0 ? 0x90 : 0x80;
    const uint8_t high = lead == 0xF4 ? 0x8F : 0xBF;
    if (second < low || second > high || !continuation(s[i + 2]) || !continuation(s[i + 3])) {
      return i;
    }
    i += 4;
  }
  return n;
}

std::string LossyUtf8(std::string_view bytes) {
  if (IsValidUtf8(bytes)) return std::string(bytes);
  size_t valid = WellFormedPrefix(bytes);
  std::string out;
  out.reserve(bytes.size() + 16);
  size_t pos = 0;
  while (true) {
    out.append(bytes.substr(pos, valid));
    pos += valid;
    if (pos == bytes.size()) return out;
    // DecodeUtf8 decides how long the invalid sequence is.
    const DecodedCodePoint bad = DecodeUtf8(bytes, pos);
    AppendUtf8(kReplacementCharacter, &out);
    pos += bad.length;
    valid = WellFormedPrefix(bytes.substr(pos));
  }
}

std::string DescribeUtf8Error(std::string_view bytes) {
  const size_t pos = WellFormedPrefix(bytes);
  const DecodedCodePoint bad = DecodeUtf8(bytes, pos);
  const auto lead = static_cast<uint8_t>(bytes[pos]);
  if (lead >= 0xC2 && lead <= 0xF4 && pos + bad.length == bytes.size()) {
    return "incomplete utf-8 byte sequence from index " + std::to_string(pos);
  }
  return "invalid utf-8 sequence of " + std::to_string(bad.length) + " bytes from index " +
         std::to_string(pos);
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
