#include "tokenizer/bundled_encoding.h"

namespace kestrune {
namespace {

using Estimator = std::shared_ptr<const TiktokenEstimator>;

// Holds the one build of an encoding; a failed build stays null and is never
// retried. Function-local statics give the thread-safe one-time start.
Estimator BuildOnce(KestruneResult<Estimator> (*load)()) {
  auto built = load();
  return built.ok() ? std::move(built).value() : nullptr;
}

const Estimator& O200k() {
  static const Estimator estimator = BuildOnce(&TiktokenEstimator::o200k_base);
  return estimator;
}

const Estimator& Cl100k() {
  static const Estimator estimator = BuildOnce(&TiktokenEstimator::cl100k_base);
  return estimator;
}

}  // namespace

FitResult<std::shared_ptr<const TiktokenEstimator>> bundled_encoding(std::string_view name) {
  const Estimator* estimator = nullptr;
  if (name == "o200k_base") {
    estimator = &O200k();
  } else if (name == "cl100k_base") {
    estimator = &Cl100k();
  } else {
    return FitError::Config("unsupported encoding");
  }
  if (*estimator == nullptr) return FitError::Accounting("bundled encoding unavailable");
  return *estimator;
}

FitResult<uint64_t> guide_count(std::string_view bytes) {
  auto estimator = bundled_encoding("o200k_base");
  if (!estimator.ok()) return estimator.error();
  return estimator.value()->count_bytes(bytes);
}

}  // namespace kestrune
