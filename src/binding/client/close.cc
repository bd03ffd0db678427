// NativeClient.close() → Promise<undefined>: cancels every running fit at
// once, then stops the scorer on a worker thread.
#include "binding/client/native_client.h"
#include "binding/promise_work.h"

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
  // Deleted unqueued, the work leaves the scorer to the client's release.
  return QueueWithPromise(new CloseWork(info.Env(), client_));
}

}  // namespace kestrune::binding
