// TiktokenEstimator: a TokenEstimator over one built-in byte-pair encoding
// (o200k_base or cl100k_base), counting exactly as tiktoken does with every
// special token allowed.
//
// Immutable after construction; one instance per encoding is shared by the
// whole process (see bundled_encoding.h), from any thread.
#ifndef KESTRUNE_TOKENIZER_TIKTOKEN_ESTIMATOR_H_
#define KESTRUNE_TOKENIZER_TIKTOKEN_ESTIMATOR_H_

#include <cstdint>
#include <memory>
#include <string_view>

#include "base/kestrune_error.h"
#include "tokenizer/encoding.h"
#include "tokenizer/token_estimator.h"

namespace kestrune {

class TiktokenEstimator final : public TokenEstimator {
 public:
  // Each builds its encoding; a failure is EncodingLoad with the loader's text.
  static KestruneResult<std::shared_ptr<const TiktokenEstimator>> o200k_base();
  static KestruneResult<std::shared_ptr<const TiktokenEstimator>> cl100k_base();

  // {"tiktoken", name(), true}.
  EstimatorInfo info() const override;

  // Tokens of `bytes` decoded as UTF-8 with U+FFFD for invalid sequences.
  uint64_t count_bytes(std::string_view bytes) const override;

  // "o200k_base" or "cl100k_base".
  std::string_view name() const { return encoding_->name(); }

  // The encoding itself, for callers that need the token ranks.
  const tokenizer::Encoding& encoding() const { return *encoding_; }

  explicit TiktokenEstimator(std::unique_ptr<const tokenizer::Encoding> encoding)
      : encoding_(std::move(encoding)) {}

 private:
  std::unique_ptr<const tokenizer::Encoding> encoding_;
};

}  // namespace kestrune

#endif  // KESTRUNE_TOKENIZER_TIKTOKEN_ESTIMATOR_H_
