// How failures reach JavaScript: an Error whose message is one of the nine
// code names (base/error_codes.h) and whose `code` is "GenericFailure". The
// core's descriptive messages never cross; only the code does.
#ifndef KESTRUNE_BINDING_ERRORS_H_
#define KESTRUNE_BINDING_ERRORS_H_

#include <napi.h>

#include <new>

#include "base/error_codes.h"

namespace kestrune::binding {

// A new Error with `code_name` as its message and "GenericFailure" as code.
Napi::Value CodeError(Napi::Env env, const char* code_name);

// Throws CodeError(code_name) as a pending exception.
void ThrowCode(Napi::Env env, const char* code_name);

// What `work` (a call into the core) returns, or the code "InternalError"
// as an `Outcome` (a Result whose error is a code name) when it runs out of
// memory. The core returns its errors; only a failed allocation throws, and
// it must not unwind into Node.
template <typename Outcome, typename Work>
Outcome CatchOutOfMemory(Work&& work) {
  try {
    return work();
  } catch (const std::bad_alloc&) {
    return Outcome("InternalError");
  }
}

}  // namespace kestrune::binding

#endif  // KESTRUNE_BINDING_ERRORS_H_
