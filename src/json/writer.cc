#include "json/writer.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace kestrune::json {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// Non-zero for the bytes a string literal cannot hold raw: the quotation
// mark, the reverse solidus and the control characters.
constexpr auto kNeedsEscape = [] {
  struct Table {
    bool escape[256] = {};
  } table;
  for (int c = 0; c < 0x20; ++c) table.escape[c] = true;
  table.escape[static_cast<unsigned char>('"')] = true;
  table.escape[static_cast<unsigned char>('\\')] = true;
  return table;
}();

// Collects output in a fixed buffer and hands it on in large pieces: most
// writes are a byte or a few, and std::string's own push_back and append
// cost a call and a capacity check each. A sink either appends its pieces
// to a string or keeps them for Join, which builds a new string of the exact
// size once: growing a fresh string by doubling copies it over and over and
// touches new pages each time (measured: about 60% slower on 2 MiB).
class Sink {
 public:
  explicit Sink(std::string* out) : out_(out) {}
  Sink() = default;
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  void Put(char c) {
    if (used_ == kSize) Flush();
    buffer_[used_++] = c;
  }

  void Put(const char* bytes, size_t size) {
    while (size > kSize - used_) {
      const size_t part = kSize - used_;
      std::memcpy(buffer_ + used_, bytes, part);
      used_ = kSize;
      Flush();
      bytes += part;
      size -= part;
    }
    std::memcpy(buffer_ + used_, bytes, size);
    used_ += size;
  }

  void Put(std::string_view text) { Put(text.data(), text.size()); }

  void PutSpaces(size_t count) {
    while (count > 0) {
      if (used_ == kSize) Flush();
      const size_t run = std::min(count, kSize - used_);
      std::memset(buffer_ + used_, ' ', run);
      used_ += run;
      count -= run;
    }
  }

  // For a sink made with a string: appends what is still buffered. Called
  // by hand, not by the destructor, which may run while a failed
  // allocation unwinds and must not allocate again.
  void Finish() { Flush(); }

  // For a sink made without a string: everything put, as one string.
  std::string Join() {
    if (pieces_.empty()) return std::string(buffer_, used_);
    size_t total = used_;
    for (const std::string& piece : pieces_) total += piece.size();
    std::string joined;
    joined.reserve(total);
    for (const std::string& piece : pieces_) joined += piece;
    joined.append(buffer_, used_);
    return joined;
  }

 private:
  static constexpr size_t kSize = 16 * 1024;

  void Flush() {
    if (out_ != nullptr) {
      out_->append(buffer_, used_);
    } else {
      pieces_.emplace_back(buffer_, used_);
    }
    used_ = 0;
  }

  std::string* const out_ = nullptr;
  std::vector<std::string> pieces_;
  size_t used_ = 0;
  char buffer_[kSize];
};

// The first byte at or after `p` that must be escaped, or `end`. Eight
// bytes at a time: the high bit of each byte of the mask marks a quotation
// mark, a reverse solidus or a control character, and the lowest mark is
// exact (false marks only arise above a true one).
const char* SkipRaw(const char* p, const char* end) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  if constexpr (std::endian::native == std::endian::little) {
    while (end - p >= 8) {
      uint64_t word;
      std::memcpy(&word, p, 8);
      const uint64_t quote = word ^ (kOnes * '"');
      const uint64_t backslash = word ^ (kOnes * '\\');
      const uint64_t marks = (((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash) |
                              ((word - kOnes * 0x20) & ~word)) &
                             kHigh;
      if (marks != 0) return p + (std::countr_zero(marks) >> 3);
      p += 8;
    }
  }
  while (p != end && !kNeedsEscape.escape[static_cast<unsigned char>(*p)]) ++p;
  return p;
}

void PutEscape(unsigned char c, Sink& out) {
  switch (c) {
    case '"': out.Put("\\\""); return;
    case '\\': out.Put("\\\\"); return;
    case '\b': out.Put("\\b"); return;
    case '\f': out.Put("\\f"); return;
    case '\n': out.Put("\\n"); return;
    case '\r': out.Put("\\r"); return;
    case '\t': out.Put("\\t"); return;
    default: {
      const char escape[6] = {'\\', 'u', '0', '0', kHexDigits[c >> 4], kHexDigits[c & 0xF]};
      out.Put(escape, sizeof escape);
    }
  }
}

void PutQuoted(std::string_view text, Sink& out) {
  out.Put('"');
  const char* run = text.data();
  const char* const end = text.data() + text.size();
  while (true) {
    const char* p = SkipRaw(run, end);
    out.Put(run, static_cast<size_t>(p - run));
    if (p == end) break;
    PutEscape(static_cast<unsigned char>(*p), out);
    run = p + 1;
  }
  out.Put('"');
}

template <typename Integer>
void PutInteger(Integer number, Sink& out) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
  out.Put(buffer, static_cast<size_t>(result.ptr - buffer));
}

