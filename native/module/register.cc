// The module's entry: the two exported symbols and the registration table.
#include <stddef.h>

#include "../fs/enter.h"
#include "../fs/entries.h"
#include "../fs/list.h"
#include "../fs/open.h"
#include "../fs/publish.h"
#include "../fs/read.h"
#include "../fs/remove.h"
#include "../fs/remove_tree.h"
#include "../fs/stat.h"
#include "../fs/write.h"
#include "../job/job.h"
#include "../support/close.h"
#include "../support/errors.h"
#include "../support/queue.h"
#include "module_export.h"

// A row: the synchronous callback, and the operation whose promise form goes
// on the "promises" object under the same name.
struct registration_row {
  const char* name;
  napi_callback callback;
  const op_binding* later;
};

// Registration order is part of the module's interface: the exports object's
// properties are enumerated in this order. openOutputChild is a second function
// over the very callback of openChild.
static const registration_row REGISTRATION_TABLE[] = {
    {"openRoot", js_openRoot, &OPEN_ROOT_OP},
    {"openChild", js_openChild, &OPEN_CHILD_OP},
    {"stat", js_stat, &STAT_OP},
    {"openEntry", js_openEntry, &OPEN_ENTRY_OP},
    {"remove", js_remove, &REMOVE_OP},
    {"close", js_close, &CLOSE_OP},
    {"entries", js_entries, &ENTRIES_OP},
    {"read", js_read, &READ_OP},
    {"readChunk", js_readChunk, &READ_CHUNK_OP},
    {"openOutputChild", js_openChild, &OPEN_CHILD_OP},
    {"jobMember", js_jobMember, &JOB_MEMBER_OP},
    {"createJob", js_createJob, &CREATE_JOB_OP},
    {"joinJob", js_joinJob, &JOIN_JOB_OP},
    {"jobCount", js_jobCount, &JOB_COUNT_OP},
    {"terminateJob", js_terminateJob, &TERMINATE_JOB_OP},
    // corvane's own extensions, after the fifteen.
    {"list", js_list, &LIST_OP},
    {"removeTree", js_removeTree, &REMOVE_TREE_QUEUED_OP},
    {"readInto", js_readInto, &READ_INTO_OP},
    {"listBatch", js_listBatch, &LIST_BATCH_OP},
    {"createDirectory", js_createDirectory, &CREATE_DIRECTORY_OP},
    {"createFile", js_createFile, &CREATE_FILE_OP},
    {"createTemporary", js_createTemporary, &CREATE_TEMPORARY_OP},
    {"write", js_write, &WRITE_OP},
    {"sync", js_sync, &SYNC_OP},
    {"publish", js_publish, &PUBLISH_OP},
    {"rename", js_rename, &RENAME_OP},
};

// What the package's promise forms of removeTree and walk need beside them;
// not enumerable, as they are no functions of the interface.
static const napi_callback REMOVAL_HELPERS[] = {js_removalControl, js_stopRemoval, js_removedCount};
static const char* const REMOVAL_HELPER_NAMES[] = {"removalControl", "stopRemoval", "removedCount"};

static bool set_function(napi_env env, napi_value object, const char* name, napi_callback callback,
                         void* data) {
  napi_value function = NULL;
  return napi_create_function(env, name, NAPI_AUTO_LENGTH, callback, data, &function) == napi_ok &&
         napi_set_named_property(env, object, name, function) == napi_ok;
}

// The promise forms, one per row, under the same names, then the helpers.
static bool register_promises(napi_env env, napi_value exports) {
  napi_value promises = NULL;
  if (napi_create_object(env, &promises) != napi_ok) return false;
  for (const registration_row& row : REGISTRATION_TABLE) {
    void* data = const_cast<op_binding*>(row.later);
    if (!set_function(env, promises, row.name, call_later, data)) return false;
  }
  napi_property_descriptor helpers[4];
  for (size_t at = 0; at < 3; at++) {
    helpers[at] = napi_property_descriptor{REMOVAL_HELPER_NAMES[at], NULL, REMOVAL_HELPERS[at], NULL,
                                           NULL, NULL, napi_default, NULL};
  }
  // The package's promises.walk opens and lists directories through this
  // one, which has a promise form only.
  void* enter = const_cast<op_binding*>(&ENTER_DIRECTORIES_OP);
  helpers[3] = napi_property_descriptor{"enterDirectories", NULL, call_later, NULL,
                                        NULL, NULL, napi_default, enter};
  return napi_define_properties(env, promises, 4, helpers) == napi_ok &&
         napi_set_named_property(env, exports, "promises", promises) == napi_ok;
}

// A module missing one of its functions would fail later, far from the cause,
// so a row that cannot be registered makes the load itself fail.
static napi_value register_functions(napi_env env, napi_value exports) {
  for (const registration_row& row : REGISTRATION_TABLE) {
    if (!set_function(env, exports, row.name, row.callback, NULL)) {
      throw_outcome(env, op_outcome_of(OUTCOME_CANNOT_REGISTER));
      return NULL;
    }
  }
  if (!register_promises(env, exports)) {
    throw_outcome(env, op_outcome_of(OUTCOME_CANNOT_REGISTER));
    return NULL;
  }
  return exports;
}

CORVANE_MODULE_EXPORT int32_t node_api_module_get_api_version_v1(void) { return 8; }

CORVANE_MODULE_EXPORT napi_value napi_register_module_v1(napi_env env, napi_value exports) {
  return register_functions(env, exports);
}
