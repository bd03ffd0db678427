/*
 * Builds the Error that carries a code name, for a promise rejection or a throw. ThrowCode returns
 * normally with the exception pending, so callers return right after it.
 */
#include "binding/errors.h"

namespace kestrune::binding {

Napi::Value CodeError(Napi::Env env, const char* code_name) {
  napi_value code, message, error;
  napi_create_string_utf8(env, "GenericFailure", NAPI_AUTO_LENGTH, &code);
  napi_create_string_utf8(env, code_name, NAPI_AUTO_LENGTH, &message);
  napi_create_error(env, code, message, &error);
  return Napi::Value(env, error);
}

void ThrowCode(Napi::Env env, const char* code_name) {
  napi_throw(env, CodeError(env, code_name));
}

}  // namespace kestrune::binding
