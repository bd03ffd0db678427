// version() → the package version
#include "base/version.h"
#include "binding/exports.h"

namespace kestrune::binding {

Napi::Value Version(const Napi::CallbackInfo& info) {
  return Napi::String::New(info.Env(), kVersion);
}

}  // namespace kestrune::binding
