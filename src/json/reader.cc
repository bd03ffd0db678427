// A recursive-descent reader that builds json::Value directly, in one pass
// that also enforces every rule of the header (repeated keys, lone
// surrogates, number kinds, "-0", error codes and offsets). bench/json
// compares it with simdjson and RapidJSON feeding json::Value: simdjson
// parses faster, but it reads "-0" as the integer 0 with no way back to the
// text, rejects integers beyond 64 bits, cannot tell 1e999 from a syntax
// error and reports no offsets, so it would need this reader anyway.
#include "json/reader.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/utf8.h"
#include "json/key_index.h"
#include "json/pointer.h"

namespace kestrune::json {
namespace {

// Objects up to this many members find repeated keys by a linear scan;
// larger ones switch to a hash index so that many keys stay linear overall.
constexpr size_t kLinearKeyLimit = 8;

// The bytes that escaped strings are copied by at a time.
constexpr ptrdiff_t kCopyBlock = 16;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Marks, in the high bit of each byte, the bytes of `word` that end a plain
// run inside a string: a quotation mark, a reverse solidus, a control
// character, and unless kMultibyteIsPlain a non-ASCII byte. The lowest mark
// is always exact (the borrows that make false marks only travel upwards),
// so on little-endian machines it locates the first such byte without a
// byte loop.
template <bool kMultibyteIsPlain>
uint64_t RunStops(uint64_t word) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  const uint64_t quote = word ^ (kOnes * '"');
  const uint64_t backslash = word ^ (kOnes * '\\');
  const uint64_t has_quote = (quote - kOnes) & ~quote;
  const uint64_t has_backslash = (backslash - kOnes) & ~backslash;
  const uint64_t has_control = (word - kOnes * 0x20) & ~word;
  return (has_quote | has_backslash | has_control | (kMultibyteIsPlain ? 0 : word)) & kHigh;
}

template <bool kMultibyteIsPlain>
bool EndsRun(unsigned char c) {
  return c == '"' || c == '\\' || c < 0x20 || (!kMultibyteIsPlain && c >= 0x80);
}

#if defined(__SSE2__)
// Bit i is set when byte i of `block` ends a plain run, as RunStops marks
// them.
template <bool kMultibyteIsPlain>
unsigned StopMask(__m128i block) {
  // The signed compare below 0x20 takes the control characters and every
  // byte from 0x80 up at once; the masked one the controls alone.
  const __m128i controls =
      kMultibyteIsPlain
          ? _mm_cmpeq_epi8(_mm_and_si128(block, _mm_set1_epi8(static_cast<char>(0xe0))),
                           _mm_setzero_si128())
          : _mm_cmplt_epi8(block, _mm_set1_epi8(0x20));
  const __m128i stops = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8('"')),
                                                  _mm_cmpeq_epi8(block, _mm_set1_epi8('\\'))),
                                     controls);
  return static_cast<unsigned>(_mm_movemask_epi8(stops));
}
#endif

