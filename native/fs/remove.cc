// Guarded removal of one named entry; the rule is ops/remove.cc.
#include "remove.h"

#include "../ops/remove.h"
#include "../support/call_args.h"
#include "identity_object.h"

// Removes one entry from a held directory, provided the arguments decode in order: directory,
// name, kind, then identity. The decoded values stay in one record, which the work step passes
// whole to ops_remove, and the release step gives the name back.
struct remove_call {
  call_header header;
  native_resource* dir;
  sys_name name;
  bool is_directory;
  caller_identity identity;
  identity_source source;
};

static op_outcome decode_remove(napi_env env, const napi_value* argv, call_header* call) {
  remove_call* self = reinterpret_cast<remove_call*>(call);
  outcome_id outcome = call_hold(env, call, argv[0], RESOURCE_KIND_FS, &self->dir);
  if (outcome == OUTCOME_OK) outcome = read_name_arg(env, argv[1], &self->name);
  if (outcome == OUTCOME_OK) {
    outcome = read_bool_arg(env, argv[2], OUTCOME_INVALID_ENTRY_KIND, &self->is_directory);
  }
  if (outcome == OUTCOME_OK) {
    // The kind must already be decoded, because how the identity is read depends on it as well as
    // on whether the call runs at once.
    outcome = read_identity_arg(env, argv[3], self->is_directory, call->mode == CALL_NOW,
                                &self->source, &self->identity);
  }
  return op_outcome_of(outcome);
}

static void work_remove(call_header* call) {
  remove_call* self = reinterpret_cast<remove_call*>(call);
  call->outcome = ops_remove(self->dir->file, &self->name, self->is_directory, &self->identity);
}

// Only the name is released here; the directory was held through the call header.
static void release_remove(call_header* call) {
  release_name_arg(&reinterpret_cast<remove_call*>(call)->name);
}

const op_binding REMOVE_OP = {4, sizeof(remove_call), decode_remove, work_remove,
                              encode_undefined, NULL, release_remove};

napi_value js_remove(napi_env env, napi_callback_info info) {
  remove_call call;
  return call_now(env, info, &REMOVE_OP, &call.header);
}
