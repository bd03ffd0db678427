// Per-environment data of the module: the constructors of its classes, so
// the binding can check an argument's class and create NativeFit objects.
#ifndef KESTRUNE_BINDING_ADDON_DATA_H_
#define KESTRUNE_BINDING_ADDON_DATA_H_

#include <napi.h>

namespace kestrune::binding {

struct AddonData {
  Napi::FunctionReference client;
  Napi::FunctionReference cancellation;
  Napi::FunctionReference fit;
};

inline AddonData& Data(Napi::Env env) { return *env.GetInstanceData<AddonData>(); }

}  // namespace kestrune::binding

#endif  // KESTRUNE_BINDING_ADDON_DATA_H_
