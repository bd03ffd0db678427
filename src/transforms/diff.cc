/*
 * Shrinks a diff in one forward pass, judging each line by its prefix alone, without tracking
 * hunks. Kept lines are copied; the others are only counted, and the count becomes a marker ahead
 * of the next kept line or at the end.
 */
#include "transforms/diff.h"

#include <cstddef>

#include "transforms/lines.h"

namespace kestrune::diff {
namespace {

enum class LineClass { kHeader, kChange, kOther };

LineClass Classify(std::string_view line) {
  if (line.empty()) return LineClass::kOther;
  switch (line[0]) {
    case 'd':
      return line.starts_with("diff --git") ? LineClass::kHeader : LineClass::kOther;
    case 'i':
      return line.starts_with("index ") ? LineClass::kHeader : LineClass::kOther;
    case '@':
      return line.starts_with("@@") ? LineClass::kHeader : LineClass::kOther;
    case '-':
      // The trailing space decides: "--- a/x" is a header, while "---" or "-x" is a change.
      return line.starts_with("--- ") ? LineClass::kHeader : LineClass::kChange;
    case '+':
      return line.starts_with("+++ ") ? LineClass::kHeader : LineClass::kChange;
    default:
      return LineClass::kOther;
  }
}

// Appends the drop marker for `dropped` lines, if any, and resets the count.
void Flush(size_t* dropped, bool keep_changes, std::string* out) {
  if (*dropped == 0) return;
  out->push_back('[');
  out->append(std::to_string(*dropped));
  out->append(keep_changes ? " context lines dropped]\n" : " lines dropped]\n");
  *dropped = 0;
}

}  // namespace

std::string compact_diff(std::string_view text, bool keep_changes) {
  std::string out;
  out.reserve(text.size());  // enough unless markers stand for many short lines
  size_t dropped = 0;
  for (size_t pos = 0; pos < text.size();) {
    const std::string_view line = NextLine(text, &pos);
    const LineClass kind = Classify(line);
    // Without keep_changes, changes join the count: one context and two changed lines between
    // headers give "[3 lines dropped]".
    if (kind == LineClass::kHeader || (kind == LineClass::kChange && keep_changes)) {
      Flush(&dropped, keep_changes, &out);
      out.append(line);
      out.push_back('\n');
    } else {
      ++dropped;
    }
  }
  // A run that reaches the end has no kept line after it to flush it.
  Flush(&dropped, keep_changes, &out);
  // Empty only when `text` was, and pop_back needs a character.
  if (!out.empty()) out.pop_back();  // the line feed after the last written line
  return out;
}

}  // namespace kestrune::diff
