// Argument conversion shared by every exported function and method: checks
// the JavaScript types before any core code runs and throws a TypeError
// otherwise.
#ifndef KESTRUNE_BINDING_ARGUMENTS_H_
#define KESTRUNE_BINDING_ARGUMENTS_H_

#include <napi.h>

#include <optional>
#include <string>

namespace kestrune::binding {

// info[index] as a UTF-8 string, or nullopt with a TypeError pending.
std::optional<std::string> StringArgument(const Napi::CallbackInfo& info, size_t index,
                                          const char* name);

}  // namespace kestrune::binding

#endif  // KESTRUNE_BINDING_ARGUMENTS_H_
