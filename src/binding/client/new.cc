// new NativeClient(approvalPath, queueCapacity, queueTimeoutMs)
#include "binding/arguments.h"
#include "binding/client/native_client.h"
#include "binding/errors.h"

namespace kestrune::binding {
namespace {

// info[index] as an unsigned 32-bit integer, or nullopt with a TypeError
// pending.
std::optional<uint32_t> Uint32Argument(const Napi::CallbackInfo& info, size_t index,
                                       const char* name) {
  if (info.Length() > index && info[index].IsNumber()) {
    const double value = info[index].As<Napi::Number>().DoubleValue();
    // The range test must precede the cast, since converting an out-of-range double to uint32_t is
    // undefined behaviour; NaN already fails the first comparison. The round trip then rejects
    // fractions: 2.5 casts to 2, which differs, while 4294967295 passes.
    if (value >= 0 && value <= 4294967295.0 && value == static_cast<double>(static_cast<uint32_t>(value))) {
      return static_cast<uint32_t>(value);
    }
  }
  // A missing argument, a non-number and a number that fails the test above all end here.
  Napi::TypeError::New(info.Env(), std::string(name) + " must be an unsigned 32-bit integer")
      .ThrowAsJavaScriptException();
  return std::nullopt;
}

}  // namespace

Napi::Function NativeClient::Define(Napi::Env env) {
  return DefineClass(env, "NativeClient",
                     {InstanceMethod<&NativeClient::Begin>("begin"),
                      InstanceMethod<&NativeClient::Close>("close"),
                      InstanceMethod<&NativeClient::Warmup>("warmup")});
}

// Arguments are checked left to right. Each early return leaves an exception pending and client_
// null, so `new` throws and the caller gets no half-built client.
NativeClient::NativeClient(const Napi::CallbackInfo& info) : Napi::ObjectWrap<NativeClient>(info) {
  Napi::Env env = info.Env();
  std::optional<std::string> approval_path;
  if (!OptionalStringArgument(info, 0, "approvalPath", &approval_path)) return;
  auto capacity = Uint32Argument(info, 1, "queueCapacity");
  if (!capacity) return;
  auto timeout = Uint32Argument(info, 2, "queueTimeoutMs");
  if (!timeout) return;
  auto client = host::Client::Create(approval_path, *capacity, *timeout);
  if (!client.ok()) {
    ThrowCode(env, client.error());
    return;
  }
  client_ = std::move(client).value();
}

}  // namespace kestrune::binding
