// OneShotCallback: a JavaScript function that another thread (the scorer's
// dispatcher thread) asks to call exactly once, on the JavaScript thread.
//
// It keeps the event loop alive only while a call is still expected:
// firing queues the call and releases the thread-safe function; disarming
// releases it without a call, and a call already queued but not yet run is
// then skipped, so nothing is called after its owner has finished.
//
// An exception the function throws becomes the process's uncaught
// exception, as one thrown by a timer's callback would.
//
// When the environment goes away first (a worker thread terminated), Node
// deletes the thread-safe function itself; its finalizer marks the callback
// released, so neither Fire nor Disarm touches it afterwards.
//
// Thread-safe: Fire races Disarm or DropUnlessFired, and the first one
// wins. Disarm and DropUnlessFired must run on the JavaScript thread.
#ifndef KESTRUNE_BINDING_ONE_SHOT_CALLBACK_H_
#define KESTRUNE_BINDING_ONE_SHOT_CALLBACK_H_

#include <napi.h>

#include <atomic>
#include <memory>
#include <mutex>

namespace kestrune::binding {

class OneShotCallback : public std::enable_shared_from_this<OneShotCallback> {
 public:
  // Null when no thread-safe function can be made, as while the
  // environment is being torn down; an exception may then be pending.
  static std::shared_ptr<OneShotCallback> Create(Napi::Env env, Napi::Function function);

  // Calls the function with (null, "") when `code` is null, else with an
  // Error carrying that code.
  void Fire(const char* code);

  void Disarm();

  // Releases the function without a call unless it has fired already; a
  // call that firing queued still runs. For a callback that a later one
  // replaces: the job that completed before the replacement was due to it.
  void DropUnlessFired();

 private:
  OneShotCallback() = default;

  // One queued call. Its handler owns it, so it is freed even when the
  // environment goes away before the call could run.
  struct QueuedCall {
    std::shared_ptr<OneShotCallback> self;
    const char* code;
  };
  static void RunQueuedCall(Napi::Env env, Napi::Function js, void*, QueuedCall* call);
  using Function = Napi::TypedThreadSafeFunction<void, QueuedCall, RunQueuedCall>;

  // The thread-safe function's finalizer: from here on it is gone.
  void Finalized();

  std::mutex lock_;
  Function function_;
  bool released_ = false;
  std::atomic<bool> disarmed_{false};
};

}  // namespace kestrune::binding

#endif  // KESTRUNE_BINDING_ONE_SHOT_CALLBACK_H_
