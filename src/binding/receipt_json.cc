// receiptJson(receipt) → string: validates a receipt and returns its
// canonical form, synchronously on the JavaScript thread.
#include <new>
#include <optional>

#include "binding/arguments.h"
#include "binding/errors.h"
#include "binding/exports.h"
#include "fit/receipt.h"

namespace kestrune::binding {

Napi::Value ReceiptJson(const Napi::CallbackInfo& info) {
  auto receipt = StringArgument(info, 0, "receipt");
  if (!receipt) return info.Env().Undefined();
  std::optional<FitResult<std::string>> normalized;
  try {
    normalized.emplace(normalize_receipt_json(*receipt));
  } catch (const std::bad_alloc&) {
    ThrowCode(info.Env(), "InternalError");
    return info.Env().Undefined();
  }
  if (!normalized->ok()) {
    ThrowCode(info.Env(), fit_error(normalized->error().kind));
    return info.Env().Undefined();
  }
  return Napi::String::New(info.Env(), normalized->value());
}

}  // namespace kestrune::binding
