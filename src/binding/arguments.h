// Argument conversion shared by every exported function and method: checks
// the JavaScript types before any core code runs and throws a TypeError
// otherwise. A string too large to copy throws "InternalError" instead of
// ending the process.
#ifndef KESTRUNE_BINDING_ARGUMENTS_H_
#define KESTRUNE_BINDING_ARGUMENTS_H_

#include <napi.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune::binding {

// The UTF-8 bytes of a JavaScript string, owned. Move-only.
class Utf8Text {
 public:
  Utf8Text(std::unique_ptr<char[]> bytes, size_t size) : bytes_(std::move(bytes)), size_(size) {}

  std::string_view view() const { return {bytes_.get(), size_}; }

 private:
  std::unique_ptr<char[]> bytes_;
  size_t size_;
};

// info[index] as a UTF-8 string, or nullopt with a TypeError pending.
std::optional<std::string> StringArgument(const Napi::CallbackInfo& info, size_t index,
                                          const char* name);

// StringArgument for texts that may be large (input documents): converted
// in one pass, without first measuring the UTF-8 length.
std::optional<Utf8Text> TextArgument(const Napi::CallbackInfo& info, size_t index,
                                     const char* name);

// An optional string argument: absent, null and undefined leave *out empty.
// False with a TypeError pending for any other non-string.
bool OptionalStringArgument(const Napi::CallbackInfo& info, size_t index, const char* name,
                            std::optional<std::string>* out);

}  // namespace kestrune::binding

#endif  // KESTRUNE_BINDING_ARGUMENTS_H_
