// NativeCancellation: the host's handle for cancelling one fit, before or
// while it runs.
#ifndef KESTRUNE_BINDING_CANCELLATION_NATIVE_CANCELLATION_H_
#define KESTRUNE_BINDING_CANCELLATION_NATIVE_CANCELLATION_H_

#include <napi.h>

#include <memory>

#include "host/cancel.h"

namespace kestrune::binding {

class NativeCancellation : public Napi::ObjectWrap<NativeCancellation> {
 public:
  static Napi::Function Define(Napi::Env env);
  explicit NativeCancellation(const Napi::CallbackInfo& info);

  // The handle behind `value`, or nullptr: with a TypeError pending when it
  // is not a NativeCancellation, or because the environment is going away.
  static std::shared_ptr<host::Cancel> HandleOf(Napi::Value value);

  Napi::Value Cancel(const Napi::CallbackInfo& info);
  // The `started` getter; checks its receiver itself (see receiver.h).
  static Napi::Value Started(const Napi::CallbackInfo& info);

 private:
  std::shared_ptr<host::Cancel> cancel_ = std::make_shared<host::Cancel>();
};

}  // namespace kestrune::binding

#endif  // KESTRUNE_BINDING_CANCELLATION_NATIVE_CANCELLATION_H_
