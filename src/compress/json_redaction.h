// Secret redaction of JSON text, one string literal at a time.
//
// Redacting the whole text lets a pattern run from one string across the
// structure into a later one (a URL's "user:" up to the "@" of an address
// two members on), which can delete members and still leave valid JSON.
// Here the bytes between each literal's quotes are redacted on their own:
// the markers hold no quotation mark or backslash, so only string contents
// change. A match that starts or ends inside an escape ("x\bearer ...")
// breaks its literal, and the text then no longer parses, which the caller
// checks.
//
// The check that goes with it looks at decoded strings for the same
// reason: a fresh serialisation of redacted JSON can only show a secret that
// hid behind escapes (\u0073k-...), and that secret lies inside one key or
// string. A pattern that matches across the structure of harmless data (a
// URL's scheme up to an address's "@") is no secret of any one string.
//
// Thread-safe: pure functions.
#ifndef KESTRUNE_COMPRESS_JSON_REDACTION_H_
#define KESTRUNE_COMPRESS_JSON_REDACTION_H_

#include <string_view>

#include "json/value.h"
#include "secrets/secrets.h"

namespace kestrune {

// REQUIRES: `json` is valid UTF-8 JSON text.
Redaction redact_json_strings(std::string_view json);

// True when a key or string of `value`, as decoded, holds a secret.
bool json_strings_hold_secret(const json::Value& value);

// The same for JSON text, read with later keys winning; text that does not
// read counts as holding one, since nothing then vouches for it.
bool json_strings_hold_secret(std::string_view json);

}  // namespace kestrune

#endif  // KESTRUNE_COMPRESS_JSON_REDACTION_H_
