// PromiseWork: runs a core operation on the host's worker pool and settles
// a promise on the JavaScript thread with its text or its error code.
//
// The operation runs on a pool thread and must not touch JavaScript; it
// returns the resolved text or the code name to reject with.
#ifndef KESTRUNE_BINDING_PROMISE_WORK_H_
#define KESTRUNE_BINDING_PROMISE_WORK_H_

#include <napi.h>

#include <functional>
#include <string>

#include "base/result.h"

namespace kestrune::binding {

// The outcome of pool work: the text to resolve with, or a code name.
using WorkOutcome = Result<std::string, const char*>;

// Queues `work` and returns the promise it settles; undefined, with nothing
// queued, when no promise can be made (the environment is going away).
Napi::Value QueuePromiseWork(Napi::Env env, std::function<WorkOutcome()> work);

}  // namespace kestrune::binding

#endif  // KESTRUNE_BINDING_PROMISE_WORK_H_
