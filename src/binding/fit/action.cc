// NativeFit.action → the first action's text; "ClosedError" after finish.
#include "binding/errors.h"
#include "binding/fit/native_fit.h"
#include "binding/receiver.h"

namespace kestrune::binding {

Napi::Value NativeFit::Action(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  if (!CheckReceiver(info, kNativeFitTag)) return env.Undefined();
  // Unwrapping fails only while the environment is going away.
  NativeFit* self = Unwrap(info.This().As<Napi::Object>());
  if (self == nullptr || !self->handle_) return env.Undefined();
  FitHandle& handle = *self->handle_;
  std::lock_guard<std::mutex> guard(handle.lock);
  if (!handle.driver) {
    ThrowCode(env, "ClosedError");
    return env.Undefined();
  }
  return Napi::String::New(env, handle.driver->action());
}

}  // namespace kestrune::binding
