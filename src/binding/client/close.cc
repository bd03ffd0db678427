// NativeClient.close() → Promise<undefined>: cancels every running fit at
// once, then stops the scorer on a worker thread.
#include "binding/client/native_client.h"

namespace kestrune::binding {
namespace {

class CloseWork final : public Napi::AsyncWorker {
 public:
  CloseWork(Napi::Env env, std::shared_ptr<host::Client> client)
      : Napi::AsyncWorker(env, "kestrune-close"), deferred_(Napi::Promise::Deferred::New(env)),
        client_(std::move(client)) {}

  Napi::Promise promise() const { return deferred_.Promise(); }
  void Execute() override { client_->close_dispatcher(); }
  void OnOK() override { deferred_.Resolve(Env().Undefined()); }

 private:
  Napi::Promise::Deferred deferred_;
  std::shared_ptr<host::Client> client_;
};

}  // namespace

Napi::Value NativeClient::Close(const Napi::CallbackInfo& info) {
  client_->mark_closed();
  auto* work = new CloseWork(info.Env(), client_);
  Napi::Promise promise = work->promise();
  work->Queue();
  return promise;
}

}  // namespace kestrune::binding
