/*
 * Runs an operation on a pool thread, keeps its outcome in the worker, then settles the worker's
 * promise on the JavaScript thread. One worker template serves text and number outcomes, with the
 * ToJavaScript overloads picking the conversion. The promise is made in the constructor, so a
 * worker must be created on the JavaScript thread.
 */
#include "binding/promise_work.h"

#include <optional>

#include "binding/errors.h"

namespace kestrune::binding {
namespace {

Napi::Value ToJavaScript(Napi::Env env, const std::string& text) {
  return Napi::String::New(env, text);
}

// Token counts stay far below 2^53, so a double holds them exactly.
Napi::Value ToJavaScript(Napi::Env env, uint64_t number) {
  return Napi::Number::New(env, static_cast<double>(number));
}

template <typename Outcome>
class PromiseWorker final : public Napi::AsyncWorker {
 public:
  PromiseWorker(Napi::Env env, std::function<Outcome()> work)
      : Napi::AsyncWorker(env, "kestrune"), promise_(env), work_(std::move(work)) {}

  PendingPromise& promise() { return promise_; }

  void Execute() override { outcome_.emplace(CatchOutOfMemory<Outcome>(work_)); }

  // Runs after Execute has returned, so outcome_ is filled by now. An error code also arrives
  // here, since it is an ordinary outcome rather than an AsyncWorker error, and becomes a
  // rejection.
  void OnOK() override {
    Napi::Env env = Env();
    if (outcome_->ok()) {
      promise_.Resolve(ToJavaScript(env, outcome_->value()));
    } else {
      promise_.Reject(CodeError(env, outcome_->error()));
    }
  }

 private:
  PendingPromise promise_;
  std::function<Outcome()> work_;
  std::optional<Outcome> outcome_;
};

}  // namespace

Napi::Value QueuePromiseWork(Napi::Env env, std::function<WorkOutcome()> work) {
  // Each worker deletes itself when done.
  return QueueWithPromise(new PromiseWorker<WorkOutcome>(env, std::move(work)));
}

Napi::Value QueueNumberPromiseWork(Napi::Env env, std::function<NumberOutcome()> work) {
  return QueueWithPromise(new PromiseWorker<NumberOutcome>(env, std::move(work)));
}

}  // namespace kestrune::binding
