#include "errors.h"

void throw_coded_error(napi_env env, const char* message, const char* code) {
  // While an error is pending, Node-API refuses to set the code and to throw,
  // so the first error raised in a call is the one JavaScript receives.
  napi_value message_value = NULL;
  napi_value error = NULL;
  napi_value code_value = NULL;
  if (napi_create_string_utf8(env, message, NAPI_AUTO_LENGTH, &message_value) != napi_ok) return;
  if (napi_create_error(env, NULL, message_value, &error) != napi_ok) return;
  if (napi_create_string_utf8(env, code, NAPI_AUTO_LENGTH, &code_value) == napi_ok) {
    napi_set_named_property(env, error, "code", code_value);
  }
  napi_throw(env, error);
}

napi_value throw_sys_error(napi_env env, const char* message, sys_error error) {
  if (error.code == SYS_ENOMEM) message = "Native allocation failed";
  throw_coded_error(env, message, error_code_for(error.code));
  return NULL;
}