// The length of the well-formed UTF-8 sequence of two to four bytes at
// `p`, or 0 when it is not one (overlongs, surrogates and values past
// U+10FFFF included). Inline because strings in many scripts are mostly
// such sequences.
inline size_t Utf8SequenceLength(const char* p, const char* end) {
  const auto* s = reinterpret_cast<const unsigned char*>(p);
  const size_t available = static_cast<size_t>(end - p);
  const unsigned char lead = s[0];
  auto continuation = [](unsigned char b) { return (b & 0xC0) == 0x80; };
  if (lead >= 0xC2 && lead <= 0xDF) {
    return available >= 2 && continuation(s[1]) ? 2 : 0;
  }
  if (lead >= 0xE0 && lead <= 0xEF) {
    if (available < 3 || !continuation(s[1]) || !continuation(s[2])) return 0;
    if (lead == 0xE0 && s[1] < 0xA0) return 0;  // overlong
    if (lead == 0xED && s[1] > 0x9F) return 0;  // surrogate
    return 3;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    if (available < 4 || !continuation(s[1]) || !continuation(s[2]) || !continuation(s[3])) {
      return 0;
    }
    if (lead == 0xF0 && s[1] < 0x90) return 0;  // overlong
    if (lead == 0xF4 && s[1] > 0x8F) return 0;  // past U+10FFFF
    return 4;
  }
  return 0;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

class Parser {
 public:
  Parser(std::string_view text, const ReadOptions& options)
      : begin_(text.data()),
        p_(text.data()),
        end_(text.data() + text.size()),
        max_nesting_(std::min(options.max_nesting, kNestingCeiling)),
        duplicate_keys_(options.duplicate_keys),
        repeated_keys_(options.repeated_keys),
        repeated_key_tokens_(options.repeated_key_tokens),
        repeated_key_token_bytes_(options.repeated_key_token_bytes),
        valid_utf8_(IsValidUtf8(text)) {}

  Result<Value, ReadError> Run() {
    Value value;
    SkipWhitespace();
    if (!ParseValue(&value)) return error_;
    SkipWhitespace();
    if (p_ != end_) return ReadError{ReadErrorCode::kTrailingData, Offset()};
    return value;
  }

 private:
  size_t Offset() const { return static_cast<size_t>(p_ - begin_); }

  bool Fail(ReadErrorCode code, const char* at) {
    error_ = ReadError{code, static_cast<size_t>(at - begin_)};
    return false;
  }

  // A character that cannot start or continue the grammar at `p_`: invalid
  // UTF-8 is reported as such, anything else as a syntax error.
  bool FailUnexpected() {
    if (p_ != end_ && static_cast<unsigned char>(*p_) >= 0x80 &&
        !DecodeUtf8(std::string_view(p_, static_cast<size_t>(end_ - p_)), 0).valid) {
      return Fail(ReadErrorCode::kInvalidUtf8, p_);
    }
    return Fail(ReadErrorCode::kSyntax, p_);
  }

  void SkipWhitespace() {
    if (p_ != end_ && static_cast<unsigned char>(*p_) > ' ') return;  // the usual case
    // Indented documents put runs of spaces after every newline.
    constexpr uint64_t kEightSpaces = 0x2020202020202020ull;
    const char* p = p_;
    while (p != end_) {
      const char c = *p;
      if (c == ' ') {
        ++p;
        uint64_t word;
        while (end_ - p >= 8 && (std::memcpy(&word, p, 8), word == kEightSpaces)) p += 8;
      } else if (c == '\n' || c == '\r' || c == '\t') {
        ++p;
      } else {
        break;
      }
    }
    p_ = p;
  }

  bool Consume(char c) {
    SkipWhitespace();
    if (p_ == end_ || *p_ != c) return false;
    ++p_;
    return true;
  }

  bool ParseValue(Value* out) {
    if (p_ == end_) return Fail(ReadErrorCode::kSyntax, p_);
    switch (*p_) {
      case '{': return ParseObject(out);
      case '[': return ParseArray(out);
      case '"': {
        ++p_;
        *out = Value(std::string());
        return ParseString(&out->as_string());
      }
      case 't': return ParseLiteral("true", Value(true), out);
      case 'f': return ParseLiteral("false", Value(false), out);
      case 'n': return ParseLiteral("null", Value(), out);
      default:
        if (*p_ == '-' || IsDigit(*p_)) return ParseNumber(out);
        return FailUnexpected();
    }
  }

  bool ParseLiteral(std::string_view word, Value value, Value* out) {
    if (static_cast<size_t>(end_ - p_) < word.size() ||
        std::memcmp(p_, word.data(), word.size()) != 0) {
      return Fail(ReadErrorCode::kSyntax, p_);
    }
    p_ += word.size();
    *out = std::move(value);
    return true;
  }

  bool Enter() {
    ++nesting_;
    if (nesting_ >= max_nesting_) return Fail(ReadErrorCode::kTooDeep, p_);
    ++p_;
    return true;
  }

  // Containers are built in a scratch vector kept per nesting level and
  // reused across the read, then moved into one exactly sized vector: this
  // avoids the repeated growth of every container as it is read.
  // Scratch vectors are found by index each time because reading a nested
  // container may grow the list of levels.
  template <typename Vector>
  Vector& Scratch(std::vector<Vector>& levels) {
    if (levels.size() <= nesting_) levels.resize(nesting_ + 1);
    return levels[nesting_];
  }

  template <typename Vector>
  static Vector TakeExact(Vector& scratch) {
    Vector exact(std::make_move_iterator(scratch.begin()), std::make_move_iterator(scratch.end()));
    scratch.clear();
    return exact;
  }

  void MarkLevel(bool is_object) {
    if (level_is_object_.size() <= nesting_) {
      level_is_object_.resize(nesting_ + 1);
      level_member_.resize(nesting_ + 1, KeyIndex::npos);
    }
    level_is_object_[nesting_] = is_object;
    level_member_[nesting_] = KeyIndex::npos;
  }

  // The pointer to member `member` of the object at `level`, through the
  // elements and members being read at every level above it, shortened as
  // ReadOptions says.
  std::string PointerTo(uint32_t level, size_t member) const {
    std::string pointer;
    uint32_t tokens = 0;
    auto append_key = [&](const std::string& key) {
      std::string_view token = key;
      if (token.size() > repeated_key_token_bytes_) {
        size_t cut = repeated_key_token_bytes_;
        while (cut > 0 && (static_cast<uint8_t>(token[cut]) & 0xC0) == 0x80) --cut;
        token = token.substr(0, cut);
      }
      AppendPointerToken(token, &pointer);
    };
    for (uint32_t above = 1; above < level && tokens < repeated_key_tokens_; ++above, ++tokens) {
      if (!level_is_object_[above]) {
        pointer += '/';
        pointer += std::to_string(array_scratch_[above].size() - 1);
      } else {
        const Object& members = object_scratch_[above];
        const size_t index =
            level_member_[above] == KeyIndex::npos ? members.size() - 1 : level_member_[above];
        append_key(members[index].key);
      }
    }
    if (tokens < repeated_key_tokens_) append_key(object_scratch_[level][member].key);
    return pointer;
  }

  bool ParseArray(Value* out) {
    if (!Enter()) return false;
    const uint32_t level = nesting_;
    Scratch(array_scratch_).clear();
    if (repeated_keys_ != nullptr) MarkLevel(false);
    SkipWhitespace();
    if (p_ != end_ && *p_ == ']') {
      ++p_;
      --nesting_;
      *out = Value(Array());
      return true;
    }
    while (true) {
      SkipWhitespace();
      array_scratch_[level].emplace_back();
      if (!ParseValue(&array_scratch_[level].back())) return false;
      SkipWhitespace();
      if (p_ == end_) return Fail(ReadErrorCode::kSyntax, p_);
      if (*p_ == ',') {
        ++p_;
        continue;
      }
      if (*p_ == ']') {
        ++p_;
        --nesting_;
        *out = Value(TakeExact(array_scratch_[level]));
        return true;
      }
      return FailUnexpected();
    }
  }

  // Index of an earlier member with the key of `object.back()`, or npos.
  size_t FindEarlierKey(const Object& object, KeyIndex& index) {
    const size_t last = object.size() - 1;
    if (object.size() <= kLinearKeyLimit) {
      const std::string& key = object.back().key;
      for (size_t i = 0; i < last; ++i) {
        if (object[i].key == key) return i;
      }
      return KeyIndex::npos;
    }
    if (index.empty()) {
      // The earlier members are already known to be distinct.
      for (size_t i = 0; i < last; ++i) index.Insert(object, i);
    }
    return index.Insert(object, last);
  }

  bool ParseObject(Value* out) {
    if (!Enter()) return false;
    const uint32_t level = nesting_;
    Scratch(object_scratch_).clear();
    if (repeated_keys_ != nullptr) MarkLevel(true);
    KeyIndex index;
    SkipWhitespace();
    if (p_ != end_ && *p_ == '}') {
      ++p_;
      --nesting_;
      *out = Value(Object());
      return true;
    }
    while (true) {
      SkipWhitespace();
      if (p_ == end_ || *p_ != '"') return FailUnexpected();
      const char* key_start = p_;
      ++p_;
      Object& members = object_scratch_[level];
      members.emplace_back();
      if (!ParseString(&members.back().key)) return false;
      const size_t earlier = FindEarlierKey(members, index);
      if (!Consume(':')) return FailUnexpected();
      SkipWhitespace();
      if (earlier == KeyIndex::npos) {
        if (!ParseValue(&members.back().value)) return false;
      } else if (duplicate_keys_ == DuplicateKeys::kReject) {
        return Fail(ReadErrorCode::kDuplicateKey, key_start);
      } else {
        members.pop_back();
        if (repeated_keys_ != nullptr) {
          repeated_keys_->push_back(PointerTo(level, earlier));
          level_member_[level] = earlier;
        }
        if (!ParseValue(&object_scratch_[level][earlier].value)) return false;
        if (repeated_keys_ != nullptr) level_member_[level] = KeyIndex::npos;
      }
      SkipWhitespace();
      if (p_ == end_) return Fail(ReadErrorCode::kSyntax, p_);
      if (*p_ == ',') {
        ++p_;
        continue;
      }
      if (*p_ == '}') {
        ++p_;
        --nesting_;
        *out = Value(TakeExact(object_scratch_[level]));
        return true;
      }
      return FailUnexpected();
    }
  }

  // Reads four hexadecimal digits at `p_`.
  bool ParseHex4(uint32_t* unit) {
    if (end_ - p_ < 4) return Fail(ReadErrorCode::kSyntax, p_);
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      const int digit = HexValue(p_[i]);
      if (digit < 0) return Fail(ReadErrorCode::kSyntax, p_ + i);
      value = (value << 4) | static_cast<uint32_t>(digit);
    }
    p_ += 4;
    *unit = value;
    return true;
  }

  // `p_` is just past "\u". Writes the character to `out`, which has room
  // for four bytes, and sets *length to its length; the escape is never
  // shorter than the character.
  bool ParseUnicodeEscape(char* out, size_t* length) {
    const char* start = p_ - 2;
    uint32_t unit = 0;
    if (!ParseHex4(&unit)) return false;
    if (unit >= 0xDC00 && unit <= 0xDFFF) return Fail(ReadErrorCode::kSyntax, start);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') {
        return Fail(ReadErrorCode::kSyntax, start);
      }
      p_ += 2;
      uint32_t low = 0;
      if (!ParseHex4(&low)) return false;
      if (low < 0xDC00 || low > 0xDFFF) return Fail(ReadErrorCode::kSyntax, start);
      unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    }
    *length = EncodeUtf8(static_cast<char32_t>(unit), out);
    return true;
  }

  // Skips the bytes at `p_` that a string holds as they are, sixteen or
  // eight at a time: strings are most of the text of a typical document.
  // In a text known to be valid UTF-8 that includes every non-ASCII byte;
  // otherwise those stop the run, to be checked.
  void SkipPlainRun() {
    if (valid_utf8_) {
      SkipPlainRun<true>();
    } else {
      SkipPlainRun<false>();
    }
  }

  template <bool kMultibyteIsPlain>
  void SkipPlainRun() {
    const char* p = p_;
#if defined(__SSE2__)
    while (end_ - p >= 16) {
      const auto mask = StopMask<kMultibyteIsPlain>(
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
      if (mask != 0) {
        p_ = p + std::countr_zero(mask);
        return;
      }
      p += 16;
    }
#endif
    while (end_ - p >= 8) {
      uint64_t word;
      std::memcpy(&word, p, 8);
      const uint64_t stops = RunStops<kMultibyteIsPlain>(word);
      if (stops != 0) {
        if constexpr (std::endian::native == std::endian::little) {
          p_ = p + (std::countr_zero(stops) >> 3);
          return;
        }
        break;
      }
      p += 8;
    }
    while (p != end_ && !EndsRun<kMultibyteIsPlain>(static_cast<unsigned char>(*p))) ++p;
    p_ = p;
  }

  // Steps over the well-formed UTF-8 sequences of two or more bytes that
  // follow each other from `p_`. In many scripts a string is mostly such
  // sequences, and going back to the run scan after each costs more than it
  // finds.
  bool SkipMultibyte() {
    do {
      const auto length = Utf8SequenceLength(p_, end_);
      if (length == 0) return Fail(ReadErrorCode::kInvalidUtf8, p_);
      p_ += length;
    } while (p_ != end_ && static_cast<unsigned char>(*p_) >= 0x80);
    return true;
  }

  // The quotation mark that ends the string whose first reverse solidus is
  // at `from` (end_ when there is none): the first one not escaped by an
  // odd run of reverse solidi. Each solidus is counted for one mark only,
  // so the search is linear.
  const char* ClosingQuote(const char* from) const {
    for (const char* p = from;;) {
      const void* found = std::memchr(p, '"', static_cast<size_t>(end_ - p));
      if (found == nullptr) return end_;
      const char* quote = static_cast<const char*>(found);
      size_t solidi = 0;
      for (const char* b = quote; b != from && b[-1] == '\\'; --b) ++solidi;
      if (solidi % 2 == 0) return quote;
      p = quote + 1;
    }
  }

  // `p_` is just past the opening quotation mark. Most strings have no
  // escapes: they are scanned in place and copied once.
  bool ParseString(std::string* out) {
    const char* start = p_;
    while (true) {
      SkipPlainRun();
      if (p_ == end_) return Fail(ReadErrorCode::kSyntax, p_);
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        out->assign(start, static_cast<size_t>(p_ - start));
        ++p_;
        return true;
      }
      if (c >= 0x80) {
        if (!SkipMultibyte()) return false;
        continue;
      }
      if (c < 0x20) return Fail(ReadErrorCode::kSyntax, p_);
      out->assign(start, static_cast<size_t>(p_ - start));
      const char* closing = ClosingQuote(p_);
      return valid_utf8_ ? ParseEscapedRest<true>(closing, out)
                         : ParseEscapedRest<false>(closing, out);
    }
  }

  // The rest of a string from its first reverse solidus at `p_`, appended
  // unescaped to `out`; `closing` is ClosingQuote's answer. Unescaping never
  // lengthens the text, so `out` is sized once for all of it and a block
  // more, and plain runs are copied a block at a time, past their ends;
  // the length is set at the end. Strings of code and JSON have an escape
  // every few dozen bytes, and a copy call per run cost more than the scan.
  template <bool kMultibyteIsPlain>
  bool ParseEscapedRest(const char* closing, std::string* out) {
    size_t length = out->size();
    out->resize(length + static_cast<size_t>(closing - p_) + kCopyBlock);
    char* const buffer = out->data();
    while (true) {
      CopyPlainRun<kMultibyteIsPlain>(closing, buffer, &length);
      if (p_ == end_) return Fail(ReadErrorCode::kSyntax, p_);
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        out->resize(length);
        return true;
      }
      if (c >= 0x80) {
        const char* sequence = p_;
        if (!SkipMultibyte()) return false;
        std::memcpy(buffer + length, sequence, static_cast<size_t>(p_ - sequence));
        length += static_cast<size_t>(p_ - sequence);
        continue;
      }
      if (c < 0x20) return Fail(ReadErrorCode::kSyntax, p_);
      // A reverse solidus.
      if (end_ - p_ < 2) return Fail(ReadErrorCode::kSyntax, p_);
      const char escape = p_[1];
      p_ += 2;
      char unescaped;
      switch (escape) {
        case '"': unescaped = '"'; break;
        case '\\': unescaped = '\\'; break;
        case '/': unescaped = '/'; break;
        case 'b': unescaped = '\b'; break;
        case 'f': unescaped = '\f'; break;
        case 'n': unescaped = '\n'; break;
        case 'r': unescaped = '\r'; break;
        case 't': unescaped = '\t'; break;
        case 'u': {
          size_t written = 0;
          if (!ParseUnicodeEscape(buffer + length, &written)) return false;
          length += written;
          continue;
        }
        default:
          return Fail(ReadErrorCode::kSyntax, p_ - 2);
      }
      buffer[length++] = unescaped;
    }
  }

  // Copies the plain run at `p_` to buffer[*length, ...) and moves both
  // past it. Whole blocks are stored before their stops are looked at, so
  // up to a block past the run is overwritten; the run never passes
  // `closing`, and the buffer has a block of room beyond it.
  template <bool kMultibyteIsPlain>
  void CopyPlainRun(const char* closing, char* buffer, size_t* length) {
    const char* from = p_;
    char* to = buffer + *length;
#if defined(__SSE2__)
    while (closing - from >= kCopyBlock) {
      const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to), block);
      const unsigned mask = StopMask<kMultibyteIsPlain>(block);
      if (mask != 0) {
        const int run = std::countr_zero(mask);
        p_ = from + run;
        *length = static_cast<size_t>(to + run - buffer);
        return;
      }
      from += kCopyBlock;
      to += kCopyBlock;
    }
