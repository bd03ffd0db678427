// JSON Pointer (RFC 6901) segments.
#ifndef KESTRUNE_JSON_POINTER_H_
#define KESTRUNE_JSON_POINTER_H_

#include <string>
#include <string_view>

#include "json/value.h"

namespace kestrune::json {

// Appends "/" and `token` escaped for a pointer ("~" as "~0", "/" as "~1").
void AppendPointerToken(std::string_view token, std::string* pointer);

// The value `pointer` refers to inside `root`, or nullptr when it does not
// resolve. "" is the root itself.
const Value* Resolve(const Value& root, std::string_view pointer);

}  // namespace kestrune::json

#endif  // KESTRUNE_JSON_POINTER_H_
