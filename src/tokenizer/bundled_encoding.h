// bundled_encoding and guide_count: the process-wide built-in encodings.
//
// Each encoding is built at most once per process, on first use, behind a
// thread-safe one-time initialiser; the outcome (the shared estimator, or the
// failure) is kept for the life of the process. Safe to call from any thread.
#ifndef KESTRUNE_TOKENIZER_BUNDLED_ENCODING_H_
#define KESTRUNE_TOKENIZER_BUNDLED_ENCODING_H_

#include <cstdint>
#include <memory>
#include <string_view>

#include "base/fit_error.h"
#include "tokenizer/tiktoken_estimator.h"

namespace kestrune {

// The shared estimator for "o200k_base" or "cl100k_base" (exact names).
// Any other name: Config "unsupported encoding". A failed build: Accounting
// "bundled encoding unavailable", for that and every later call.
FitResult<std::shared_ptr<const TiktokenEstimator>> bundled_encoding(std::string_view name);

// count_bytes of `bytes` with o200k_base, whatever counter a fit uses: it
// sizes groups for allocation.
FitResult<uint64_t> guide_count(std::string_view bytes);

}  // namespace kestrune

#endif  // KESTRUNE_TOKENIZER_BUNDLED_ENCODING_H_
