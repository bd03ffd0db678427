/*
 * Stops at the first failed check, so the secret scan runs only on non-empty printable text within
 * both size limits.
 */
#include "fit/bounded_metadata.h"

#include "fit/request_checks.h"
#include "secrets/secrets.h"

namespace kestrune {

FitStatus bounded_metadata(std::string_view value, size_t maximum) {
  if (value.empty() || value.size() > maximum || !IsPrintableText(value)) {
    return FitError::InvalidInput("invalid receipt metadata");
  }
  // Can fail only when `maximum` exceeds this limit.
  if (value.size() > kMaxSourceBytes) return FitError::InvalidInput("source exceeds 2 MiB");
  if (contains_secret(value)) return FitError::Safety();
  return {};
}

}  // namespace kestrune
