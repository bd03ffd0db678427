// NativeFit: the host's handle on one running fit. Created only by
// NativeClient.begin; its state lives until finish() or collection.
#ifndef KESTRUNE_BINDING_FIT_NATIVE_FIT_H_
#define KESTRUNE_BINDING_FIT_NATIVE_FIT_H_

#include <napi.h>

#include <memory>
#include <mutex>
#include <optional>

#include "binding/one_shot_callback.h"
#include "host/fit_driver.h"

namespace kestrune::binding {

// The fit's state behind its lock, shared by the NativeFit and its running
// step tasks. Absent once finished.
struct FitHandle {
  std::mutex lock;
  std::optional<host::FitDriver> driver;
  std::shared_ptr<OneShotCallback> score_callback;

  // Releases the fit: its owner cancels the handle and unregisters it, and
  // the scoring job, if any, is cancelled. No callback runs afterwards.
  void Finish();
  ~FitHandle() { Finish(); }
};

class NativeFit : public Napi::ObjectWrap<NativeFit> {
 public:
  static Napi::Function Define(Napi::Env env);
  // Throws when called from JavaScript; begin() passes the state in.
  explicit NativeFit(const Napi::CallbackInfo& info);

  static Napi::Value New(Napi::Env env, host::FitDriver driver);

  // The `action` getter; checks its receiver itself (see receiver.h).
  static Napi::Value Action(const Napi::CallbackInfo& info);
  Napi::Value Step(const Napi::CallbackInfo& info);
  Napi::Value OnScore(const Napi::CallbackInfo& info);
  Napi::Value CheckCancelled(const Napi::CallbackInfo& info);
  Napi::Value Finish(const Napi::CallbackInfo& info);

 private:
  std::shared_ptr<FitHandle> handle_;
};

}  // namespace kestrune::binding

#endif  // KESTRUNE_BINDING_FIT_NATIVE_FIT_H_
