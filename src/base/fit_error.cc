/*
 * Maps a fit error kind to its bare name, a view of a string literal.
 */
#include "base/fit_error.h"

namespace kestrune {

std::string_view FitErrorKindName(FitErrorKind kind) {
  switch (kind) {
    case FitErrorKind::kInvalidInput: return "InvalidInput";
    case FitErrorKind::kConfig: return "Config";
    case FitErrorKind::kSafety: return "Safety";
    case FitErrorKind::kAccounting: return "Accounting";
    case FitErrorKind::kInternal: return "Internal";
    case FitErrorKind::kCancelled: return "Cancelled";
  }
  // A value outside the enumeration falls through the switch to here.
  return "Internal";
}

}  // namespace kestrune
