/*
 * Builds an escaped copy of the text in one pass, after repairing its UTF-8 so that the loop meets
 * only well-formed sequences.
 */
#include "base/quoted.h"

#include "base/utf8.h"

namespace kestrune {
namespace {

void AppendEscape(char32_t code_point, std::string* out) {
  static constexpr char kHex[] = "0123456789abcdef";
  *out += "\\u{";
  if (code_point >= 0x10) *out += kHex[code_point >> 4];
  *out += kHex[code_point & 0xf];
  *out += "}";
}

}  // namespace

std::string Quoted(std::string_view text) {
  const std::string valid = LossyUtf8(text);
  std::string out = "\"";
  for (size_t i = 0; i < valid.size(); ++i) {
    const char c = valid[i];
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (byte < 0x20 || byte == 0x7f) {
          AppendEscape(byte, &out);
        } else if (byte == 0xc2 && i + 1 < valid.size() &&
                   static_cast<unsigned char>(valid[i + 1]) < 0xa0) {
          // U+0080 to U+009F, the C1 controls (CSI among them).
          AppendEscape(static_cast<unsigned char>(valid[++i]), &out);
        } else {
          out += c;
        }
    }
  }
  out += "\"";
  return out;
}

}  // namespace kestrune
