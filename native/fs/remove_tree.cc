// The removal of a whole tree; the walk is ops/remove_tree.cc. Its error
// names the entry that stopped it.
#include "remove_tree.h"

#include "../ops/remove_tree.h"
#include "../support/call_args.h"
#include "../support/errors.h"
#include "identity_object.h"

struct remove_tree_call {
  call_header header;
  native_resource* dir;
  sys_name name;
  caller_identity identity;
  identity_source source;
  native_resource* control;
  // Queued with a concurrency above 1: what the threads of the removal share.
  tree_share* share;
  tree_path failed_at;
};

static op_outcome decode_remove_tree(napi_env env, const napi_value* argv, call_header* call) {
  remove_tree_call* self = reinterpret_cast<remove_tree_call*>(call);
  outcome_id outcome = call_hold(env, call, argv[0], RESOURCE_KIND_FS, &self->dir);
  if (outcome == OUTCOME_OK) outcome = read_name_arg(env, argv[1], &self->name);
  if (outcome == OUTCOME_OK) {
    // An entry that is no directory is compared by its size and mtime too,
    // so a queued call reads all four.
    outcome = read_identity_arg(env, argv[2], false, call->mode == CALL_NOW, &self->source,
                                &self->identity);
  }
  return op_outcome_of(outcome);
}

static op_outcome decode_queued_remove_tree(napi_env env, const napi_value* argv,
                                            call_header* call) {
  remove_tree_call* self = reinterpret_cast<remove_tree_call*>(call);
  op_outcome outcome = decode_remove_tree(env, argv, call);
  napi_valuetype type = napi_undefined;
  if (op_failed(outcome) || napi_typeof(env, argv[3], &type) != napi_ok ||
      type == napi_undefined) {
    return outcome;
  }
  outcome = op_outcome_of(call_hold(env, call, argv[3], RESOURCE_KIND_CONTROL, &self->control));
  if (op_failed(outcome) || self->control->control->concurrency <= 1) return outcome;
  self->share = ops_tree_share_new(self->control->control, &self->failed_at);
  return self->share != NULL ? OP_SUCCEEDED : op_outcome_of(OUTCOME_NO_MEMORY);
}

// Only the open and the final confirmation use the caller's directory, so
// only they hold its lock: other calls on that directory go on while the
// tree is removed.
static void work_remove_tree(call_header* call) {
  remove_tree_call* self = reinterpret_cast<remove_tree_call*>(call);
  tree_control* control = self->control != NULL ? self->control->control : NULL;
  tree_top top = {NULL, {}};
  bool locked = call_must_lock(call, self->dir);
  if (locked) sys_lock_take(&self->dir->lock);
  call->outcome = ops_remove_tree_open(self->dir->file, &self->name, &self->identity, &top);
  if (locked) sys_lock_give(&self->dir->lock);
  if (op_failed(call->outcome)) {
    if (self->share != NULL) ops_tree_share_finish(self->share);
    return;
  }
  if (self->share != NULL) {
    call->outcome = ops_remove_tree_walk_shared(&top, self->share);
  } else {
    call->outcome = ops_remove_tree_walk(&top, control, &self->failed_at);
  }
  if (op_failed(call->outcome)) return;
  if (locked) sys_lock_take(&self->dir->lock);
  call->outcome = ops_remove_tree_confirm(self->dir->file, &self->name, &top, &self->failed_at);
  if (locked) sys_lock_give(&self->dir->lock);
}

static uint32_t remove_tree_helpers(call_header* call) {
  remove_tree_call* self = reinterpret_cast<remove_tree_call*>(call);
  return self->share != NULL ? self->control->control->concurrency - 1 : 0;
}

static void help_remove_tree(call_header* call) {
  ops_remove_tree_help(reinterpret_cast<remove_tree_call*>(call)->share);
}

// The own property "path": the components below the tree's directory, [] for
// that directory. Only a failure of the walk itself has one.
static void describe_tree_failure(napi_env env, call_header* call, napi_value error) {
  const tree_path* failed_at = &reinterpret_cast<remove_tree_call*>(call)->failed_at;
  napi_value path = NULL;
  if (!failed_at->named || napi_create_array(env, &path) != napi_ok) return;
  uint32_t index = 0;
  size_t start = 0;
  for (size_t at = 0; at < failed_at->count; at++) {
    if (failed_at->units[at] != 0) continue;
    napi_value component = NULL;
    if (napi_create_string_utf16(env, failed_at->units + start, at - start, &component) ==
        napi_ok) {
      napi_set_element(env, path, index++, component);
    }
    start = at + 1;
  }
  napi_set_named_property(env, error, "path", path);
}

