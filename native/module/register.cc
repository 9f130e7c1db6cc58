// The module's entry: the two exported symbols and the registration table.
#include <stddef.h>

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
#include "../support/errors.h"
#include "../support/resource.h"
#include "module_export.h"

struct registration_row {
  const char* name;
  napi_callback callback;
};

// Registration order is part of the module's interface: the exports object's
// properties are enumerated in this order. openOutputChild is a second function
// over the very callback of openChild.
static const registration_row REGISTRATION_TABLE[] = {
    {"openRoot", js_openRoot},
    {"openChild", js_openChild},
    {"stat", js_stat},
    {"openEntry", js_openEntry},
    {"remove", js_remove},
    {"close", js_close},
    {"entries", js_entries},
    {"read", js_read},
    {"readChunk", js_readChunk},
    {"openOutputChild", js_openChild},
    {"jobMember", js_jobMember},
    {"createJob", js_createJob},
    {"joinJob", js_joinJob},
    {"jobCount", js_jobCount},
    {"terminateJob", js_terminateJob},
    // corvane's own extensions, after the fifteen.
    {"list", js_list},
    {"removeTree", js_removeTree},
    {"readInto", js_readInto},
    {"listBatch", js_listBatch},
    {"createDirectory", js_createDirectory},
    {"createFile", js_createFile},
    {"createTemporary", js_createTemporary},
    {"write", js_write},
    {"sync", js_sync},
    {"publish", js_publish},
    {"rename", js_rename},
};

// A module missing one of its functions would fail later, far from the cause,
// so a row that cannot be registered makes the load itself fail.
static napi_value register_functions(napi_env env, napi_value exports) {
  for (const registration_row& row : REGISTRATION_TABLE) {
    napi_value function = NULL;
    if (napi_create_function(env, row.name, NAPI_AUTO_LENGTH, row.callback, NULL, &function) !=
            napi_ok ||
        napi_set_named_property(env, exports, row.name, function) != napi_ok) {
      throw_outcome(env, op_outcome_of(OUTCOME_CANNOT_REGISTER));
      return NULL;
    }
  }
  return exports;
}

CORVANE_MODULE_EXPORT int32_t node_api_module_get_api_version_v1(void) { return 8; }

CORVANE_MODULE_EXPORT napi_value napi_register_module_v1(napi_env env, napi_value exports) {
  return register_functions(env, exports);
}
