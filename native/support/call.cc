#include "call.h"

#include <string.h>

#include "call_args.h"
#include "errors.h"

outcome_id call_hold(napi_env env, call_header* call, napi_value value, int32_t kind,
                     native_resource** record) {
  if (call->hold_count == MAX_CALL_HOLDS) return OUTCOME_RESOURCE_UNAVAILABLE;
  outcome_id outcome = hold_resource(env, value, kind, record);
  if (outcome == OUTCOME_OK) call->holds[call->hold_count++] = *record;
  return outcome;
}

bool call_must_lock(const call_header* call, const native_resource* record) {
  return call->mode == CALL_QUEUED || record->holds > 1;
}

native_resource* call_lock_of(const op_binding* op, const call_header* call) {
  if (op->locks_itself) return NULL;
  for (size_t at = 0; at < call->hold_count; at++) {
    native_resource* record = call->holds[at];
    if (record->kind != RESOURCE_KIND_CONTROL) return call_must_lock(call, record) ? record : NULL;
  }
  return NULL;
}

napi_value encode_undefined(napi_env env, call_header* call) {
  (void)call;
  napi_value result = NULL;
  napi_get_undefined(env, &result);
  return result;
}

void call_release_holds(call_header* call) {
  for (size_t at = 0; at < call->hold_count; at++) release_resource(call->holds[at]);
  call->hold_count = 0;
}

void call_throw_failure(napi_env env, const op_binding* op, call_header* call) {
  if (call->outcome.id == OUTCOME_EXCEPTION_PENDING) return;
  napi_value error = outcome_error(env, call->outcome);
  if (error == NULL) return;
  if (op->describe_error != NULL) op->describe_error(env, call, error);
  napi_throw(env, error);
}