// Writes a finite, non-zero `number` from its shortest round-trip digits,
// laid out again: plain decimals for exponents -5..15, a bare exponent
// otherwise. Returns the length written to `text` (at most 32 bytes).
size_t FormatFloat(double number, char* text) {
  char scientific[32];
  const auto result = std::to_chars(scientific, scientific + sizeof scientific, number,
                                    std::chars_format::scientific);
  const char* p = scientific;
  const char* const end = result.ptr;
  char* out = text;
  if (*p == '-') {
    *out++ = '-';
    ++p;
  }
  char digits[20];
  size_t count = 0;
  while (p != end && *p != 'e') {
    if (*p != '.') digits[count++] = *p;
    ++p;
  }
  int exponent = 0;
  std::from_chars(p + (p[1] == '+' ? 2 : 1), end, exponent);

  auto put = [&out](const char* bytes, size_t size) {
    std::memcpy(out, bytes, size);
    out += size;
  };
  auto fill = [&out](size_t size) {
    std::memset(out, '0', size);
    out += size;
  };
  if (exponent >= 0 && exponent <= 15) {
    const size_t integral = static_cast<size_t>(exponent) + 1;
    if (count <= integral) {
      put(digits, count);
      fill(integral - count);
      put(".0", 2);
    } else {
      put(digits, integral);
      *out++ = '.';
      put(digits + integral, count - integral);
    }
  } else if (exponent >= -5 && exponent < 0) {
    put("0.", 2);
    fill(static_cast<size_t>(-exponent - 1));
    put(digits, count);
  } else {
    *out++ = digits[0];
    if (count > 1) {
      *out++ = '.';
      put(digits + 1, count - 1);
    }
    *out++ = 'e';
    out = std::to_chars(out, out + 8, exponent).ptr;
  }
  return static_cast<size_t>(out - text);
}

void PutFloat(double number, Sink& out) {
  if (!std::isfinite(number)) {
    out.Put("null");
  } else if (number == 0) {
    out.Put(std::signbit(number) ? "-0.0" : "0.0");
  } else {
    char text[40];
    out.Put(text, FormatFloat(number, text));
  }
}

void PutScalar(const Value& value, Sink& out) {
  switch (value.type()) {
    case Type::kNull: out.Put("null"); return;
    case Type::kBool: out.Put(value.as_bool() ? std::string_view("true") : "false"); return;
    case Type::kUnsigned: PutInteger(value.as_unsigned(), out); return;
    case Type::kSigned: PutInteger(value.as_signed(), out); return;
    case Type::kFloat: PutFloat(value.as_float(), out); return;
    case Type::kString: PutQuoted(value.as_string(), out); return;
    case Type::kArray:
    case Type::kObject: return;  // containers are written by the callers
  }
}

void PutCompact(const Value& value, Sink& out) {
  if (value.is_array()) {
    out.Put('[');
    bool first = true;
    for (const Value& element : value.as_array()) {
      if (!first) out.Put(',');
      first = false;
      PutCompact(element, out);
    }
    out.Put(']');
  } else if (value.is_object()) {
    out.Put('{');
    bool first = true;
    for (const Member& member : value.as_object()) {
      if (!first) out.Put(',');
      first = false;
      PutQuoted(member.key, out);
      out.Put(':');
      PutCompact(member.value, out);
    }
    out.Put('}');
  } else {
    PutScalar(value, out);
  }
}

void PutNewline(size_t depth, Sink& out) {
  out.Put('\n');
  out.PutSpaces(depth * 2);
}

void PutPretty(const Value& value, size_t depth, Sink& out) {
  if (value.is_array() && !value.as_array().empty()) {
    out.Put('[');
    bool first = true;
    for (const Value& element : value.as_array()) {
      if (!first) out.Put(',');
      first = false;
      PutNewline(depth + 1, out);
      PutPretty(element, depth + 1, out);
    }
    PutNewline(depth, out);
    out.Put(']');
  } else if (value.is_object() && !value.as_object().empty()) {
    out.Put('{');
    bool first = true;
    for (const Member& member : value.as_object()) {
      if (!first) out.Put(',');
      first = false;
      PutNewline(depth + 1, out);
      PutQuoted(member.key, out);
      out.Put(": ");
      PutPretty(member.value, depth + 1, out);
    }
    PutNewline(depth, out);
    out.Put('}');
  } else if (value.is_array()) {
    out.Put("[]");
  } else if (value.is_object()) {
    out.Put("{}");
  } else {
    PutScalar(value, out);
  }
}

}  // namespace

void AppendQuoted(std::string_view text, std::string* out) {
  Sink sink(out);
  PutQuoted(text, sink);
  sink.Finish();
}

void AppendFloat(double number, std::string* out) {
  Sink sink(out);
  PutFloat(number, sink);
  sink.Finish();
}

void AppendCompact(const Value& value, std::string* out) {
  Sink sink(out);
  PutCompact(value, sink);
  sink.Finish();
}

std::string ToCompact(const Value& value) {
  Sink sink;
  PutCompact(value, sink);
  return sink.Join();
}

std::string ToPretty(const Value& value) {
  Sink sink;
  PutPretty(value, 0, sink);
  return sink.Join();
}

}  // namespace kestrune::json
