// NativeFit.step(reply?, counterId?) → Promise<string>: the next action.
#include <new>
#include <optional>

#include "binding/arguments.h"
#include "binding/fit/native_fit.h"
#include "binding/promise_work.h"

namespace kestrune::binding {

Napi::Value NativeFit::Step(const Napi::CallbackInfo& info) {
  std::optional<std::string> reply, counter_id;
  if (!OptionalStringArgument(info, 0, "reply", &reply) ||
      !OptionalStringArgument(info, 1, "counterId", &counter_id)) {
    return info.Env().Undefined();
  }
  return QueuePromiseWork(info.Env(), [handle = handle_, reply = std::move(reply),
                                       counter_id = std::move(counter_id)]() -> WorkOutcome {
    // Released after the lock, as finish() releases a driver.
    std::optional<host::FitDriver> ended;
    std::lock_guard<std::mutex> guard(handle->lock);
    if (!handle->driver) return "ClosedError";
    try {
      auto next = handle->driver->step(reply, counter_id);
      if (!next.ok()) return next.error();
      return std::move(next).value();
    } catch (const std::bad_alloc&) {
      // A step cut short may leave the session half-way, so the fit ends
      // here; later steps reject with ClosedError.
      ended = std::move(handle->driver);
      handle->driver.reset();
      return "InternalError";
    }
  });
}

}  // namespace kestrune::binding
