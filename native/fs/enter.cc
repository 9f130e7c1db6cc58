// Opening and listing several child directories in one call: a walk enters
// small directories by the thousand, and each trip to the thread pool and
// back costs more than opening and listing one of them, so the walk sends the
// next few it will enter, of whichever directories, in one trip.
#include "enter.h"

#include "../ops/limits.h"
#include "../ops/open.h"
#include "../support/call_args.h"
#include "../support/errors.h"
#include "list.h"

struct entered_child {
  // The directory the child is opened in, held for the call.
  native_resource* dir;
  sys_name name;
  op_outcome outcome;
  sys_file* opened;
  list_result listing;
};

struct enter_call {
  call_header header;
  uint32_t count;
  entered_child children[MAX_ENTERED_DIRECTORIES];
};

static bool array_length(napi_env env, napi_value value, uint32_t* length) {
  bool is_array = false;
  return napi_is_array(env, value, &is_array) == napi_ok && is_array &&
         napi_get_array_length(env, value, length) == napi_ok;
}

// A directory handle or a name that its rule refuses is that child's
// failure, as it would be openChild's; only arguments that are no two arrays
// of the same 1 to MAX_ENTERED_DIRECTORIES elements fail the call.
static op_outcome decode_enter(napi_env env, const napi_value* argv, call_header* call) {
  enter_call* self = reinterpret_cast<enter_call*>(call);
  uint32_t length = 0;
  uint32_t names = 0;
  if (!array_length(env, argv[0], &length) || !array_length(env, argv[1], &names) ||
      names != length || length == 0 || length > MAX_ENTERED_DIRECTORIES) {
    return op_outcome_of(OUTCOME_INVALID_ARGUMENTS);
  }
  for (uint32_t at = 0; at < length; at++) {
    entered_child* child = &self->children[at];
    napi_value dir = NULL;
    napi_value name = NULL;
    if (napi_get_element(env, argv[0], at, &dir) != napi_ok ||
        napi_get_element(env, argv[1], at, &name) != napi_ok) {
      return op_outcome_of(OUTCOME_EXCEPTION_PENDING);
    }
    self->count = at + 1;
    outcome_id outcome = hold_resource(env, dir, RESOURCE_KIND_FS, &child->dir);
    if (outcome != OUTCOME_OK) child->dir = NULL;
    if (outcome == OUTCOME_OK) outcome = read_name_arg(env, name, &child->name);
    child->outcome = op_outcome_of(outcome);
  }
  return OP_SUCCEEDED;
}

// Each child in turn, its opening under the lock of its directory, as
// openChild's rule runs (call.h); a child whose listing fails is closed at
// once.
static void work_enter(call_header* call) {
  enter_call* self = reinterpret_cast<enter_call*>(call);
  for (uint32_t at = 0; at < self->count; at++) {
    entered_child* child = &self->children[at];
    if (op_failed(child->outcome)) continue;
    sys_lock_take(&child->dir->lock);
    child->outcome = ops_open_child(child->dir->file, &child->name, ENTRY_EXPECT_DIRECTORY,
                                    SYS_CHILD_READ, &child->opened);
    sys_lock_give(&child->dir->lock);
    if (op_failed(child->outcome)) continue;
    child->outcome = ops_list_batch(child->opened, true, &child->listing);
    if (!op_failed(child->outcome)) continue;
    sys_close_file(child->opened);
    child->opened = NULL;
  }
}

// The listing first, then the handle: from wrap_file on, the handle value
// owns the object (on failure wrap_file closed it).
static napi_value encode_child(napi_env env, entered_child* child, op_outcome* failure) {
  if (op_failed(child->outcome)) return outcome_error(env, child->outcome);
  napi_value packed = pack_listing(env, &child->listing);
  if (packed == NULL) {
    *failure = op_outcome_of(OUTCOME_NO_MEMORY);
    return NULL;
  }
  napi_value handle = NULL;
  sys_file* opened = child->opened;
  child->opened = NULL;
  *failure = wrap_file(env, opened, &handle);
  if (op_failed(*failure)) return NULL;
  if (napi_set_element(env, packed, 6, handle) != napi_ok) {
    *failure = op_outcome_of(OUTCOME_NO_MEMORY);
    return NULL;
  }
  return packed;
}

static napi_value encode_enter(napi_env env, call_header* call) {
  enter_call* self = reinterpret_cast<enter_call*>(call);
  napi_value result = NULL;
  if (napi_create_array_with_length(env, self->count, &result) != napi_ok) {
    call->outcome = op_outcome_of(OUTCOME_NO_MEMORY);
    return NULL;
  }
  for (uint32_t at = 0; at < self->count; at++) {
    op_outcome failure = OP_SUCCEEDED;
    napi_value value = encode_child(env, &self->children[at], &failure);
    if (value == NULL || napi_set_element(env, result, at, value) != napi_ok) {
      call->outcome = op_failed(failure) ? failure : op_outcome_of(OUTCOME_NO_MEMORY);
      return NULL;
    }
  }
  return result;
}

static void release_enter(call_header* call) {
  enter_call* self = reinterpret_cast<enter_call*>(call);
  for (uint32_t at = 0; at < self->count; at++) {
    entered_child* child = &self->children[at];
    release_name_arg(&child->name);
    if (child->dir != NULL) release_resource(child->dir);
    child->dir = NULL;
    if (child->opened != NULL) sys_close_file(child->opened);
    child->opened = NULL;
    ops_list_release(&child->listing);
  }
}

const op_binding ENTER_DIRECTORIES_OP = {2, sizeof(enter_call), decode_enter, work_enter,
                                         encode_enter, NULL, release_enter, NULL, true, NULL,
                                         NULL};
