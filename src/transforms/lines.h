// Splitting text into lines the way the text transforms read it: at line
// feeds, with one carriage return before a line feed dropped, and no empty
// line after a final line feed.
#ifndef KESTRUNE_TRANSFORMS_LINES_H_
#define KESTRUNE_TRANSFORMS_LINES_H_

#include <cstddef>
#include <string_view>

namespace kestrune {

// The line that starts at *pos (REQUIRES: *pos < text.size()); advances
// *pos past it and its line feed.
inline std::string_view NextLine(std::string_view text, size_t* pos) {
  const size_t feed = text.find('\n', *pos);
  if (feed == std::string_view::npos) {
    std::string_view line = text.substr(*pos);
    *pos = text.size();
    return line;
  }
  std::string_view line = text.substr(*pos, feed - *pos);
  if (line.ends_with('\r')) line.remove_suffix(1);
  *pos = feed + 1;
  return line;
}

}  // namespace kestrune

#endif  // KESTRUNE_TRANSFORMS_LINES_H_
