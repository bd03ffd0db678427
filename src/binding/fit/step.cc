// NativeFit.step(reply?, counterId?) → Promise<string>: the next action.
#include "binding/errors.h"
#include "binding/fit/native_fit.h"
#include "binding/promise_work.h"

namespace kestrune::binding {
namespace {

// An optional string argument: absent, null and undefined are none.
bool OptionalString(const Napi::CallbackInfo& info, size_t index, const char* name,
                    std::optional<std::string>* out) {
  if (info.Length() <= index || info[index].IsNull() || info[index].IsUndefined()) return true;
  if (!info[index].IsString()) {
    Napi::TypeError::New(info.Env(), std::string(name) + " must be a string, null or undefined")
        .ThrowAsJavaScriptException();
    return false;
  }
  *out = info[index].As<Napi::String>().Utf8Value();
  return true;
}

}  // namespace

Napi::Value NativeFit::Step(const Napi::CallbackInfo& info) {
  std::optional<std::string> reply, counter_id;
  if (!OptionalString(info, 0, "reply", &reply) ||
      !OptionalString(info, 1, "counterId", &counter_id)) {
    return info.Env().Undefined();
  }
  return QueuePromiseWork(info.Env(), [handle = handle_, reply = std::move(reply),
                                       counter_id = std::move(counter_id)]() -> WorkOutcome {
    std::lock_guard<std::mutex> guard(handle->lock);
    if (!handle->driver) return "ClosedError";
    auto next = handle->driver->step(reply, counter_id);
    if (!next.ok()) return next.error();
    return std::move(next).value();
  });
}

}  // namespace kestrune::binding
