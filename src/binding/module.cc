// Module registration: defines the exports and nothing else. Encodings are
// built on first use, never at load.
#include <napi.h>

#include "binding/addon_data.h"
#include "binding/cancellation/native_cancellation.h"
#include "binding/client/native_client.h"
#include "binding/exports.h"
#include "binding/fit/native_fit.h"

namespace {

Napi::Object InitKestrune(Napi::Env env, Napi::Object exports) {
  using namespace kestrune::binding;
  auto* data = new AddonData();
  env.SetInstanceData<AddonData>(data);
  Napi::Function client = NativeClient::Define(env);
  Napi::Function cancellation = NativeCancellation::Define(env);
  Napi::Function fit = NativeFit::Define(env);
  // Classes cannot be defined while the environment is going away (a worker
  // thread terminated as it loads the module); nobody is left to use them.
  if (client.IsEmpty() || cancellation.IsEmpty() || fit.IsEmpty()) return exports;
  data->client = Napi::Persistent(client);
  data->cancellation = Napi::Persistent(cancellation);
  data->fit = Napi::Persistent(fit);

  exports.Set("version", Napi::Function::New(env, Version, "version"));
  exports.Set("count", Napi::Function::New(env, Count, "count"));
  exports.Set("countTokens", Napi::Function::New(env, CountTokens, "countTokens"));
  exports.Set("receiptJson", Napi::Function::New(env, ReceiptJson, "receiptJson"));
  exports.Set("NativeClient", client);
  exports.Set("NativeCancellation", cancellation);
  exports.Set("NativeFit", fit);
  return exports;
}

}  // namespace

NODE_API_MODULE(kestrune, InitKestrune)