static void release_remove_tree(call_header* call) {
  remove_tree_call* self = reinterpret_cast<remove_tree_call*>(call);
  release_name_arg(&self->name);
  ops_tree_path_release(&self->failed_at);
  ops_tree_share_free(self->share);
  self->share = NULL;
}

// An environment that ends stops its removals as a caller's abort would.
// Helpers still waiting for the tree's listing are let go too, in case the
// removal itself never runs.
static void stop_remove_tree(call_header* call) {
  remove_tree_call* self = reinterpret_cast<remove_tree_call*>(call);
  if (self->control != NULL) self->control->control->stop.store(1, std::memory_order_release);
  if (self->share != NULL) ops_tree_share_finish(self->share);
}

const op_binding REMOVE_TREE_OP = {3, sizeof(remove_tree_call), decode_remove_tree,
                                   work_remove_tree, encode_undefined, describe_tree_failure,
                                   release_remove_tree, NULL, true, NULL, NULL};
const op_binding REMOVE_TREE_QUEUED_OP = {4, sizeof(remove_tree_call), decode_queued_remove_tree,
                                          work_remove_tree, encode_undefined,
                                          describe_tree_failure, release_remove_tree,
                                          stop_remove_tree, true, remove_tree_helpers,
                                          help_remove_tree};

napi_value js_removeTree(napi_env env, napi_callback_info info) {
  remove_tree_call call;
  return call_now(env, info, &REMOVE_TREE_OP, &call.header);
}

// The control behind argv[0], or NULL after throwing.
static tree_control* control_arg(napi_env env, napi_callback_info info) {
  napi_value argv[1];
  native_resource* record = NULL;
  if (!read_call_args(env, info, 1, argv)) {
    throw_outcome(env, op_outcome_of(OUTCOME_INVALID_ARGUMENTS));
    return NULL;
  }
  outcome_id outcome = hold_resource(env, argv[0], RESOURCE_KIND_CONTROL, &record);
  if (outcome != OUTCOME_OK) {
    throw_outcome(env, op_outcome_of(outcome));
    return NULL;
  }
  // The handle value is an argument of this call, so it outlives the hold.
  tree_control* control = record->control;
  release_resource(record);
  return control;
}

// removalControl(concurrency): more threads than MAX_TREE_CONCURRENCY are
// never used, whatever the caller asks for.
napi_value js_removalControl(napi_env env, napi_callback_info info) {
  napi_value argv[1];
  napi_value value = NULL;
  uint64_t concurrency = 0;
  if (!read_call_args(env, info, 1, argv)) {
    throw_outcome(env, op_outcome_of(OUTCOME_INVALID_ARGUMENTS));
    return NULL;
  }
  outcome_id read = read_integer_arg(env, argv[0], UINT32_MAX, OUTCOME_INVALID_ARGUMENTS,
                                     &concurrency);
  if (read != OUTCOME_OK || concurrency == 0) {
    throw_outcome(env, op_outcome_of(OUTCOME_INVALID_ARGUMENTS));
    return NULL;
  }
  if (concurrency > MAX_TREE_CONCURRENCY) concurrency = MAX_TREE_CONCURRENCY;
  op_outcome outcome = wrap_control(env, static_cast<uint32_t>(concurrency), &value);
  if (op_failed(outcome)) throw_outcome(env, outcome);
  return value;
}

napi_value js_stopRemoval(napi_env env, napi_callback_info info) {
  tree_control* control = control_arg(env, info);
  if (control == NULL) return NULL;
  control->stop.store(1, std::memory_order_release);
  return encode_undefined(env, NULL);
}

napi_value js_removedCount(napi_env env, napi_callback_info info) {
  tree_control* control = control_arg(env, info);
  napi_value result = NULL;
  if (control == NULL) return NULL;
  // A double holds every count a tree can reach exactly.
  napi_create_double(env, static_cast<double>(control->removed.load(std::memory_order_relaxed)),
                     &result);
  return result;
}
