#include "binding/promise_work.h"

#include <optional>

#include "binding/errors.h"
#include "binding/pending_promise.h"

namespace kestrune::binding {
namespace {

class PromiseWorker final : public Napi::AsyncWorker {
 public:
  PromiseWorker(Napi::Env env, std::function<WorkOutcome()> work)
      : Napi::AsyncWorker(env, "kestrune"), promise_(env), work_(std::move(work)) {}

  PendingPromise& promise() { return promise_; }

  void Execute() override { outcome_.emplace(work_()); }

  void OnOK() override {
    Napi::Env env = Env();
    if (outcome_->ok()) {
      promise_.Resolve(Napi::String::New(env, outcome_->value()));
    } else {
      promise_.Reject(CodeError(env, outcome_->error()));
    }
  }

 private:
  PendingPromise promise_;
  std::function<WorkOutcome()> work_;
  std::optional<WorkOutcome> outcome_;
};

}  // namespace

Napi::Value QueuePromiseWork(Napi::Env env, std::function<WorkOutcome()> work) {
  auto* worker = new PromiseWorker(env, std::move(work));  // deletes itself when done
  if (!worker->promise().ok()) {
    delete worker;
    return env.Undefined();
  }
  Napi::Value promise = worker->promise().promise();
  worker->Queue();
  return promise;
}

}  // namespace kestrune::binding
