#include "binding/arguments.h"

namespace kestrune::binding {

std::optional<std::string> StringArgument(const Napi::CallbackInfo& info, size_t index,
                                          const char* name) {
  if (info.Length() <= index || !info[index].IsString()) {
    Napi::TypeError::New(info.Env(), std::string(name) + " must be a string")
        .ThrowAsJavaScriptException();
    return std::nullopt;
  }
  return info[index].As<Napi::String>().Utf8Value();
}

}  // namespace kestrune::binding
