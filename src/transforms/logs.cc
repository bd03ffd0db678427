#include "transforms/logs.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <vector>

#include "base/utf8.h"
#include "transforms/lines.h"

namespace kestrune::logs {
namespace {

// \d in the timestamp patterns is the Unicode decimal-digit class (general
// category Nd), as in Unicode-aware regular expressions, not ASCII alone.
// These are the first code points (the zeros) of its blocks of ten, Unicode
// 15.0; Nd always comes in such blocks, in order 0..9, so membership is one
// lookup.
constexpr char32_t kDigitZeros[] = {
    0x30,    0x660,   0x6F0,   0x7C0,   0x966,   0x9E6,   0xA66,   0xAE6,   0xB66,   0xBE6,
    0xC66,   0xCE6,   0xD66,   0xDE6,   0xE50,   0xED0,   0xF20,   0x1040,  0x1090,  0x17E0,
    0x1810,  0x1946,  0x19D0,  0x1A80,  0x1A90,  0x1B50,  0x1BB0,  0x1C40,  0x1C50,  0xA620,
    0xA8D0,  0xA900,  0xA9D0,  0xA9F0,  0xAA50,  0xABF0,  0xFF10,  0x104A0, 0x10D30, 0x11066,
    0x110F0, 0x11136, 0x111D0, 0x112F0, 0x11450, 0x114D0, 0x11650, 0x116C0, 0x11730, 0x118E0,
    0x11950, 0x11C50, 0x11D50, 0x11DA0, 0x11F50, 0x16A60, 0x16AC0, 0x16B50, 0x1D7CE, 0x1D7D8,
    0x1D7E2, 0x1D7EC, 0x1D7F6, 0x1E140, 0x1E2F0, 0x1E4F0, 0x1E950, 0x1FBF0,
};

bool IsDecimalDigit(char32_t c) {
  const char32_t* after = std::upper_bound(std::begin(kDigitZeros), std::end(kDigitZeros), c);
  return after != std::begin(kDigitZeros) && c - after[-1] < 10;
}

// A cursor over one line for the two timestamp patterns. Each method
// consumes what it names and reports whether it was there; the patterns
// need no backtracking (see strip_timestamp), so a failed step ends the
// match.
class Cursor {
 public:
  explicit Cursor(std::string_view line) : line_(line) {}

  size_t position() const { return pos_; }

  // \d: one decimal digit, any script.
  bool Digit() {
    if (pos_ >= line_.size()) return false;
    const char c = line_[pos_];
    if (c >= '0' && c <= '9') {
      ++pos_;
      return true;
    }
    if (static_cast<unsigned char>(c) < 0x80) return false;
    const DecodedCodePoint decoded = DecodeUtf8(line_, pos_);
    if (!decoded.valid || !IsDecimalDigit(decoded.code_point)) return false;
    pos_ += decoded.length;
    return true;
  }

  bool Digits(int count) {
    for (int i = 0; i < count; ++i) {
      if (!Digit()) return false;
    }
    return true;
  }

  bool Byte(char c) {
    if (pos_ >= line_.size() || line_[pos_] != c) return false;
    ++pos_;
    return true;
  }

  bool ByteIn(char low, char high) {
    if (pos_ >= line_.size() || line_[pos_] < low || line_[pos_] > high) return false;
    ++pos_;
    return true;
  }

  // [ \t]+, greedy.
  bool Blanks() {
    const size_t start = pos_;
    while (pos_ < line_.size() && (line_[pos_] == ' ' || line_[pos_] == '\t')) ++pos_;
    return pos_ > start;
  }

  // \d{2}:\d{2}:\d{2}
  bool Time() { return Digits(2) && Byte(':') && Digits(2) && Byte(':') && Digits(2); }

 private:
  std::string_view line_;
  size_t pos_ = 0;
};

// ^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(?:\.\d+)?(?:Z|[+-]\d{2}:\d{2})[ \t]+
// The optional fraction takes every digit after the dot: the next item
// must be "Z", "+" or "-", none of them a digit, so giving digits back
// could never help; a dot with no digit after it fails the same way.
size_t IsoTimestampLength(std::string_view line) {
  Cursor at(line);
  if (!(at.Digits(4) && at.Byte('-') && at.Digits(2) && at.Byte('-') && at.Digits(2) &&
        at.Byte('T') && at.Time())) {
    return 0;
  }
  if (at.Byte('.')) {
    if (!at.Digit()) return 0;
    while (at.Digit()) {
    }
  }
  if (!at.Byte('Z')) {
    if (!(at.Byte('+') || at.Byte('-'))) return 0;
    if (!(at.Digits(2) && at.Byte(':') && at.Digits(2))) return 0;
  }
  return at.Blanks() ? at.position() : 0;
}

// ^[A-Z][a-z]{2}[ \t]+\d{1,2}[ \t]+\d{2}:\d{2}:\d{2}[ \t]+
// Blanks are taken greedily and the day's second digit when present: what
// follows each is never a blank, or never a digit, so no other split of
// the same bytes matches.
size_t SyslogTimestampLength(std::string_view line) {
  Cursor at(line);
  if (!(at.ByteIn('A', 'Z') && at.ByteIn('a', 'z') && at.ByteIn('a', 'z') && at.Blanks() &&
        at.Digit())) {
    return 0;
  }
  at.Digit();
  return at.Blanks() && at.Time() && at.Blanks() ? at.position() : 0;
}

}  // namespace

std::string_view strip_timestamp(std::string_view line) {
  size_t length = IsoTimestampLength(line);
  if (length == 0) length = SyslogTimestampLength(line);
  return line.substr(length);
}

void push_run(std::string_view line, size_t count, std::string* out) {
  if (count >= 3) {
    out->append(line);
    out->append("\n[repeated ");
    out->append(std::to_string(count));
    out->append("x]\n");
    count = 1;
  }
  for (size_t i = 0; i < count; ++i) {
    out->append(line);
    out->push_back('\n');
  }
}

void collapse_adjacent_runs(std::span<const std::string_view> lines, std::string* out) {
  for (size_t start = 0; start < lines.size();) {
    size_t end = start + 1;
    while (end < lines.size() && lines[end] == lines[start]) ++end;
    push_run(lines[start], end - start, out);
    start = end;
  }
}

std::string compact(std::string_view text, bool strip_timestamps) {
  std::string out;
  if (text.empty()) return out;
  std::vector<std::string_view> lines;
  for (size_t pos = 0; pos < text.size();) {
    const std::string_view line = NextLine(text, &pos);
    lines.push_back(strip_timestamps ? strip_timestamp(line) : line);
  }
  out.reserve(text.size());
  collapse_adjacent_runs(lines, &out);
  out.pop_back();  // the line feed after the last written line
  return out;
}

}  // namespace kestrune::logs
