// The error code names the host sees. Both tables are pure functions of a
// small kind; every failure of the system ends in one of these nine names:
// "InvalidInputError", "ConfigError", "SafetyError", "AccountingError",
// "InternalError", "CancelledError", "BusyError", "ClosedError",
// "ScorerError".
#ifndef KESTRUNE_BASE_ERROR_CODES_H_
#define KESTRUNE_BASE_ERROR_CODES_H_

#include <cstdint>

#include "base/fit_error.h"
#include "base/runtime_error.h"

namespace kestrune {

// The code of a fit error kind; any unknown kind is "InternalError".
const char* fit_error(FitErrorKind kind);

// The code of a scorer runtime error kind: 0 "ConfigError", 1 "BusyError",
// 2 "ClosedError", 3 "CancelledError", every larger value "ScorerError".
const char* runtime_error(uint8_t kind);
inline const char* runtime_error(RuntimeError kind) {
  return runtime_error(static_cast<uint8_t>(kind));
}

}  // namespace kestrune

#endif  // KESTRUNE_BASE_ERROR_CODES_H_
