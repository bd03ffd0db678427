// receiptJson(receipt) → string: validates a receipt and returns its
// canonical form, synchronously on the JavaScript thread.
#include "binding/arguments.h"
#include "binding/errors.h"
#include "binding/exports.h"
#include "fit/receipt.h"

namespace kestrune::binding {

Napi::Value ReceiptJson(const Napi::CallbackInfo& info) {
  auto receipt = StringArgument(info, 0, "receipt");
  if (!receipt) return info.Env().Undefined();
  auto normalized = CatchOutOfMemory<Result<std::string, const char*>>(
      [&]() -> Result<std::string, const char*> {
        auto canonical = normalize_receipt_json(*receipt);
        if (!canonical.ok()) return fit_error(canonical.error().kind);
        return std::move(canonical).value();
      });
  if (!normalized.ok()) {
    ThrowCode(info.Env(), normalized.error());
    return info.Env().Undefined();
  }
  return Napi::String::New(info.Env(), *normalized);
}

}  // namespace kestrune::binding
