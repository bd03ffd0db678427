#include "json/writer.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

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

void AppendEscape(unsigned char c, std::string* out) {
  switch (c) {
    case '"': out->append("\\\""); return;
    case '\\': out->append("\\\\"); return;
    case '\b': out->append("\\b"); return;
    case '\f': out->append("\\f"); return;
    case '\n': out->append("\\n"); return;
    case '\r': out->append("\\r"); return;
    case '\t': out->append("\\t"); return;
    default: {
      const char escape[6] = {'\\', 'u', '0', '0', kHexDigits[c >> 4], kHexDigits[c & 0xF]};
      out->append(escape, sizeof escape);
    }
  }
}

template <typename Integer>
void AppendInteger(Integer number, std::string* out) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
  out->append(buffer, static_cast<size_t>(result.ptr - buffer));
}

void AppendValue(const Value& value, std::string* out);

void AppendArray(const Array& array, std::string* out) {
  out->push_back('[');
  bool first = true;
  for (const Value& element : array) {
    if (!first) out->push_back(',');
    first = false;
    AppendValue(element, out);
  }
  out->push_back(']');
}

void AppendObject(const Object& object, std::string* out) {
  out->push_back('{');
  bool first = true;
  for (const Member& member : object) {
    if (!first) out->push_back(',');
    first = false;
    AppendQuoted(member.key, out);
    out->push_back(':');
    AppendValue(member.value, out);
  }
  out->push_back('}');
}

void AppendScalar(const Value& value, std::string* out) {
  switch (value.type()) {
    case Type::kNull: out->append("null"); return;
    case Type::kBool: out->append(value.as_bool() ? "true" : "false"); return;
    case Type::kUnsigned: AppendInteger(value.as_unsigned(), out); return;
    case Type::kSigned: AppendInteger(value.as_signed(), out); return;
    case Type::kFloat: AppendFloat(value.as_float(), out); return;
    case Type::kString: AppendQuoted(value.as_string(), out); return;
    case Type::kArray:
    case Type::kObject: return;  // containers are written by the callers
  }
}

void AppendValue(const Value& value, std::string* out) {
  switch (value.type()) {
    case Type::kArray: AppendArray(value.as_array(), out); return;
    case Type::kObject: AppendObject(value.as_object(), out); return;
    default: AppendScalar(value, out); return;
  }
}

void AppendNewline(size_t depth, std::string* out) {
  out->push_back('\n');
  out->append(depth * 2, ' ');
}

void AppendPretty(const Value& value, size_t depth, std::string* out) {
  if (value.is_array() && !value.as_array().empty()) {
    out->push_back('[');
    bool first = true;
    for (const Value& element : value.as_array()) {
      if (!first) out->push_back(',');
      first = false;
      AppendNewline(depth + 1, out);
      AppendPretty(element, depth + 1, out);
    }
    AppendNewline(depth, out);
    out->push_back(']');
  } else if (value.is_object() && !value.as_object().empty()) {
    out->push_back('{');
    bool first = true;
    for (const Member& member : value.as_object()) {
      if (!first) out->push_back(',');
      first = false;
      AppendNewline(depth + 1, out);
      AppendQuoted(member.key, out);
      out->append(": ");
      AppendPretty(member.value, depth + 1, out);
    }
    AppendNewline(depth, out);
    out->push_back('}');
  } else if (value.is_array()) {
    out->append("[]");
  } else if (value.is_object()) {
    out->append("{}");
  } else {
    AppendScalar(value, out);
  }
}

}  // namespace

void AppendQuoted(std::string_view text, std::string* out) {
  out->push_back('"');
  const char* run = text.data();
  const char* p = run;
  const char* const end = text.data() + text.size();
  while (true) {
    p = SkipRaw(p, end);
    if (p == end) break;
    out->append(run, static_cast<size_t>(p - run));
    AppendEscape(static_cast<unsigned char>(*p), out);
    run = ++p;
  }
  out->append(run, static_cast<size_t>(end - run));
  out->push_back('"');
}

void AppendFloat(double number, std::string* out) {
  if (!std::isfinite(number)) {
    out->append("null");
    return;
  }
  if (number == 0) {
    out->append(std::signbit(number) ? "-0.0" : "0.0");
    return;
  }
  // Shortest round-trip digits in scientific form, "-d.ddde+XX", laid out
  // again: plain decimals for exponents -5..15, a bare exponent otherwise.
  char scientific[32];
  const auto result = std::to_chars(scientific, scientific + sizeof scientific, number,
                                    std::chars_format::scientific);
  const char* p = scientific;
  const char* const end = result.ptr;
  if (*p == '-') {
    out->push_back('-');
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

  if (exponent >= 0 && exponent <= 15) {
    const size_t integral = static_cast<size_t>(exponent) + 1;
    if (count <= integral) {
      out->append(digits, count);
      out->append(integral - count, '0');
      out->append(".0");
    } else {
      out->append(digits, integral);
      out->push_back('.');
      out->append(digits + integral, count - integral);
    }
  } else if (exponent >= -5 && exponent < 0) {
    out->append("0.");
    out->append(static_cast<size_t>(-exponent - 1), '0');
    out->append(digits, count);
  } else {
    out->push_back(digits[0]);
    if (count > 1) {
      out->push_back('.');
      out->append(digits + 1, count - 1);
    }
    out->push_back('e');
    AppendInteger(exponent, out);
  }
}

void AppendCompact(const Value& value, std::string* out) { AppendValue(value, out); }

std::string ToCompact(const Value& value) {
  std::string out;
  AppendCompact(value, &out);
  return out;
}

std::string ToPretty(const Value& value) {
  std::string out;
  AppendPretty(value, 0, &out);
  return out;
}

}  // namespace kestrune::json
