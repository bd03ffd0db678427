// ProviderCounter: a local estimate of the prompt tokens an OpenAI chat
// completions request costs for gpt-4o-2024-08-06, without any network call.
//
// It understands only plain chat requests: every top-level member from a
// fixed list of 17, and messages whose members are all strings named role
// (system, developer, user or assistant), content and name. For anything
// else the count is unavailable rather than an error: a count that ignored
// tools, images or tool calls would understate the cost.
#ifndef KESTRUNE_FIT_PROVIDER_COUNTER_H_
#define KESTRUNE_FIT_PROVIDER_COUNTER_H_

#include <memory>
#include <string>
#include <string_view>

#include "fit/encoding_counter.h"
#include "fit/token_counter.h"

namespace kestrune {

class ProviderCounter final : public TokenCounter {
 public:
  static constexpr std::string_view kId = "openai_chat:gpt-4o-2024-08-06:local-text-v1";
  static constexpr std::string_view kModel = "gpt-4o-2024-08-06";

  // Config "unsupported provider profile" for any other model.
  static FitResult<std::unique_ptr<ProviderCounter>> openai(std::string_view model);

  std::string id() const override { return std::string(kId); }

  // 3 for the reply priming, 3 per message, the o200k_base tokens of every
  // member value, and 1 more per `name` member; basis "estimated".
  FitResult<TokenCount> count(const RenderedRequest& rendered) override;

  // The exact o200k_base count of one string.
  FitResult<uint64_t> text_tokens(std::string_view text);

 private:
  explicit ProviderCounter(std::unique_ptr<EncodingCounter> encoding)
      : encoding_(std::move(encoding)) {}

  std::unique_ptr<EncodingCounter> encoding_;
};

}  // namespace kestrune

#endif  // KESTRUNE_FIT_PROVIDER_COUNTER_H_
