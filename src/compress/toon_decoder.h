// TOON decoder: reads Token-Oriented Object Notation into a JSON value.
//
// Always strict: declared lengths, row widths, indentation (spaces, a
// multiple of `indent`), blank lines inside arrays, duplicate keys and
// every syntax rule are enforced; the delimiter of each array comes from
// its own header; dotted keys stay literal. Numbers follow the JSON number
// grammar: integers read as unsigned or signed 64-bit when they fit and as
// doubles otherwise, negative zero reads as zero, and a number too large
// for a double reads as the string it was written as. Containers nested
// 128 deep or more fail, as in the JSON reader, so hostile nesting cannot
// exhaust the stack. A repeated field name within one field list is
// refused, the empty name included. Table rows may copy their header's
// names only up to ExpansionLimit of the text.
//
// Thread-safe: pure function.
#ifndef KESTRUNE_COMPRESS_TOON_DECODER_H_
#define KESTRUNE_COMPRESS_TOON_DECODER_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"
#include "json/value.h"

namespace kestrune::toon {

struct DecodeOptions {
  size_t indent = 2;
};

struct DecodeError {
  std::string message;  // "line N: ..." where a line is known
};

Result<json::Value, DecodeError> Decode(std::string_view text, const DecodeOptions& options = {});

}  // namespace kestrune::toon

#endif  // KESTRUNE_COMPRESS_TOON_DECODER_H_
