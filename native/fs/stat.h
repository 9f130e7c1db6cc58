#ifndef CORVANE_FS_STAT_H
#define CORVANE_FS_STAT_H

#include <node_api.h>

#include "identity.h"

// The identity object: six decimal-string properties and the kind, in a fixed
// order; NULL after throwing.
napi_value snapshot_to_object(napi_env env, const sys_identity* snapshot);

napi_value js_stat(napi_env env, napi_callback_info info);

#endif
