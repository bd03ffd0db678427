// KestruneError: the error of the compression pipeline, the codec, the
// content transforms and the retrieval store.
//
// Eight kinds in a fixed order. Six carry a message, kBudgetExceeded carries
// the store's byte budget and the total that admission would have reached,
// and kIo carries the operating system's error. Where the fit engine calls
// the pipeline, any KestruneError becomes the fit error Internal.
#ifndef KESTRUNE_BASE_KESTRUNE_ERROR_H_
#define KESTRUNE_BASE_KESTRUNE_ERROR_H_

#include <cstdint>
#include <string>
#include <system_error>

#include "base/result.h"

namespace kestrune {

enum class KestruneErrorKind : uint8_t {
  kInvalidInput,    // bad input to the pipeline, codec or store
  kSecretRefused,   // the store refuses bytes that match a secret pattern
  kUnsupported,     // reserved: nothing raises it, nothing distinguishes it
  kEncodingLoad,    // a built-in encoding failed to load (loader's own text)
  kConfig,          // invalid configuration or policy
  kBudgetExceeded,  // the store's byte budget would be exceeded
  kInternal,        // serialisation or verification failure, bad metadata
  kIo,              // a file system failure of the store
};

struct KestruneError {
  KestruneErrorKind kind = KestruneErrorKind::kInternal;
  std::string message;     // every kind but kBudgetExceeded and kIo
  uint64_t budget = 0;     // kBudgetExceeded only
  uint64_t attempted = 0;  // kBudgetExceeded only
  std::error_code io;      // kIo only

  static KestruneError InvalidInput(std::string message) {
    return {KestruneErrorKind::kInvalidInput, std::move(message)};
  }
  static KestruneError SecretRefused(std::string message) {
    return {KestruneErrorKind::kSecretRefused, std::move(message)};
  }
  static KestruneError EncodingLoad(std::string message) {
    return {KestruneErrorKind::kEncodingLoad, std::move(message)};
  }
  static KestruneError Config(std::string message) {
    return {KestruneErrorKind::kConfig, std::move(message)};
  }
  static KestruneError BudgetExceeded(uint64_t budget, uint64_t attempted) {
    return {KestruneErrorKind::kBudgetExceeded, {}, budget, attempted};
  }
  static KestruneError Internal(std::string message) {
    return {KestruneErrorKind::kInternal, std::move(message)};
  }
  static KestruneError Io(std::error_code io) {
    return {KestruneErrorKind::kIo, {}, 0, 0, io};
  }

  friend bool operator==(const KestruneError&, const KestruneError&) = default;
};

template <typename T>
using KestruneResult = Result<T, KestruneError>;
using KestruneStatus = Result<void, KestruneError>;

}  // namespace kestrune

#endif  // KESTRUNE_BASE_KESTRUNE_ERROR_H_