#endif
    while (from != end_ && !EndsRun<kMultibyteIsPlain>(static_cast<unsigned char>(*from))) {
      *to++ = *from++;
    }
    p_ = from;
    *length = static_cast<size_t>(to - buffer);
  }

  bool ParseNumber(Value* out) {
    const char* start = p_;
    const bool negative = *p_ == '-';
    if (negative) ++p_;
    if (p_ == end_ || !IsDigit(*p_)) return Fail(ReadErrorCode::kSyntax, p_);

    uint64_t magnitude = 0;
    bool overflow = false;
    const char* integer_start = p_;
    if (*p_ == '0') {
      ++p_;
      if (p_ != end_ && IsDigit(*p_)) return Fail(ReadErrorCode::kSyntax, p_);
    } else {
      // Nineteen digits always fit in 64 bits; only a twentieth can
      // overflow, and any more always do.
      int digits = 0;
      while (p_ != end_ && IsDigit(*p_)) {
        const auto digit = static_cast<uint64_t>(*p_ - '0');
        if (digits <= 20) ++digits;  // counts no further, however long the number
        if (digits >= 20 &&
            (digits > 20 || magnitude > (std::numeric_limits<uint64_t>::max() - digit) / 10)) {
          overflow = true;
        }
        magnitude = magnitude * 10 + digit;
        ++p_;
      }
    }
    const char* integer_end = p_;

    bool integral = true;
    if (p_ != end_ && *p_ == '.') {
      integral = false;
      ++p_;
      if (p_ == end_ || !IsDigit(*p_)) return Fail(ReadErrorCode::kSyntax, p_);
      while (p_ != end_ && IsDigit(*p_)) ++p_;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      integral = false;
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_ || !IsDigit(*p_)) return Fail(ReadErrorCode::kSyntax, p_);
      while (p_ != end_ && IsDigit(*p_)) ++p_;
    }

    if (integral && !overflow) {
      if (!negative) {
        *out = Value(magnitude);
        return true;
      }
      constexpr uint64_t kMinMagnitude = uint64_t{1} << 63;
      if (magnitude == 0) {
        *out = Value(-0.0);
        return true;
      }
      if (magnitude <= kMinMagnitude) {
        // Written as -(m - 1) - 1 so that -2^63 never overflows.
        *out = Value(-static_cast<int64_t>(magnitude - 1) - 1);
        return true;
      }
    }

    double number = 0;
    const auto result = std::from_chars(start, p_, number);
    if (result.ec == std::errc::result_out_of_range) {
      if (Overflows(integer_start, integer_end)) return Fail(ReadErrorCode::kNonFinite, start);
      number = negative ? -0.0 : 0.0;  // underflow rounds to zero
    } else if (result.ec != std::errc() || result.ptr != p_) {
      return Fail(ReadErrorCode::kSyntax, start);
    }
    if (!std::isfinite(number)) return Fail(ReadErrorCode::kNonFinite, start);
    *out = Value(number);
    return true;
  }

  // For a number already known to be out of the double range, whether it is
  // too large (rather than too small): the power of ten of its leading
  // significant digit is non-negative. `p_` is the end of the number.
  bool Overflows(const char* integer_start, const char* integer_end) const {
    int64_t leading_power = 0;
    if (*integer_start != '0') {
      leading_power = integer_end - integer_start - 1;
    } else {
      // "0.000ddd": the power is minus the position of the first non-zero
      // fraction digit.
      const char* q = integer_end;
      if (q != p_ && *q == '.') {
        ++q;
        leading_power = -1;
        while (q != p_ && *q == '0') {
          --leading_power;
          ++q;
        }
      }
    }
    const char* e = std::find_if(integer_end, p_, [](char c) { return c == 'e' || c == 'E'; });
    int64_t exponent = 0;
    if (e != p_) {
      ++e;
      bool negative_exponent = false;
      if (*e == '+' || *e == '-') negative_exponent = *e++ == '-';
      // Saturate: the text size bounds the leading power, so 10^12 is far
      // beyond anything that could change the sign of the sum.
      constexpr int64_t kSaturation = 1'000'000'000'000;
      for (; e != p_; ++e) {
        exponent = std::min(kSaturation, exponent * 10 + (*e - '0'));
      }
      if (negative_exponent) exponent = -exponent;
    }
    return leading_power + exponent >= 0;
  }

  const char* const begin_;
  const char* p_;
  const char* const end_;
  const uint32_t max_nesting_;
  const DuplicateKeys duplicate_keys_;
  std::vector<std::string>* const repeated_keys_;
  const uint32_t repeated_key_tokens_;
  const uint32_t repeated_key_token_bytes_;
  // Checked once, vectorised; then strings take their multi-byte runs as
  // plain bytes, and only invalid texts are checked sequence by sequence to
  // find where they break.
  const bool valid_utf8_;
  uint32_t nesting_ = 0;
  // Per nesting level: whether it is an object, and which member's value is
  // being read there when it is not the last one (a repeated key's). Only
  // needed to name repeated keys.
  std::vector<bool> level_is_object_;
  std::vector<size_t> level_member_;
  std::vector<Array> array_scratch_;
  std::vector<Object> object_scratch_;
  ReadError error_;
};

}  // namespace

Result<Value, ReadError> Read(std::string_view text, const ReadOptions& options) {
  return Parser(text, options).Run();
}

std::string DescribeReadError(const ReadError& error) {
  std::string text;
  switch (error.code) {
    case ReadErrorCode::kSyntax: text = "syntax error"; break;
    case ReadErrorCode::kInvalidUtf8: text = "invalid UTF-8"; break;
    case ReadErrorCode::kDuplicateKey: text = "duplicate JSON key"; break;
    case ReadErrorCode::kNonFinite: text = "nonfinite number"; break;
    case ReadErrorCode::kTooDeep: text = "nesting too deep"; break;
    case ReadErrorCode::kTrailingData: text = "trailing characters"; break;
  }
  text += " at byte ";
  text += std::to_string(error.offset);
  return text;
}

}  // namespace kestrune::json
