// Module registration: defines the exports and nothing else. Encodings are
// built on first use, never at load.
#include <napi.h>

#include "binding/exports.h"

namespace kestrune::binding {
namespace {

Napi::Object Init(Napi::Env env, Napi::Object exports) {
  exports.Set("version", Napi::Function::New(env, Version, "version"));
  exports.Set("count", Napi::Function::New(env, Count, "count"));
  return exports;
}

}  // namespace
}  // namespace kestrune::binding

NODE_API_MODULE(kestrune, kestrune::binding::Init)
