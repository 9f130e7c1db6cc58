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

napi_value encode_undefined(napi_env env, call_header* call) {
  (void)call;
  napi_value result = NULL;
  napi_get_undefined(env, &result);
  return result;
}

static void release_holds(call_header* call) {
  for (size_t at = 0; at < call->hold_count; at++) release_resource(call->holds[at]);
  call->hold_count = 0;
}

static void throw_failure(napi_env env, const op_binding* op, call_header* call) {
  if (call->outcome.id == OUTCOME_EXCEPTION_PENDING) return;
  napi_value error = outcome_error(env, call->outcome);
  if (error == NULL) return;
  if (op->describe_error != NULL) op->describe_error(env, call, error);
  napi_throw(env, error);
}

napi_value call_now(napi_env env, napi_callback_info info, const op_binding* op,
                    call_header* call) {
  napi_value argv[MAX_CALL_ARGS];
  napi_value result = NULL;
  memset(call, 0, op->call_size);
  call->mode = CALL_NOW;
  if (op->argc > MAX_CALL_ARGS || !read_call_args(env, info, op->argc, argv)) {
    call->outcome = op_outcome_of(OUTCOME_INVALID_ARGUMENTS);
  } else {
    call->outcome = op->decode(env, argv, call);
  }
  if (!op_failed(call->outcome)) op->work(call);
  if (!op_failed(call->outcome)) result = op->encode(env, call);
  if (op_failed(call->outcome)) {
    result = NULL;
    throw_failure(env, op, call);
  }
  op->release(call);
  release_holds(call);
  return result;
}
