// Cancel: the state behind one NativeCancellation.
//
// The host may cancel before the fit begins, while it runs, or never; the
// fit attaches its session's token when it begins. cancel() sets the flag
// for good and cancels the attached token, if any.
//
// Thread-safe: the token is guarded by its own lock; the flag is atomic.
#ifndef KESTRUNE_HOST_CANCEL_H_
#define KESTRUNE_HOST_CANCEL_H_

#include <atomic>
#include <mutex>
#include <optional>

#include "fit/cancellation_token.h"

namespace kestrune::host {

class Cancel {
 public:
  void cancel();
  bool cancelled() const { return cancelled_.load(std::memory_order_acquire); }

  // Attaches the running fit's token, replacing an earlier one; cancels it
  // at once when this handle was cancelled in the meantime.
  void attach(CancellationToken token);

  // True once a fit has attached its token.
  bool started() const;

  // Marks the handle as taken by a fit; false when one took it already, so
  // a handle serves at most one fit.
  bool claim() { return !claimed_.exchange(true, std::memory_order_acq_rel); }

 private:
  std::atomic<bool> cancelled_{false};
  std::atomic<bool> claimed_{false};
  mutable std::mutex lock_;
  std::optional<CancellationToken> token_;
};

}  // namespace kestrune::host

#endif  // KESTRUNE_HOST_CANCEL_H_
