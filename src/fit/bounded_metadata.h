// bounded_metadata: the check every metadata string of a receipt passes
// (counter identity, transform names, warning texts, scorer fields).
// Pure; safe on any thread.
#ifndef KESTRUNE_FIT_BOUNDED_METADATA_H_
#define KESTRUNE_FIT_BOUNDED_METADATA_H_

#include <cstddef>
#include <string_view>

#include "base/fit_error.h"

namespace kestrune {

// 1 to `maximum` printable bytes (InvalidInput "invalid receipt metadata"),
// at most 2 MiB, and free of secrets (Safety).
FitStatus bounded_metadata(std::string_view value, size_t maximum);

}  // namespace kestrune

#endif  // KESTRUNE_FIT_BOUNDED_METADATA_H_
