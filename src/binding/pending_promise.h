// PendingPromise: a promise and the means to settle it, made and settled
// through Node-API directly so that a failure is seen rather than thrown.
//
// While a worker thread is being terminated no promise can be made, and
// settling one fails. node-addon-api's Deferred would then keep handles it
// never received and throw where nothing can be thrown, which ends the whole
// process; here the promise is simply not made (ok() is false), and a
// failed settle is dropped, since nobody is left to see it.
//
// Not thread-safe: JavaScript thread only.
#ifndef KESTRUNE_BINDING_PENDING_PROMISE_H_
#define KESTRUNE_BINDING_PENDING_PROMISE_H_

#include <napi.h>

namespace kestrune::binding {

class PendingPromise {
 public:
  explicit PendingPromise(napi_env env)
      : env_(env), ok_(napi_create_promise(env, &deferred_, &promise_) == napi_ok) {}

  // False when no promise could be made; then nothing else may be called.
  bool ok() const { return ok_; }

  Napi::Value promise() const { return Napi::Value(env_, promise_); }

  // Each settles the promise at most once, as Node-API requires.
  void Resolve(napi_value value) { Settle(napi_resolve_deferred, value); }
  void Reject(napi_value value) { Settle(napi_reject_deferred, value); }

 private:
  void Settle(napi_status (*settle)(napi_env, napi_deferred, napi_value), napi_value value) {
    if (deferred_ == nullptr) return;
    settle(env_, deferred_, value);
    deferred_ = nullptr;
  }

  napi_env env_;
  napi_deferred deferred_ = nullptr;
  napi_value promise_ = nullptr;
  bool ok_;
};

}  // namespace kestrune::binding

#endif  // KESTRUNE_BINDING_PENDING_PROMISE_H_
