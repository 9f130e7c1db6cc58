// The module's entry: the two exported symbols and the registration table.
#include <stddef.h>

#include "callbacks.h"

#if defined(_WIN32)
#define CORVANE_MODULE_EXPORT extern "C" __declspec(dllexport)
#else
#define CORVANE_MODULE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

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
};

static napi_value register_functions(napi_env env, napi_value exports) {
  for (const registration_row& row : REGISTRATION_TABLE) {
    napi_value function = NULL;
    // A row whose function could not be made is skipped rather than set from an
    // unset value.
    if (napi_create_function(env, row.name, NAPI_AUTO_LENGTH, row.callback, NULL, &function) !=
        napi_ok) {
      continue;
    }
    napi_set_named_property(env, exports, row.name, function);
  }
  return exports;
}

CORVANE_MODULE_EXPORT int32_t node_api_module_get_api_version_v1(void) { return 8; }

CORVANE_MODULE_EXPORT napi_value napi_register_module_v1(napi_env env, napi_value exports) {
  return register_functions(env, exports);
}
