// Diff compaction on arbitrary bytes: every input line is either written
// or counted in a drop marker, and the output never ends in a line feed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "transforms/diff.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

size_t CountLines(std::string_view text) {
  if (text.empty()) return 0;
  size_t lines = 0;
  for (char c : text) lines += c == '\n';
  return text.back() == '\n' ? lines : lines + 1;
}

// Lines written plus lines counted by the markers. Input lines never start
// with "[" once kept (they are headers or changes), so a "[" line is a marker.
size_t AccountedLines(std::string_view out) {
  size_t lines = 0;
  while (!out.empty()) {
    const size_t end = out.find('\n');
    const std::string_view line = out.substr(0, end);
    if (line.starts_with('[')) {
      lines += std::strtoull(std::string(line.substr(1)).c_str(), nullptr, 10);
    } else {
      ++lines;
    }
    if (end == std::string_view::npos) break;
    out.remove_prefix(end + 1);
  }
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (bool keep_changes : {true, false}) {
    const std::string out = kestrune::diff::compact_diff(text, keep_changes);
    Check(!out.ends_with('\n'));
    Check(AccountedLines(out) == CountLines(text));
  }
  return 0;
}
