// Quoting text that comes from outside for one-line error messages.
#ifndef KESTRUNE_BASE_QUOTED_H_
#define KESTRUNE_BASE_QUOTED_H_

#include <string>
#include <string_view>

namespace kestrune {

// `text` in double quotes, safe on one line of a terminal: bytes that are
// not UTF-8 show as U+FFFD; quotation marks and backslashes are escaped;
// newline, return, tab and NUL as \n, \r, \t, \0; the other C0 controls,
// DEL and the C1 controls as \u{hex}.
std::string Quoted(std::string_view text);

}  // namespace kestrune

#endif  // KESTRUNE_BASE_QUOTED_H_
