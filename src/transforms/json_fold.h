// Field folding: every array of two or more objects that share exactly the
// same member names becomes a fold frame,
//   {"__kr_cols__":[names...],"__kr_rows__":[[values...],...]}
// with the names in the first object's order and one row per object.
// Frames may appear anywhere and nest inside cells. unfold_* undoes it;
// member order inside unfolded objects follows the column order, which JSON
// equality does not compare.
//
// Thread-safe: pure functions.
#ifndef KESTRUNE_TRANSFORMS_JSON_FOLD_H_
#define KESTRUNE_TRANSFORMS_JSON_FOLD_H_

#include <string>
#include <string_view>

#include "base/result.h"
#include "json/value.h"
#include "transforms/json_error.h"

namespace kestrune::json_fold {

using JsonFoldError = JsonTransformError;

inline constexpr std::string_view kColumnsKey = "__kr_cols__";
inline constexpr std::string_view kRowsKey = "__kr_rows__";

// Parse (a repeated key fails), fold_value, compact text. Always a fresh
// serialisation; empty in, empty out.
Result<std::string, JsonFoldError> fold_json(std::string_view bytes);

// Parse, unfold_value, compact text; empty in, empty out. Frames whose rows
// would repeat more member names than ExpansionLimit allows for `bytes`
// fail with "fold frames expand past 64 MiB (or 256 times their text, at most 1 GiB)".
Result<std::string, JsonFoldError> unfold_json(std::string_view bytes);

// True when both parse (`original` without a repeated key) and unfolding
// `folded` gives a value JSON-equal to `original`.
bool round_trips(std::string_view original, std::string_view folded);

json::Value fold_value(const json::Value& value);
// REQUIRES: a value unfold_json accepts (its expansion is not bounded here).
json::Value unfold_value(const json::Value& value);

}  // namespace kestrune::json_fold

#endif  // KESTRUNE_TRANSFORMS_JSON_FOLD_H_
