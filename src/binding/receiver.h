// Receiver checks. Node-API checks the receiver of prototype methods, but
// not of accessors, and an object's prototype chain proves nothing about
// what it wraps: a getter taken off one class's prototype, or an argument
// whose prototype was borrowed, would unwrap the wrong native type. Each
// class tags its instances when constructed; getters (defined as plain
// functions, so nothing is unwrapped first) and argument checks test the tag.
#ifndef KESTRUNE_BINDING_RECEIVER_H_
#define KESTRUNE_BINDING_RECEIVER_H_

#include <napi.h>

namespace kestrune::binding {

inline constexpr napi_type_tag kNativeFitTag = {0x6b657374'72756e65ULL, 0x6e61'7469'7665'6669ULL};
inline constexpr napi_type_tag kNativeCancellationTag = {0x6b657374'72756e65ULL, 0x6e61'7469'7665'6361ULL};

// Tags a freshly constructed instance.
inline void TagReceiver(const Napi::CallbackInfo& info, const napi_type_tag& tag) {
  info.This().As<Napi::Object>().TypeTag(&tag);
}

// Defines the getter `accessor` on the prototype of `constructor` (a class
// just defined), as a plain function, so that the receiver is checked before
// anything is unwrapped. Returns the constructor, or an empty function when
// the class or its prototype could not be had (the environment is going
// away); an empty handle must not be used.
inline Napi::Function WithPrototypeGetter(Napi::Function constructor,
                                          const Napi::PropertyDescriptor& accessor) {
  if (constructor.IsEmpty()) return constructor;
  Napi::Value prototype = constructor.Get("prototype");
  if (!prototype.IsObject()) return Napi::Function();
  prototype.As<Napi::Object>().DefineProperty(accessor);
  return constructor;
}

// True when the receiver carries `tag`; otherwise throws a TypeError.
inline bool CheckReceiver(const Napi::CallbackInfo& info, const napi_type_tag& tag) {
  Napi::Value receiver = info.This();
  if (receiver.IsObject() && receiver.As<Napi::Object>().CheckTypeTag(&tag)) return true;
  Napi::TypeError::New(info.Env(), "Illegal invocation").ThrowAsJavaScriptException();
  return false;
}

}  // namespace kestrune::binding

#endif  // KESTRUNE_BINDING_RECEIVER_H_
