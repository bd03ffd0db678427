// Safety checks for JSON transforms: the candidate must still be JSON, and
// for the transforms that are not reversible the sequence of object keys
// must not change. None of them fails; unparsable input gives false.
#ifndef KESTRUNE_COMPRESS_JSON_SAFETY_H_
#define KESTRUNE_COMPRESS_JSON_SAFETY_H_

#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"

namespace kestrune {

// True when `candidate` parses as one JSON value.
bool json_still_valid(std::string_view candidate);

// Appends every object member name met in a depth-first, document-order
// walk of `value` (each name, then its value's names).
void collect_key_order(const json::Value& value, std::vector<std::string_view>* keys);

// True when both texts parse and their key orders are equal.
bool json_key_order_preserved(std::string_view original, std::string_view candidate);

}  // namespace kestrune

#endif  // KESTRUNE_COMPRESS_JSON_SAFETY_H_
