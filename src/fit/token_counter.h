// TokenCounter: what a fit measures every candidate rendering with.
//
// A counter is owned by one fit; it may move between threads but is never
// used by two at once. id() must stay the same for the counter's lifetime.
#ifndef KESTRUNE_FIT_TOKEN_COUNTER_H_
#define KESTRUNE_FIT_TOKEN_COUNTER_H_

#include <string>

#include "base/fit_error.h"
#include "fit/rendered_request.h"
#include "fit/token_count.h"

namespace kestrune {

class TokenCounter {
 public:
  virtual ~TokenCounter() = default;
  virtual std::string id() const = 0;
  virtual FitResult<TokenCount> count(const RenderedRequest& rendered) = 0;
};

}  // namespace kestrune

#endif  // KESTRUNE_FIT_TOKEN_COUNTER_H_
