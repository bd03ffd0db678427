// Module registration: defines the exports and nothing else. Encodings are
// built on first use, never at load.
#include <napi.h>

#include "binding/exports.h"

namespace {

Napi::Object InitKestrune(Napi::Env env, Napi::Object exports) {
  using namespace kestrune::binding;
  exports.Set("version", Napi::Function::New(env, Version, "version"));
  exports.Set("count", Napi::Function::New(env, Count, "count"));
  exports.Set("receiptJson", Napi::Function::New(env, ReceiptJson, "receiptJson"));
  return exports;
}

}  // namespace

NODE_API_MODULE(kestrune, InitKestrune)
