/*
 * Builds estimators over the two built-in encodings and counts tokens in arbitrary bytes,
 * repairing invalid UTF-8 before the encoding sees it.
 */
#include "tokenizer/tiktoken_estimator.h"

#include <string>

#include "base/utf8.h"

namespace kestrune {
namespace {

// Nothing is cached here: each successful call returns a new estimator, so sharing one is up to
// the caller.
KestruneResult<std::shared_ptr<const TiktokenEstimator>> Load(tokenizer::EncodingId id) {
  auto encoding = tokenizer::Encoding::Build(id);
  if (!encoding.ok()) return KestruneError::EncodingLoad(encoding.error());
  return std::make_shared<const TiktokenEstimator>(std::move(encoding).value());
}

}  // namespace

KestruneResult<std::shared_ptr<const TiktokenEstimator>> TiktokenEstimator::o200k_base() {
  return Load(tokenizer::EncodingId::kO200kBase);
}

KestruneResult<std::shared_ptr<const TiktokenEstimator>> TiktokenEstimator::cl100k_base() {
  return Load(tokenizer::EncodingId::kCl100kBase);
}

EstimatorInfo TiktokenEstimator::info() const { return {"tiktoken", std::string(name()), true}; }

uint64_t TiktokenEstimator::count_bytes(std::string_view bytes) const {
  // Valid text, the usual case, is counted in place without a copy.
  if (IsValidUtf8(bytes)) return encoding_->Count(bytes);
  // The repaired text is a temporary that lives until Count returns.
  return encoding_->Count(LossyUtf8(bytes));
}

}  // namespace kestrune
