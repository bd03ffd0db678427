#include "binding/promise_work.h"

#include <optional>

#include "binding/errors.h"

namespace kestrune::binding {
namespace {

class PromiseWorker final : public Napi::AsyncWorker {
 public:
  PromiseWorker(Napi::Env env, std::function<WorkOutcome()> work)
      : Napi::AsyncWorker(env, "kestrune"), deferred_(Napi::Promise::Deferred::New(env)),
        work_(std::move(work)) {}

  Napi::Promise promise() const { return deferred_.Promise(); }

  void Execute() override { outcome_.emplace(work_()); }

  void OnOK() override {
    Napi::Env env = Env();
    if (outcome_->ok()) {
      deferred_.Resolve(Napi::String::New(env, outcome_->value()));
    } else {
      deferred_.Reject(CodeError(env, outcome_->error()));
    }
  }

 private:
  Napi::Promise::Deferred deferred_;
  std::function<WorkOutcome()> work_;
  std::optional<WorkOutcome> outcome_;
};

}  // namespace

Napi::Promise QueuePromiseWork(Napi::Env env, std::function<WorkOutcome()> work) {
  auto* worker = new PromiseWorker(env, std::move(work));  // deletes itself when done
  Napi::Promise promise = worker->promise();
  worker->Queue();
  return promise;
}

}  // namespace kestrune::binding
