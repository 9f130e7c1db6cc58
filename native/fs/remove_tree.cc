// The removal of a whole tree; the walk is ops/remove_tree.cc. Its error
// names the entry that stopped it.
#include "remove_tree.h"

#include "../ops/remove_tree.h"
#include "../support/call_args.h"
#include "identity_object.h"

struct remove_tree_call {
  call_header header;
  native_resource* dir;
  sys_name name;
  caller_identity identity;
  identity_source source;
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

static void work_remove_tree(call_header* call) {
  remove_tree_call* self = reinterpret_cast<remove_tree_call*>(call);
  call->outcome =
      ops_remove_tree(self->dir->file, &self->name, &self->identity, &self->failed_at);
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
}

const op_binding REMOVE_TREE_OP = {3, sizeof(remove_tree_call), decode_remove_tree,
                                   work_remove_tree, encode_undefined, describe_tree_failure,
                                   release_remove_tree};

napi_value js_removeTree(napi_env env, napi_callback_info info) {
  remove_tree_call call;
  return call_now(env, info, &REMOVE_TREE_OP, &call.header);
}
