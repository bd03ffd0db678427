/*
 * Checks that the text parses as JSON, then copies its bytes in one pass, leaving out the white
 * space between tokens.
 */
#include "transforms/json_minify.h"

namespace kestrune {

Result<std::string, JsonTransformError> minify_json(std::string_view bytes) {
  if (bytes.empty()) return std::string();
  auto parsed = ReadTransformInput(bytes);
  if (!parsed.ok()) return parsed.error();

  std::string out;
  out.reserve(bytes.size());
  bool in_string = false;
  bool escaped = false;
  for (char c : bytes) {
    if (in_string) {
      out.push_back(c);
      if (escaped) {
        // The character after a backslash cannot end the string, so an escaped quote leaves the
        // scan inside it.
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    if (c == '"') in_string = true;
    out.push_back(c);
  }
  return out;
}

}  // namespace kestrune
