// make_counter: the built-in token counter named by a counter kind and value,
// as the host passes them to count() and begin().
//
//   "openai"   → ProviderCounter for the model named by the value
//   "encoding" → EncodingCounter for the encoding named by the value
// Any other kind, "custom" included (its counts come from the host), is
// Config "unsupported counter kind".
#ifndef KESTRUNE_FIT_MAKE_COUNTER_H_
#define KESTRUNE_FIT_MAKE_COUNTER_H_

#include <memory>
#include <string_view>

#include "fit/token_counter.h"

namespace kestrune {

FitResult<std::unique_ptr<TokenCounter>> make_counter(std::string_view kind,
                                                      std::string_view value);

}  // namespace kestrune

#endif  // KESTRUNE_FIT_MAKE_COUNTER_H_
