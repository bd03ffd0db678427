// EncodingCounter: counts rendered text exactly with one built-in byte-pair
// encoding. Its identity is "encoding:" followed by the encoding name.
//
// It cannot account for a provider's framing of a request, so renderings
// with scope "provider_request" count as unavailable. The shared encoding is
// borrowed, never copied; the counter itself holds no other state.
#ifndef KESTRUNE_FIT_ENCODING_COUNTER_H_
#define KESTRUNE_FIT_ENCODING_COUNTER_H_

#include <memory>
#include <string>
#include <string_view>

#include "fit/token_counter.h"
#include "tokenizer/tiktoken_estimator.h"

namespace kestrune {

class EncodingCounter final : public TokenCounter {
 public:
  // Config "unsupported encoding" for any name but "o200k_base" and
  // "cl100k_base"; the shared encoding's own error when it cannot load.
  static FitResult<std::unique_ptr<EncodingCounter>> New(std::string_view encoding);

  std::string id() const override { return id_; }
  FitResult<TokenCount> count(const RenderedRequest& rendered) override;

 private:
  EncodingCounter(std::string id, std::shared_ptr<const TiktokenEstimator> estimator)
      : id_(std::move(id)), estimator_(std::move(estimator)) {}

  std::string id_;
  std::shared_ptr<const TiktokenEstimator> estimator_;
};

}  // namespace kestrune

#endif  // KESTRUNE_FIT_ENCODING_COUNTER_H_
