#include "binding/fit/native_fit.h"

#include "binding/addon_data.h"
#include "binding/receiver.h"

namespace kestrune::binding {
namespace {

// Proves a construction came from begin(): JavaScript cannot make one.
struct NewFitToken {
  host::FitDriver* driver;
};

// The token of the construction New() is making on this thread (each
// JavaScript thread constructs its own); an External from anywhere else,
// such as another addon, is refused rather than trusted.
thread_local const NewFitToken* expected_token = nullptr;

}  // namespace

void FitHandle::Finish() {
  std::optional<host::FitDriver> released;
  std::shared_ptr<OneShotCallback> callback;
  {
    std::lock_guard<std::mutex> guard(lock);
    released = std::move(driver);
    driver.reset();
    callback = std::move(score_callback);
  }
  if (callback) callback->Disarm();
  // `released` goes here: the ticket cancels its job, the owner its handle.
}

Napi::Function NativeFit::Define(Napi::Env env) {
  return WithPrototypeGetter(
      DefineClass(env, "NativeFit",
                  {InstanceMethod<&NativeFit::Step>("step"),
                   InstanceMethod<&NativeFit::OnScore>("onScore"),
                   InstanceMethod<&NativeFit::CheckCancelled>("checkCancelled"),
                   InstanceMethod<&NativeFit::Finish>("finish")}),
      Napi::PropertyDescriptor::Accessor<&NativeFit::Action>("action"));
}

NativeFit::NativeFit(const Napi::CallbackInfo& info) : Napi::ObjectWrap<NativeFit>(info) {
  if (info.Length() != 1 || !info[0].IsExternal() || expected_token == nullptr ||
      info[0].As<Napi::External<NewFitToken>>().Data() != expected_token) {
    Napi::TypeError::New(info.Env(), "NativeFit is created by NativeClient.begin")
        .ThrowAsJavaScriptException();
    return;
  }
  auto* token = info[0].As<Napi::External<NewFitToken>>().Data();
  TagReceiver(info, kNativeFitTag);
  handle_ = std::make_shared<FitHandle>();
  handle_->driver.emplace(std::move(*token->driver));
}

Napi::Value NativeFit::New(Napi::Env env, host::FitDriver driver) {
  NewFitToken token{&driver};
  expected_token = &token;
  Napi::Value fit = Data(env).fit.New({Napi::External<NewFitToken>::New(env, &token)});
  expected_token = nullptr;
  return fit;
}

Napi::Value NativeFit::Finish(const Napi::CallbackInfo& info) {
  if (handle_) handle_->Finish();
  return info.Env().Undefined();
}

}  // namespace kestrune::binding
