// NativeClient.close() → Promise<undefined>: cancels every running fit at
// once, then stops the scorer on a worker thread.
#include "binding/client/native_client.h"
#include "binding/pending_promise.h"

namespace kestrune::binding {
namespace {

class CloseWork final : public Napi::AsyncWorker {
 public:
  CloseWork(Napi::Env env, std::shared_ptr<host::Client> client)
      : Napi::AsyncWorker(env, "kestrune-close"), promise_(env), client_(std::move(client)) {}

  PendingPromise& promise() { return promise_; }
  void Execute() override { client_->close_dispatcher(); }
  void OnOK() override { promise_.Resolve(Env().Undefined()); }

 private:
  PendingPromise promise_;
  std::shared_ptr<host::Client> client_;
};

}  // namespace

Napi::Value NativeClient::Close(const Napi::CallbackInfo& info) {
  client_->mark_closed();
  auto* work = new CloseWork(info.Env(), client_);
  if (!work->promise().ok()) {
    // The environment is going away; the client's release stops the scorer.
    delete work;
    return info.Env().Undefined();
  }
  Napi::Value promise = work->promise().promise();
  work->Queue();
  return promise;
}

}  // namespace kestrune::binding
