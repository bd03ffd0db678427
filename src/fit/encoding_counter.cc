/*
 * Pairs a bundled encoding with an identity string and counts text payloads with it. The scope is
 * tested before the payload, so a provider request gives an unavailable count, not an error, even
 * when its payload is not text.
 */
#include "fit/encoding_counter.h"

#include "tokenizer/bundled_encoding.h"

namespace kestrune {

FitResult<std::unique_ptr<EncodingCounter>> EncodingCounter::New(std::string_view encoding) {
  if (encoding != "cl100k_base" && encoding != "o200k_base") {
    return FitError::Config("unsupported encoding");
  }
  auto estimator = bundled_encoding(encoding);
  if (!estimator.ok()) return estimator.error();
  // The constructor is private, so std::make_unique could not call it.
  return std::unique_ptr<EncodingCounter>(
      new EncodingCounter("encoding:" + std::string(encoding), std::move(estimator).value()));
}

FitResult<TokenCount> EncodingCounter::count(const RenderedRequest& rendered) {
  if (rendered.scope == AccountingScope::kProviderRequest) return TokenCount::Unavailable();
  if (!rendered.payload.is_text()) return FitError::Accounting("text scope requires text");
  return TokenCount::Exact(estimator_->count_bytes(rendered.payload.text()));
}

}  // namespace kestrune
