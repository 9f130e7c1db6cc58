// Opening roots by path and children by one component relative to an open
// directory handle; the rules are ops/open.cc.
#include "open.h"

#include "../ops/open.h"
#include "../support/call_args.h"

// One record serves the three: openRoot leaves dir NULL.
struct open_call {
  // Has to stay the first member: the decode, work, encode and release steps get a call_header
  // pointer and cast it back to open_call.
  call_header header;
  native_resource* dir;
  sys_name name;
  // Set by the decoding of openChild and openEntry; openRoot neither sets nor reads it.
  entry_expectation expectation;
  // Owned by this record from the work step until encode_open hands it to wrap_file; non-NULL at
  // release means it was never handed over.
  sys_file* opened;
};

static op_outcome decode_open_root(napi_env env, const napi_value* argv, call_header* call) {
  open_call* self = reinterpret_cast<open_call*>(call);
  return op_outcome_of(read_name_arg(env, argv[0], &self->name));
}

static op_outcome decode_open_child(napi_env env, const napi_value* argv, call_header* call) {
  open_call* self = reinterpret_cast<open_call*>(call);
  bool is_directory = false;
  // The first failure is the one reported: each later argument is read only while the outcome is
  // still OUTCOME_OK, so a bad handle hides a bad name.
  outcome_id outcome = call_hold(env, call, argv[0], RESOURCE_KIND_FS, &self->dir);
  if (outcome == OUTCOME_OK) outcome = read_name_arg(env, argv[1], &self->name);
  if (outcome == OUTCOME_OK) {
    outcome = read_bool_arg(env, argv[2], OUTCOME_INVALID_ENTRY_KIND, &is_directory);
  }
  self->expectation = is_directory ? ENTRY_EXPECT_DIRECTORY : ENTRY_EXPECT_FILE;
  return op_outcome_of(outcome);
}

static op_outcome decode_open_entry(napi_env env, const napi_value* argv, call_header* call) {
  open_call* self = reinterpret_cast<open_call*>(call);
  outcome_id outcome = call_hold(env, call, argv[0], RESOURCE_KIND_FS, &self->dir);
  if (outcome == OUTCOME_OK) outcome = read_name_arg(env, argv[1], &self->name);
  // With no third argument to name a kind, the entry is opened whether it is a directory or a
  // file.
  self->expectation = ENTRY_EXPECT_ANY;
  return op_outcome_of(outcome);
}

static void work_open_root(call_header* call) {
  open_call* self = reinterpret_cast<open_call*>(call);
  call->outcome = ops_open_root(&self->name, &self->opened);
}

// Serves openChild and openEntry alike; they differ here only in the expectation their decoding
// stored.
static void work_open_child(call_header* call) {
  open_call* self = reinterpret_cast<open_call*>(call);
  call->outcome = ops_open_child(self->dir->file, &self->name, self->expectation, SYS_CHILD_READ,
                                 &self->opened);
}

// From here the handle value owns the object; on failure wrap_file closed it.
static napi_value encode_open(napi_env env, call_header* call) {
  open_call* self = reinterpret_cast<open_call*>(call);
  napi_value value = NULL;
  sys_file* opened = self->opened;
  // Cleared before wrap_file runs, since that call takes the file whether it succeeds or fails;
  // left set, release_open would close it a second time.
  self->opened = NULL;
  call->outcome = wrap_file(env, opened, &value);
  return value;
}

static void release_open(call_header* call) {
  open_call* self = reinterpret_cast<open_call*>(call);
  release_name_arg(&self->name);
  // Reached with a file when the opening succeeded but encode_open did not run.
  if (self->opened != NULL) sys_close_file(self->opened);
  self->opened = NULL;
}

const op_binding OPEN_ROOT_OP = {1, sizeof(open_call), decode_open_root, work_open_root,
                                 encode_open, NULL, release_open};
const op_binding OPEN_CHILD_OP = {3, sizeof(open_call), decode_open_child, work_open_child,
                                  encode_open, NULL, release_open};
// The leading number matches the arguments its decoding reads: 2 here, 3 for openChild with its
// kind, 1 for openRoot.
const op_binding OPEN_ENTRY_OP = {2, sizeof(open_call), decode_open_entry, work_open_child,
                                  encode_open, NULL, release_open};

napi_value js_openRoot(napi_env env, napi_callback_info info) {
  open_call call;
  return call_now(env, info, &OPEN_ROOT_OP, &call.header);
}

napi_value js_openChild(napi_env env, napi_callback_info info) {
  open_call call;
  return call_now(env, info, &OPEN_CHILD_OP, &call.header);
}

napi_value js_openEntry(napi_env env, napi_callback_info info) {
  open_call call;
  return call_now(env, info, &OPEN_ENTRY_OP, &call.header);
}
