// Secret redaction of JSON text, one string literal at a time.
//
// Redacting the whole text lets a pattern run from one string across the
// structure into a later one (a URL's "user:" up to the "@" of an address
// two members on), which can delete members and still leave valid JSON.
// Here the bytes between each literal's quotes are redacted on their own:
// the markers hold no quotation mark or backslash, so only string contents
// change. A match that ends inside an escape breaks its literal, and the
// text then no longer parses, which the caller checks.
//
// Thread-safe: pure function.
#ifndef KESTRUNE_COMPRESS_JSON_REDACTION_H_
#define KESTRUNE_COMPRESS_JSON_REDACTION_H_

#include <string_view>

#include "secrets/secrets.h"

namespace kestrune {

// REQUIRES: `json` is valid UTF-8 JSON text.
Redaction redact_json_strings(std::string_view json);

}  // namespace kestrune

#endif  // KESTRUNE_COMPRESS_JSON_REDACTION_H_
