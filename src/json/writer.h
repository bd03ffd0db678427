// JSON writers.
//
// Compact form: no whitespace, object members in stored order. Pretty form:
// two-space indentation, ": " after keys, one member or element per line,
// empty containers as [] and {}. Both escape, inside strings, the quotation
// mark, the reverse solidus and the control characters U+0000..U+001F
// (\b \f \n \r \t by name, the rest as \u00XX with lowercase hex); every
// other character, including non-ASCII, is written as UTF-8.
//
// Floats are written in the shortest form that reads back to the same
// value: integral values keep ".0" (12.0), large and small magnitudes use a
// compact exponent (1e300, 1.5e-7). Non-finite floats are written as null.
//
// Thread-safe: no shared state.
#ifndef KESTRUNE_JSON_WRITER_H_
#define KESTRUNE_JSON_WRITER_H_

#include <string>
#include <string_view>

#include "json/value.h"

namespace kestrune::json {

void AppendCompact(const Value& value, std::string* out);
std::string ToCompact(const Value& value);

std::string ToPretty(const Value& value);

// Appends `text` as a quoted, escaped JSON string literal.
void AppendQuoted(std::string_view text, std::string* out);

// Appends the shortest round-trip form of a finite `number` ("null" otherwise).
void AppendFloat(double number, std::string* out);

}  // namespace kestrune::json

#endif  // KESTRUNE_JSON_WRITER_H_
