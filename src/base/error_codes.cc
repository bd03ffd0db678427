/*
 * Two switches turn an error kind into the code string the host sees; the strings are literals, so
 * callers never free them.
 */
#include "base/error_codes.h"

namespace kestrune {

const char* fit_error(FitErrorKind kind) {
  switch (kind) {
    case FitErrorKind::kInvalidInput: return "InvalidInputError";
    case FitErrorKind::kConfig: return "ConfigError";
    case FitErrorKind::kSafety: return "SafetyError";
    case FitErrorKind::kAccounting: return "AccountingError";
    case FitErrorKind::kInternal: return "InternalError";
    case FitErrorKind::kCancelled: return "CancelledError";
  }
  // Reached only by a value outside the enumeration; without a default case, compilers can warn
  // about an unnamed kind.
  return "InternalError";
}

const char* runtime_error(uint8_t kind) {
  switch (kind) {
    case 0: return "ConfigError";
    case 1: return "BusyError";
    case 2: return "ClosedError";
    case 3: return "CancelledError";
    default: return "ScorerError";
  }
}

}  // namespace kestrune
