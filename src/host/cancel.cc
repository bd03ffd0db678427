/*
 * Gets a cancel through to the token whichever side locks first: cancel() sets the flag before
 * locking, and attach() rechecks it after storing the token.
 */
#include "host/cancel.h"

namespace kestrune::host {

void Cancel::cancel() {
  cancelled_.store(true, std::memory_order_release);
  std::lock_guard<std::mutex> guard(lock_);
  if (token_) token_->cancel();
}

void Cancel::attach(CancellationToken token) {
  std::lock_guard<std::mutex> guard(lock_);
  token_ = std::move(token);
  if (cancelled()) token_->cancel();
}

bool Cancel::started() const {
  std::lock_guard<std::mutex> guard(lock_);
  return token_.has_value();
}

}  // namespace kestrune::host
