// version() → "0.6.2"
#include "binding/exports.h"

namespace kestrune::binding {

Napi::Value Version(const Napi::CallbackInfo& info) {
  return Napi::String::New(info.Env(), "0.6.2");
}

}  // namespace kestrune::binding
