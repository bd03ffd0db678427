#include "binding/arguments.h"

#include <new>

#include "base/utf8.h"
#include "binding/errors.h"

namespace kestrune::binding {
namespace {

bool CheckString(const Napi::CallbackInfo& info, size_t index, const char* name) {
  if (info.Length() > index && info[index].IsString()) return true;
  Napi::TypeError::New(info.Env(), std::string(name) + " must be a string")
      .ThrowAsJavaScriptException();
  return false;
}

// The UTF-8 copy of a value known to be a string.
std::optional<std::string> CopyString(const Napi::CallbackInfo& info, size_t index) {
  try {
    return info[index].As<Napi::String>().Utf8Value();
  } catch (const std::bad_alloc&) {
    ThrowCode(info.Env(), "InternalError");
    return std::nullopt;
  }
}

}  // namespace

std::optional<std::string> StringArgument(const Napi::CallbackInfo& info, size_t index,
                                          const char* name) {
  if (!CheckString(info, index, name)) return std::nullopt;
  return CopyString(info, index);
}

bool OptionalStringArgument(const Napi::CallbackInfo& info, size_t index, const char* name,
                            std::optional<std::string>* out) {
  if (info.Length() <= index || info[index].IsNull() || info[index].IsUndefined()) return true;
  if (!info[index].IsString()) {
    Napi::TypeError::New(info.Env(), std::string(name) + " must be a string, null or undefined")
        .ThrowAsJavaScriptException();
    return false;
  }
  *out = CopyString(info, index);
  return out->has_value();
}

std::optional<Utf8Text> TextArgument(const Napi::CallbackInfo& info, size_t index,
                                     const char* name) {
  if (!CheckString(info, index, name)) return std::nullopt;
  napi_env env = info.Env();
  napi_value value = info[index];
  // Copying the UTF-16 units out and converting them here, eight or sixteen
  // units at a time, takes a fraction of the time of V8's UTF-8 conversion,
  // on mostly-ASCII and on CJK text alike. Every unit becomes at
  // most three bytes (an unpaired surrogate becomes U+FFFD), so that much
  // room always suffices, and only the pages actually written are touched.
  size_t units = 0;
  if (napi_get_value_string_utf16(env, value, nullptr, 0, &units) != napi_ok) {
    Napi::Error::New(info.Env(), "GenericFailure").ThrowAsJavaScriptException();
    return std::nullopt;
  }
  std::unique_ptr<char16_t[]> utf16(new (std::nothrow) char16_t[units + 1]);
  std::unique_ptr<char[]> bytes(new (std::nothrow) char[units * 3 + 1]);
  if (utf16 == nullptr || bytes == nullptr) {
    ThrowCode(info.Env(), "InternalError");
    return std::nullopt;
  }
  size_t copied = 0;
  if (napi_get_value_string_utf16(env, value, utf16.get(), units + 1, &copied) != napi_ok) {
    Napi::Error::New(info.Env(), "GenericFailure").ThrowAsJavaScriptException();
    return std::nullopt;
  }
  const size_t written = Utf16ToUtf8(std::u16string_view(utf16.get(), copied), bytes.get());
  return Utf8Text(std::move(bytes), written);
}

}  // namespace kestrune::binding
