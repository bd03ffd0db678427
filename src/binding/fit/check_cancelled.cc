// NativeFit.checkCancelled() → undefined, or throws "CancelledError" /
// "ClosedError".
#include "binding/errors.h"
#include "binding/fit/native_fit.h"

namespace kestrune::binding {

Napi::Value NativeFit::CheckCancelled(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  // FitHandle::Finish empties driver under this same lock, so a driver found here cannot be
  // released by another thread until this call returns.
  std::lock_guard<std::mutex> guard(handle_->lock);
  if (!handle_->driver) {
    ThrowCode(env, "ClosedError");
    return env.Undefined();
  }
  host::HostStatus status = handle_->driver->check_cancelled();
  if (!status.ok()) ThrowCode(env, status.error());
  return env.Undefined();
}

}  // namespace kestrune::binding
