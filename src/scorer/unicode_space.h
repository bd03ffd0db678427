// Unicode whitespace trimming for the scorer's text checks.
//
// Whitespace is the Unicode White_Space property (the set Rust's str::trim
// and JavaScript's String.prototype.trim agree on, less U+FEFF). Invalid
// UTF-8 is never whitespace. Thread-safe: no state.
#ifndef KESTRUNE_SCORER_UNICODE_SPACE_H_
#define KESTRUNE_SCORER_UNICODE_SPACE_H_

#include <string_view>

namespace kestrune::scorer {

// `text` without leading and trailing White_Space code points.
std::string_view TrimUnicodeWhitespace(std::string_view text);

// True when `text` is empty once trimmed.
inline bool IsBlank(std::string_view text) { return TrimUnicodeWhitespace(text).empty(); }

}  // namespace kestrune::scorer

#endif  // KESTRUNE_SCORER_UNICODE_SPACE_H_
