// The binding of publish and rename; the rules are ops/publish.cc.
#include "publish.h"

#include "../ops/publish.h"
#include "../support/call_args.h"
#include "identity_object.h"

struct publish_call {
  call_header header;
  native_resource* file;
  native_resource* dir;
  sys_name name;
  // Null: no entry may have the name.
  bool replacing;
  caller_identity identity;
  identity_source source;
};

// The caller's identity object, read as remove reads one. The kind of the
// entry it describes is known only once it is opened, so queued, every
// compared property is read (a directory's size and mtime are then never
// compared).
static outcome_id read_compared_identity(napi_env env, napi_value value, call_header* call,
                                         identity_source* source, caller_identity* identity) {
  return read_identity_arg(env, value, false, call->mode == CALL_NOW, source, identity);
}

static op_outcome decode_publish(napi_env env, const napi_value* argv, call_header* call) {
  publish_call* self = reinterpret_cast<publish_call*>(call);
  napi_valuetype identity_type = napi_undefined;
  outcome_id outcome = call_hold(env, call, argv[0], RESOURCE_KIND_FS, &self->file);
  if (outcome == OUTCOME_OK) outcome = call_hold(env, call, argv[1], RESOURCE_KIND_FS, &self->dir);
  // Once published, a file has its name and can have no other by this call.
  if (outcome == OUTCOME_OK && (self->file->abilities & RESOURCE_TEMPORARY) == 0) {
    outcome = OUTCOME_NOT_UNPUBLISHED_TEMPORARY;
  }
  if (outcome == OUTCOME_OK) outcome = read_name_arg(env, argv[2], &self->name);
  if (outcome == OUTCOME_OK) {
    self->replacing = napi_typeof(env, argv[3], &identity_type) != napi_ok ||
                      identity_type != napi_null;
    if (self->replacing) {
      outcome = read_compared_identity(env, argv[3], call, &self->source, &self->identity);
    }
  }
  return op_outcome_of(outcome);
}

static void work_publish(call_header* call) {
  publish_call* self = reinterpret_cast<publish_call*>(call);
  if (self->file->published) {
    call->outcome = op_outcome_of(OUTCOME_NOT_UNPUBLISHED_TEMPORARY);
    return;
  }
  call->outcome = ops_publish(self->file->file, self->dir->file, &self->name,
                              self->replacing ? &self->identity : NULL);
  if (!op_failed(call->outcome)) self->file->published = true;
}

// The file has its name now: it is no longer discarded at its close, and
// cannot be published again.
static napi_value encode_publish(napi_env env, call_header* call) {
  publish_call* self = reinterpret_cast<publish_call*>(call);
  self->file->abilities &= ~RESOURCE_TEMPORARY;
  return encode_undefined(env, call);
}

static void release_publish(call_header* call) {
  release_name_arg(&reinterpret_cast<publish_call*>(call)->name);
}

const op_binding PUBLISH_OP = {4, sizeof(publish_call), decode_publish, work_publish,
                               encode_publish, NULL, release_publish, NULL, false, NULL, NULL};

napi_value js_publish(napi_env env, napi_callback_info info) {
  publish_call call;
  return call_now(env, info, &PUBLISH_OP, &call.header);
}

struct rename_call {
  call_header header;
  native_resource* dir;
  sys_name name;
  native_resource* to_dir;
  sys_name to_name;
  caller_identity identity;
  identity_source source;
};

static op_outcome decode_rename(napi_env env, const napi_value* argv, call_header* call) {
  rename_call* self = reinterpret_cast<rename_call*>(call);
  outcome_id outcome = call_hold(env, call, argv[0], RESOURCE_KIND_FS, &self->dir);
  if (outcome == OUTCOME_OK) outcome = read_name_arg(env, argv[1], &self->name);
  if (outcome == OUTCOME_OK) {
    outcome = call_hold(env, call, argv[2], RESOURCE_KIND_FS, &self->to_dir);
  }
  if (outcome == OUTCOME_OK) outcome = read_name_arg(env, argv[3], &self->to_name);
  if (outcome == OUTCOME_OK) {
    outcome = read_compared_identity(env, argv[4], call, &self->source, &self->identity);
  }
  return op_outcome_of(outcome);
}

static void work_rename(call_header* call) {
  rename_call* self = reinterpret_cast<rename_call*>(call);
  call->outcome = ops_rename(self->dir->file, &self->name, self->to_dir->file, &self->to_name,
                             &self->identity);
}

static void release_rename(call_header* call) {
  rename_call* self = reinterpret_cast<rename_call*>(call);
  release_name_arg(&self->to_name);
  release_name_arg(&self->name);
}

const op_binding RENAME_OP = {5, sizeof(rename_call), decode_rename, work_rename,
                              encode_undefined, NULL, release_rename, NULL, false, NULL,
                              NULL};

napi_value js_rename(napi_env env, napi_callback_info info) {
  rename_call call;
  return call_now(env, info, &RENAME_OP, &call.header);
}
