// RuntimeError: the error of the scorer runtime (approval, assets, worker
// process, protocol, dispatcher).
//
// It carries no message, only its kind. The numeric order is fixed: kinds 0
// to 3 fail the operation that met them and reach the host as error codes;
// kinds 4 to 9 end a scoring job and are recorded as fit reasons.
#ifndef KESTRUNE_BASE_RUNTIME_ERROR_H_
#define KESTRUNE_BASE_RUNTIME_ERROR_H_

#include <cstdint>

#include "base/result.h"

namespace kestrune {

enum class RuntimeError : uint8_t {
  kConfig = 0,
  kBusy = 1,
  kClosed = 2,
  kCancelled = 3,
  kQueueTimeout = 4,
  kRequestLimit = 5,
  kSelectionLimit = 6,
  kTimeout = 7,
  kFailure = 8,
  kInvalidResponse = 9,
};

template <typename T>
using RuntimeResult = Result<T, RuntimeError>;
using RuntimeStatus = Result<void, RuntimeError>;

}  // namespace kestrune

#endif  // KESTRUNE_BASE_RUNTIME_ERROR_H_
