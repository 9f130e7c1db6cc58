/*
 * Builds an outcome's JavaScript Error, message first and code second, for callers to throw or
 * reject with.
 */
#include "errors.h"

napi_value outcome_error(napi_env env, op_outcome outcome) {
  napi_value message_value = NULL;
  napi_value error = NULL;
  napi_value code_value = NULL;
  if (napi_create_string_utf8(env, outcome_message(outcome), NAPI_AUTO_LENGTH, &message_value) !=
          napi_ok ||
      napi_create_error(env, NULL, message_value, &error) != napi_ok) {
    return NULL;
  }
  // The code is best effort: if its string cannot be made, the Error is still returned, only
  // without that property.
  if (napi_create_string_utf8(env, outcome_code(outcome), NAPI_AUTO_LENGTH, &code_value) ==
      napi_ok) {
    napi_set_named_property(env, error, "code", code_value);
  }
  return error;
}

void throw_outcome(napi_env env, op_outcome outcome) {
  if (outcome.id == OUTCOME_EXCEPTION_PENDING) return;
  napi_value error = outcome_error(env, outcome);
  if (error != NULL) napi_throw(env, error);
}
