// The module's exported free functions. Each converts its arguments, calls
// the core and maps errors; none holds logic of its own.
#ifndef KESTRUNE_BINDING_EXPORTS_H_
#define KESTRUNE_BINDING_EXPORTS_H_

#include <napi.h>

namespace kestrune::binding {

Napi::Value Version(const Napi::CallbackInfo& info);
Napi::Value Count(const Napi::CallbackInfo& info);
Napi::Value CountTokens(const Napi::CallbackInfo& info);
Napi::Value ReceiptJson(const Napi::CallbackInfo& info);

}  // namespace kestrune::binding

#endif  // KESTRUNE_BINDING_EXPORTS_H_
