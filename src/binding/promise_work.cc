#include "binding/promise_work.h"

#include <optional>

#include "binding/errors.h"

namespace kestrune::binding {
namespace {

class PromiseWorker final : public Napi::AsyncWorker {
 public:
  PromiseWorker(Napi::Env env, std::function<WorkOutcome()> work)
      : Napi::AsyncWorker(env, "kestrune"), promise_(env), work_(std::move(work)) {}

  PendingPromise& promise() { return promise_; }

  void Execute() override { outcome_.emplace(CatchOutOfMemory<WorkOutcome>(work_)); }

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
  return QueueWithPromise(new PromiseWorker(env, std::move(work)));  // deletes itself when done
}

}  // namespace kestrune::binding
