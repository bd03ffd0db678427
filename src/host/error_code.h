// The host-facing layer reports every failure as the error code name the
// JavaScript host sees (base/error_codes.h): a string literal.
#ifndef KESTRUNE_HOST_ERROR_CODE_H_
#define KESTRUNE_HOST_ERROR_CODE_H_

#include "base/error_codes.h"
#include "base/result.h"

namespace kestrune::host {

using ErrorCode = const char*;

template <typename T>
using HostResult = Result<T, ErrorCode>;

// Result<void, const char*> needs a default-constructible error; a null
// pointer is never a real code.
using HostStatus = Result<void, ErrorCode>;

}  // namespace kestrune::host

#endif  // KESTRUNE_HOST_ERROR_CODE_H_
