#include "binding/one_shot_callback.h"

#include "binding/errors.h"

namespace kestrune::binding {

std::shared_ptr<OneShotCallback> OneShotCallback::Create(Napi::Env env, Napi::Function function) {
  std::shared_ptr<OneShotCallback> callback(new OneShotCallback());
  std::weak_ptr<OneShotCallback> weak = callback;
  auto finalized = [weak](Napi::Env, void*, void*) {
    if (auto self = weak.lock()) self->Finalized();
  };
  callback->function_ = Function::New(env, function, "kestrune-callback", 0, 1, nullptr, finalized);
  if (!callback->function_) return nullptr;
  return callback;
}

void OneShotCallback::Finalized() {
  disarmed_.store(true, std::memory_order_release);
  std::lock_guard<std::mutex> guard(lock_);
  released_ = true;
}

void OneShotCallback::RunQueuedCall(Napi::Env env, Napi::Function js, void*, QueuedCall* queued) {
  std::unique_ptr<QueuedCall> call(queued);
  // A null environment: the queue is being drained at teardown.
  if (env == nullptr || call->self->disarmed_.load(std::memory_order_acquire)) return;
  if (call->code == nullptr) {
    js.Call({env.Null(), Napi::String::New(env, "")});
  } else {
    js.Call({CodeError(env, call->code)});
  }
  // What the host's function throws is the host's uncaught exception, as
  // from any other callback; left pending, Node would drop it with a
  // warning and the process would go on as if nothing had failed.
  if (env.IsExceptionPending()) {
    Napi::Error thrown = env.GetAndClearPendingException();
    napi_fatal_exception(env, thrown.Value());
  }
}

void OneShotCallback::Fire(const char* code) {
  std::lock_guard<std::mutex> guard(lock_);
  if (released_) return;
  released_ = true;
  auto call = std::make_unique<QueuedCall>(QueuedCall{shared_from_this(), code});
  if (function_.NonBlockingCall(call.get()) == napi_ok) call.release();
  function_.Release();
}

void OneShotCallback::DropUnlessFired() {
  std::lock_guard<std::mutex> guard(lock_);
  if (released_) return;
  disarmed_.store(true, std::memory_order_release);
  released_ = true;
  function_.Release();
}

void OneShotCallback::Disarm() {
  // Set first, so that a call already queued is skipped as well.
  disarmed_.store(true, std::memory_order_release);
  DropUnlessFired();
}

}  // namespace kestrune::binding
