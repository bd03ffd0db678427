// The value dictionary: strings, arrays and objects whose compact text is at
// least 24 bytes and occurs at least twice are stored once, and replaced by
// references {"__kr_ref__":<index>}. The document becomes
//   {"__kr_dict__":[entries...],"__kr_data__":<document with references>}
// with entries in order of first replacement. Replacement stops at the
// outermost repeated value, so entries never hold references. Values are
// identified by their compact text: member order matters here.
//
// Thread-safe: pure functions.
#ifndef KESTRUNE_TRANSFORMS_JSON_DICT_H_
#define KESTRUNE_TRANSFORMS_JSON_DICT_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"
#include "json/value.h"
#include "transforms/json_error.h"

namespace kestrune::json_dict {

using JsonDictError = JsonTransformError;

inline constexpr std::string_view kDictKey = "__kr_dict__";
inline constexpr std::string_view kDataKey = "__kr_data__";
inline constexpr std::string_view kRefKey = "__kr_ref__";

// Compact texts shorter than this are never worth a reference.
inline constexpr size_t kMinDictableBytes = 24;

// The dictionary frame, or `bytes` exactly as given when nothing repeats.
// A repeated key fails. Empty in, empty out.
Result<std::string, JsonDictError> dict_json(std::string_view bytes);

// A frame from a 2 MiB document restores to about 2 MiB; a few bytes of
// references to one large entry could otherwise demand gigabytes.
inline constexpr size_t kMaxRestoredBytes = size_t{64} << 20;

// Parse, restore, compact text; empty in, empty out. A frame whose
// references would copy more than kMaxRestoredBytes of entries fails with
// "dictionary expands past 64 MiB".
Result<std::string, JsonDictError> undict_json(std::string_view bytes);

// True when both parse (`original` without a repeated key) and restoring
// `candidate` (within the same bound) gives a value JSON-equal to
// `original`.
bool round_trips(std::string_view original, std::string_view candidate);

}  // namespace kestrune::json_dict

#endif  // KESTRUNE_TRANSFORMS_JSON_DICT_H_
