// NativeClient.warmup(callback): starts and loads the scorer ahead of the
// first fit; callback(null, "") when done, callback(Error) when it failed.
#include "binding/client/native_client.h"
#include "binding/errors.h"
#include "binding/one_shot_callback.h"

namespace kestrune::binding {

Napi::Value NativeClient::Warmup(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  if (info.Length() < 1 || !info[0].IsFunction()) {
    Napi::TypeError::New(env, "callback must be a function").ThrowAsJavaScriptException();
    return env.Undefined();
  }
  auto callback = OneShotCallback::Create(env, info[0].As<Napi::Function>());
  if (!callback) return env.Undefined();
  auto ticket = client_->warmup();
  if (!ticket.ok()) {
    callback->Disarm();
    ThrowCode(env, ticket.error());
    return env.Undefined();
  }
  // The ticket must outlive the job (dropping it cancels the warm-up), so
  // the completion callback holds it; the ticket lets the callback go once
  // it has run, which breaks the cycle. `held` also keeps the ticket alive
  // here until on_complete has returned, even when it calls back at once.
  auto held = std::make_shared<scorer::ScoreTicket>(std::move(ticket).value());
  held->on_complete([held, callback] {
    std::optional<scorer::ScoreCompletion> completion = held->try_take();
    const char* code = nullptr;
    if (!completion) {
      code = "InternalError";
    } else if (auto* error = std::get_if<RuntimeError>(&completion->result)) {
      code = runtime_error(*error);
    }
    callback->Fire(code);
  });
  return env.Undefined();
}

}  // namespace kestrune::binding
