#include "base/utf8.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include <simdjson.h>

#if defined(__x86_64__)
#include <immintrin.h>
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

namespace {

#if defined(__x86_64__)
// For four units whose bytes stand one unit per 32-bit lane, by which of them
// take two bytes or more (bits 0-3) and three (bits 4-7): the byte shuffle
// that packs their bytes together, and how many bytes that makes.
struct Packing {
  alignas(16) uint8_t shuffle[16];
  uint32_t length;
};

constexpr std::array<Packing, 256> MakePackings() {
  std::array<Packing, 256> table{};
  for (uint32_t kinds = 0; kinds < 256; ++kinds) {
    Packing& packing = table[kinds];
    uint32_t at = 0;
    for (uint32_t unit = 0; unit < 4; ++unit) {
      const uint32_t length = 1 + (kinds >> unit & 1) + (kinds >> (unit + 4) & 1);
      for (uint32_t byte = 0; byte < length; ++byte) {
        packing.shuffle[at++] = static_cast<uint8_t>(4 * unit + byte);
      }
    }
    packing.length = at;
    while (at < 16) packing.shuffle[at++] = 0x80;  // zero; written past the end
  }
  return table;
}

constexpr std::array<Packing, 256> kPackings = MakePackings();

// Writes the bytes of the four units in `lanes` as `packing` says (sixteen
// bytes are stored) and returns the end of them.
__attribute__((target("ssse3"))) inline char* Pack(__m128i lanes, const Packing& packing,
                                                   char* out) {
  const __m128i shuffle = _mm_load_si128(reinterpret_cast<const __m128i*>(packing.shuffle));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(lanes, shuffle));
  return out + packing.length;
}

// Converts blocks from the start of in[0, size): sixteen ASCII units at a
// time, or eight units without surrogates (CJK text alternates short runs of
// ASCII and of three-byte characters, which would mispredict unit by unit).
// Stops before the first block holding a surrogate, or fewer than ten units
// from the end, so that the 16-byte stores stay within three bytes per unit.
// Returns the units converted and advances *out past their bytes.
__attribute__((target("ssse3"))) size_t ConvertBlocks(const char16_t* in, size_t size,
                                                      char** out_bytes) {
  char* out = *out_bytes;
  size_t i = 0;
  const __m128i zero = _mm_setzero_si128();
  const __m128i all = _mm_set1_epi16(-1);
  const __m128i low6 = _mm_set1_epi16(0x3F);
  const __m128i mark = _mm_set1_epi16(0x80);
  while (size - i >= 10) {
    const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    if (size - i >= 16) {
      const __m128i more = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 8));
      const __m128i beyond =
          _mm_and_si128(_mm_or_si128(units, more), _mm_set1_epi16(static_cast<short>(0xFF80)));
      if (_mm_movemask_epi8(_mm_cmpeq_epi16(beyond, zero)) == 0xFFFF) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(units, more));
        out += 16;
        i += 16;
        continue;
      }
    }
    const __m128i top = _mm_and_si128(units, _mm_set1_epi16(static_cast<short>(0xF800)));
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(top, _mm_set1_epi16(static_cast<short>(0xD800)))) != 0) {
      break;
    }
    // All ones in the lanes of units of two bytes or more, and of three.
    const auto above = [&](short bound) {
      const __m128i excess = _mm_subs_epu16(units, _mm_set1_epi16(bound));
      return _mm_xor_si128(_mm_cmpeq_epi16(excess, zero), all);
    };
    const __m128i two = above(0x7F);
    const __m128i three = above(0x7FF);
    const __m128i last = _mm_or_si128(_mm_and_si128(units, low6), mark);
    const __m128i middle = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(units, 6), low6), mark);
    const __m128i lead2 = _mm_or_si128(_mm_srli_epi16(units, 6), _mm_set1_epi16(0xC0));
    const __m128i lead3 = _mm_or_si128(_mm_srli_epi16(units, 12), _mm_set1_epi16(0xE0));
    const __m128i first =
        _mm_or_si128(_mm_or_si128(_mm_andnot_si128(two, units),
                                  _mm_and_si128(_mm_andnot_si128(three, two), lead2)),
                     _mm_and_si128(three, lead3));
    const __m128i second =
        _mm_or_si128(_mm_and_si128(three, middle), _mm_andnot_si128(three, last));
    const __m128i first_two = _mm_or_si128(first, _mm_slli_epi16(second, 8));
    const uint32_t kinds = static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(two, three)));
    const Packing& low = kPackings[(kinds & 0xF) | (kinds >> 4 & 0xF0)];
    const Packing& high = kPackings[(kinds >> 4 & 0xF) | (kinds >> 8 & 0xF0)];
    out = Pack(_mm_unpacklo_epi16(first_two, last), low, out);
    out = Pack(_mm_unpackhi_epi16(first_two, last), high, out);
    i += 8;
  }
  *out_bytes = out;
  return i;
}
#endif

// Appends the UTF-8 bytes of the unit at in[*i] (and of its low surrogate
// when it starts a pair) and advances *i past them.
inline char* ConvertUnit(const char16_t* in, size_t n, size_t* i, char* out) {
  const uint32_t unit = in[(*i)++];
  if (unit - 0xD800 >= 0x800) {
    // One, two or three bytes: all three are written and the output
    // advances by the length, without a branch to mispredict.
    const bool two = unit >= 0x80;
    const bool three = unit >= 0x800;
    out[0] = static_cast<char>(three ? 0xE0 | unit >> 12 : two ? 0xC0 | unit >> 6 : unit);
    out[1] = static_cast<char>(0x80 | ((three ? unit >> 6 : unit) & 0x3F));
    out[2] = static_cast<char>(0x80 | (unit & 0x3F));
    return out + 1 + two + three;
  }
  if (unit <= 0xDBFF && *i < n && in[*i] >= 0xDC00 && in[*i] <= 0xDFFF) {
    const uint32_t code_point = 0x10000 + ((unit - 0xD800) << 10) + (in[(*i)++] - 0xDC00);
    return out + EncodeUtf8(code_point, out);
  }
  // An unpaired surrogate.
  return out + EncodeUtf8(kReplacementCharacter, out);
}

}  // namespace

size_t Utf16ToUtf8(std::u16string_view units, char* out) {
  const char16_t* in = units.data();
  const size_t n = units.size();
  char* const start = out;
  size_t i = 0;
#if defined(__x86_64__)
  static const bool has_ssse3 = __builtin_cpu_supports("ssse3");
#endif
  while (i < n) {
#if defined(__x86_64__)
    if (has_ssse3 && n - i >= 10) {
      i += ConvertBlocks(in + i, n - i, &out);
      if (i == n) break;
    }
#endif
    // The next eight units hold a surrogate, or the text ends within ten:
    // they go one at a time (text full of emoji would otherwise retry the
    // blocks at every unit).
    const size_t block_end = std::min(n, i + 8);
    while (i < block_end) out = ConvertUnit(in, n, &i, out);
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

size_t EncodeUtf8(char32_t cp, char* out) {
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (cp >> 18));
  out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

void AppendUtf8(char32_t cp, std::string* out) {
  char bytes[4];
  out->append(bytes, EncodeUtf8(cp, bytes));
}

}  // namespace kestrune
