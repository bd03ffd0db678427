/*
 * Gives JavaScript a cancel handle it shares with a fit. Each object makes its own host::Cancel;
 * cancel() signals it, started reads it, and HandleOf hands begin() shared ownership of the same
 * one, so a later call on the object reaches the fit. The constructor tags the object, and both
 * HandleOf and the getter test that tag before they unwrap.
 */
#include "binding/cancellation/native_cancellation.h"

#include "binding/receiver.h"

namespace kestrune::binding {

Napi::Function NativeCancellation::Define(Napi::Env env) {
  return WithPrototypeGetter(
      DefineClass(env, "NativeCancellation", {InstanceMethod<&NativeCancellation::Cancel>("cancel")}),
      Napi::PropertyDescriptor::Accessor<&NativeCancellation::Started>("started"));
}

NativeCancellation::NativeCancellation(const Napi::CallbackInfo& info)
    : Napi::ObjectWrap<NativeCancellation>(info) {
  TagReceiver(info, kNativeCancellationTag);
}

std::shared_ptr<host::Cancel> NativeCancellation::HandleOf(Napi::Value value) {
  Napi::Env env = value.Env();
  // The tag, not the prototype chain: a prototype can be borrowed by any
  // object, including another class's instance.
  if (!value.IsObject() || !value.As<Napi::Object>().CheckTypeTag(&kNativeCancellationTag)) {
    Napi::TypeError::New(env, "cancellation must be a NativeCancellation").ThrowAsJavaScriptException();
    return nullptr;
  }
  // Unwrapping fails only while the environment is going away.
  NativeCancellation* self = ObjectWrap<NativeCancellation>::Unwrap(value.As<Napi::Object>());
  // Returning a copy of the shared_ptr lets the handle outlive this JavaScript object, which may
  // be collected while the fit still uses it.
  return self != nullptr ? self->cancel_ : nullptr;
}

Napi::Value NativeCancellation::Cancel(const Napi::CallbackInfo& info) {
  cancel_->cancel();
  return info.Env().Undefined();
}

Napi::Value NativeCancellation::Started(const Napi::CallbackInfo& info) {
  if (!CheckReceiver(info, kNativeCancellationTag)) return info.Env().Undefined();
  NativeCancellation* self = Unwrap(info.This().As<Napi::Object>());
  if (self == nullptr) return info.Env().Undefined();
  return Napi::Boolean::New(info.Env(), self->cancel_->started());
}

}  // namespace kestrune::binding
