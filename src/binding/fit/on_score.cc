// NativeFit.onScore(callback): callback(null, "") once the scoring job in
// flight completes, whatever its outcome; at once when it already has.
#include "binding/errors.h"
#include "binding/fit/native_fit.h"

namespace kestrune::binding {

Napi::Value NativeFit::OnScore(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  if (info.Length() < 1 || !info[0].IsFunction()) {
    Napi::TypeError::New(env, "callback must be a function").ThrowAsJavaScriptException();
    return env.Undefined();
  }
  std::lock_guard<std::mutex> guard(handle_->lock);
  if (!handle_->driver) {
    ThrowCode(env, "ClosedError");
    return env.Undefined();
  }
  auto callback = OneShotCallback::Create(env, info[0].As<Napi::Function>());
  if (!callback) return env.Undefined();
  host::HostStatus registered = handle_->driver->on_score([callback] { callback->Fire(nullptr); });
  if (!registered.ok()) {
    callback->Disarm();
    ThrowCode(env, registered.error());
    return env.Undefined();
  }
  // A later registration replaces this one, as the ticket does; one that
  // the completed job has called already still runs.
  if (handle_->score_callback) handle_->score_callback->DropUnlessFired();
  handle_->score_callback = std::move(callback);
  return env.Undefined();
}

}  // namespace kestrune::binding
