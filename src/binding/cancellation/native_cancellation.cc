#include "binding/cancellation/native_cancellation.h"

#include "binding/addon_data.h"
#include "binding/receiver.h"

namespace kestrune::binding {

Napi::Function NativeCancellation::Define(Napi::Env env) {
  return DefineClass(env, "NativeCancellation",
                     {InstanceMethod<&NativeCancellation::Cancel>("cancel"),
                      InstanceAccessor<&NativeCancellation::Started>("started")});
}

NativeCancellation::NativeCancellation(const Napi::CallbackInfo& info)
    : Napi::ObjectWrap<NativeCancellation>(info) {
  TagReceiver(info, kNativeCancellationTag);
}

std::shared_ptr<host::Cancel> NativeCancellation::HandleOf(Napi::Value value) {
  Napi::Env env = value.Env();
  if (!value.IsObject() || !value.As<Napi::Object>().InstanceOf(Data(env).cancellation.Value())) {
    Napi::TypeError::New(env, "cancellation must be a NativeCancellation").ThrowAsJavaScriptException();
    return nullptr;
  }
  return ObjectWrap<NativeCancellation>::Unwrap(value.As<Napi::Object>())->cancel_;
}

Napi::Value NativeCancellation::Cancel(const Napi::CallbackInfo& info) {
  cancel_->cancel();
  return info.Env().Undefined();
}

Napi::Value NativeCancellation::Started(const Napi::CallbackInfo& info) {
  if (!CheckReceiver(info, kNativeCancellationTag)) return info.Env().Undefined();
  return Napi::Boolean::New(info.Env(), cancel_->started());
}

}  // namespace kestrune::binding
