#include "binding/arguments.h"

namespace kestrune::binding {
namespace {

bool CheckString(const Napi::CallbackInfo& info, size_t index, const char* name) {
  if (info.Length() > index && info[index].IsString()) return true;
  Napi::TypeError::New(info.Env(), std::string(name) + " must be a string")
      .ThrowAsJavaScriptException();
  return false;
}

}  // namespace

std::optional<std::string> StringArgument(const Napi::CallbackInfo& info, size_t index,
                                          const char* name) {
  if (!CheckString(info, index, name)) return std::nullopt;
  return info[index].As<Napi::String>().Utf8Value();
}

std::optional<Utf8Text> TextArgument(const Napi::CallbackInfo& info, size_t index,
                                     const char* name) {
  if (!CheckString(info, index, name)) return std::nullopt;
  napi_env env = info.Env();
  napi_value value = info[index];
  // Asking for the UTF-8 length would walk the whole string once more. Every
  // UTF-16 unit becomes at most three bytes (a lone surrogate becomes
  // U+FFFD), so a buffer of three bytes per unit always suffices, and only
  // the pages actually written are ever touched.
  size_t units = 0;
  if (napi_get_value_string_utf16(env, value, nullptr, 0, &units) != napi_ok) {
    Napi::Error::New(info.Env(), "GenericFailure").ThrowAsJavaScriptException();
    return std::nullopt;
  }
  const size_t capacity = units * 3 + 1;
  auto bytes = std::make_unique_for_overwrite<char[]>(capacity);
  size_t written = 0;
  if (napi_get_value_string_utf8(env, value, bytes.get(), capacity, &written) != napi_ok) {
    Napi::Error::New(info.Env(), "GenericFailure").ThrowAsJavaScriptException();
    return std::nullopt;
  }
  return Utf8Text(std::move(bytes), written);
}

}  // namespace kestrune::binding
