// The identity object that JavaScript keeps and later hands back to remove.
#include "stat.h"

#include "identity_object.h"

// Takes the identity of an open handle into the record during the work step, and builds the
// JavaScript object from it only in the encode step, which has the environment.
struct stat_call {
  call_header header;
  native_resource* file;
  sys_identity snapshot;
};

static op_outcome decode_stat(napi_env env, const napi_value* argv, call_header* call) {
  stat_call* self = reinterpret_cast<stat_call*>(call);
  return op_outcome_of(call_hold(env, call, argv[0], RESOURCE_KIND_FS, &self->file));
}

static void work_stat(call_header* call) {
  stat_call* self = reinterpret_cast<stat_call*>(call);
  call->outcome = ops_stat(self->file->file, &self->snapshot);
}

static napi_value encode_stat(napi_env env, call_header* call) {
  stat_call* self = reinterpret_cast<stat_call*>(call);
  napi_value object = identity_to_object(env, &self->snapshot);
  // A missing object replaces the outcome that the work step stored, so the call does not pass for
  // a success.
  if (object == NULL) call->outcome = op_outcome_of(OUTCOME_NO_MEMORY);
  return object;
}

// The snapshot is a member of the record itself, so this binding has nothing to free.
static void release_stat(call_header* call) { (void)call; }

const op_binding STAT_OP = {1, sizeof(stat_call), decode_stat, work_stat, encode_stat, NULL,
                            release_stat};

napi_value js_stat(napi_env env, napi_callback_info info) {
  stat_call call;
  return call_now(env, info, &STAT_OP, &call.header);
}
