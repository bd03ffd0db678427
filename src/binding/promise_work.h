// PromiseWork: runs a core operation on the host's worker pool and settles
// a promise on the JavaScript thread with its text or number, or its error
// code; and the queueing that every such pool job with a promise shares.
//
// The operation runs on a pool thread and must not touch JavaScript; it
// returns the value to resolve with or the code name to reject with.
#ifndef KESTRUNE_BINDING_PROMISE_WORK_H_
#define KESTRUNE_BINDING_PROMISE_WORK_H_

#include <napi.h>

#include <cstdint>
#include <functional>
#include <string>

#include "base/result.h"
#include "binding/pending_promise.h"

namespace kestrune::binding {

// The outcome of pool work: the text to resolve with, or a code name.
using WorkOutcome = Result<std::string, const char*>;

// The outcome of pool work that resolves with a number.
using NumberOutcome = Result<uint64_t, const char*>;

// Queues `work` and returns the promise it settles; undefined, with nothing
// queued, when no promise can be made (the environment is going away).
Napi::Value QueuePromiseWork(Napi::Env env, std::function<WorkOutcome()> work);
Napi::Value QueueNumberPromiseWork(Napi::Env env, std::function<NumberOutcome()> work);

// Queues `work`, an AsyncWorker that settles the PendingPromise its
// promise() returns, and returns that promise. When no promise could be
// made, deletes the work unqueued and returns undefined.
template <typename Work>
Napi::Value QueueWithPromise(Work* work) {
  Napi::Env env = work->Env();
  if (!work->promise().ok()) {
    delete work;
    return env.Undefined();
  }
  Napi::Value promise = work->promise().promise();
  work->Queue();
  return promise;
}

}  // namespace kestrune::binding

#endif  // KESTRUNE_BINDING_PROMISE_WORK_H_
