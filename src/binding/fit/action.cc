// NativeFit.action → the first action's text; "ClosedError" after finish.
#include "binding/errors.h"
#include "binding/fit/native_fit.h"
#include "binding/receiver.h"

namespace kestrune::binding {

Napi::Value NativeFit::Action(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  if (!CheckReceiver(info, kNativeFitTag)) return env.Undefined();
  std::lock_guard<std::mutex> guard(handle_->lock);
  if (!handle_->driver) {
    ThrowCode(env, "ClosedError");
    return env.Undefined();
  }
  return Napi::String::New(env, handle_->driver->action());
}

}  // namespace kestrune::binding
