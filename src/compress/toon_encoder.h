// TOON encoder: writes a JSON value as Token-Oriented Object Notation.
//
// Indentation of `indent` spaces per level, one document delimiter declared
// in every header, no key folding. Uniform arrays of objects become tables
// (nested uniform objects become field groups), objects of two or more
// uniform objects become keyed tables, primitive arrays are written inline
// and everything else in list form. Numbers use the shortest digits that
// read back to the same double, in plain decimal between 1e-6 and 1e21.
// Fails only on a string that is not UTF-8.
//
// Thread-safe: pure function.
#ifndef KESTRUNE_COMPRESS_TOON_ENCODER_H_
#define KESTRUNE_COMPRESS_TOON_ENCODER_H_

#include <cstddef>
#include <string>

#include "base/result.h"
#include "json/value.h"

namespace kestrune::toon {

struct EncodeOptions {
  size_t indent = 2;
  char delimiter = ',';  // ',', '\t' or '|'
};

struct EncodeError {
  std::string message;
};

Result<std::string, EncodeError> Encode(const json::Value& value, const EncodeOptions& options = {});

}  // namespace kestrune::toon

#endif  // KESTRUNE_COMPRESS_TOON_ENCODER_H_
