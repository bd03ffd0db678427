// CancellationToken: a cancellation flag shared by a fit session, the host's
// cancellation handle and the fit's scoring job.
//
// Copies share one flag. cancel() sets it for good; check() fails with
// Cancelled once it is set. Any thread may call either; the atomic flag is
// the only synchronisation, and readers see it at their next check.
#ifndef KESTRUNE_FIT_CANCELLATION_TOKEN_H_
#define KESTRUNE_FIT_CANCELLATION_TOKEN_H_

#include <atomic>
#include <memory>

#include "base/fit_error.h"

namespace kestrune {

class CancellationToken {
 public:
  CancellationToken() : flag_(std::make_shared<std::atomic<bool>>(false)) {}

  void cancel() const { flag_->store(true, std::memory_order_release); }
  bool is_cancelled() const { return flag_->load(std::memory_order_acquire); }
  FitStatus check() const {
    if (is_cancelled()) return FitError::Cancelled();
    return {};
  }

 private:
  std::shared_ptr<std::atomic<bool>> flag_;
};

}  // namespace kestrune

#endif  // KESTRUNE_FIT_CANCELLATION_TOKEN_H_
