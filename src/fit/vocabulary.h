// The fit engine's shared enumerations.
//
// Each is written in JSON as its snake-case name; declaration order is the
// order of any integer code. Name()/Parse() convert both ways; Parse()
// accepts exactly the listed names and nothing else.
#ifndef KESTRUNE_FIT_VOCABULARY_H_
#define KESTRUNE_FIT_VOCABULARY_H_

#include <cstdint>
#include <optional>
#include <string_view>

namespace kestrune {

enum class FitFormat : uint8_t { kText, kJsonData, kContext, kOpenaiChat, kAnthropicMessages };
enum class AccountingScope : uint8_t { kRenderedText, kProviderRequest };
enum class CountBasis : uint8_t { kExact, kEstimated, kUnavailable };
enum class BudgetMode : uint8_t { kStrict, kBestEffort };
enum class BudgetStatus : uint8_t { kMet, kUnmet, kIndeterminate };
enum class FitReason : uint8_t {
  kSelectionDisabled,
  kRuntimeUnavailable,
  kNoOptionalGroups,
  kRequiredOverBudget,
  kUnsupportedSelection,
  kSelectionLimit,
  kScorerFailure,
  kScorerTimeout,
  kScorerQueueTimeout,
  kScorerResponseInvalid,
  kNoValidFit,
  kNoGain,
  kUnknownAccounting,
  kEstimatedFit,
};

std::string_view Name(FitFormat value);
std::string_view Name(AccountingScope value);
std::string_view Name(CountBasis value);
std::string_view Name(BudgetMode value);
std::string_view Name(BudgetStatus value);
std::string_view Name(FitReason value);

// Parse<E>(name): the value named `name`, or nullopt for any other text.
template <typename E>
std::optional<E> Parse(std::string_view name);

// True for the two provider formats, whose renderings are JSON request
// bodies counted with scope "provider_request".
inline bool IsProviderFormat(FitFormat format) {
  return format == FitFormat::kOpenaiChat || format == FitFormat::kAnthropicMessages;
}

}  // namespace kestrune

#endif  // KESTRUNE_FIT_VOCABULARY_H_
