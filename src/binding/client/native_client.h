// NativeClient: the object the host creates once and begins fits with. It
// owns the scorer dispatcher when an approval file is given.
#ifndef KESTRUNE_BINDING_CLIENT_NATIVE_CLIENT_H_
#define KESTRUNE_BINDING_CLIENT_NATIVE_CLIENT_H_

#include <napi.h>

#include <memory>

#include "host/client.h"

namespace kestrune::binding {

class NativeClient : public Napi::ObjectWrap<NativeClient> {
 public:
  static Napi::Function Define(Napi::Env env);
  // new NativeClient(approvalPath?, queueCapacity, queueTimeoutMs)
  explicit NativeClient(const Napi::CallbackInfo& info);

  Napi::Value Begin(const Napi::CallbackInfo& info);
  Napi::Value Close(const Napi::CallbackInfo& info);
  Napi::Value Warmup(const Napi::CallbackInfo& info);

 private:
  std::shared_ptr<host::Client> client_;
};

}  // namespace kestrune::binding

#endif  // KESTRUNE_BINDING_CLIENT_NATIVE_CLIENT_H_
