// NativeClient.begin(input, options, cancellation) → Promise<NativeFit>
#include <optional>

#include "binding/arguments.h"
#include "binding/cancellation/native_cancellation.h"
#include "binding/client/native_client.h"
#include "binding/errors.h"
#include "binding/fit/native_fit.h"
#include "binding/promise_work.h"

namespace kestrune::binding {
namespace {

// Runs one begin() off the JavaScript thread: Execute fills outcome_ on a worker thread, then OnOK
// settles the promise back on the JavaScript thread. It owns the input and options because a
// worker cannot read JavaScript values.
class BeginWork final : public Napi::AsyncWorker {
 public:
  BeginWork(Napi::Env env, host::Owner owner, Utf8Text input, std::string options)
      : Napi::AsyncWorker(env, "kestrune-begin"), promise_(env), owner_(std::move(owner)),
        input_(std::move(input)), options_(std::move(options)) {}

  PendingPromise& promise() { return promise_; }

  void Execute() override {
    outcome_.emplace(CatchOutOfMemory<host::HostResult<host::FitDriver>>(
        [&] { return host::FitDriver::Begin(std::move(*owner_), input_.view(), options_); }));
    // Moving from *owner_ leaves the optional engaged, so this destroys whatever remains of the
    // owner now, on the worker thread.
    owner_.reset();
  }

  void OnOK() override {
    Napi::Env env = Env();
    if (!outcome_->ok()) {
      promise_.Reject(CodeError(env, outcome_->error()));
      return;
    }
    Napi::Value fit = NativeFit::New(env, std::move(*outcome_).value());
    // A failed construction leaves its exception pending. No JavaScript caller is waiting here to
    // catch it, so it is cleared and becomes the rejection.
    if (env.IsExceptionPending()) {
      promise_.Reject(env.GetAndClearPendingException().Value());
      return;
    }
    promise_.Resolve(fit);
  }

 private:
  PendingPromise promise_;
  std::optional<host::Owner> owner_;
  Utf8Text input_;
  std::string options_;
  std::optional<host::HostResult<host::FitDriver>> outcome_;
};

}  // namespace

Napi::Value NativeClient::Begin(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  auto input = TextArgument(info, 0, "input");
  if (!input) return env.Undefined();
  auto options = StringArgument(info, 1, "options");
  if (!options) return env.Undefined();
  // An omitted third argument becomes undefined, which fails HandleOf's object test and raises its
  // TypeError.
  std::shared_ptr<host::Cancel> cancel = NativeCancellation::HandleOf(info.Length() > 2 ? info[2] : env.Undefined());
  if (!cancel) return env.Undefined();

  // Registration follows every argument check, so a bad argument throws before begin_fit is
  // called.
  auto owner = client_->begin_fit(std::move(cancel));
  if (!owner.ok()) {
    ThrowCode(env, owner.error());
    return env.Undefined();
  }
  // Deleted unqueued, the work's owner lets the fit's registration go.
  return QueueWithPromise(
      new BeginWork(env, std::move(owner).value(), std::move(*input), std::move(*options)));
}

}  // namespace kestrune::binding
