// Naming a temporary file, and moving an entry, only when the entry replaced
// or moved is still the one the caller examined.
#ifndef CORVANE_FS_PUBLISH_H
#define CORVANE_FS_PUBLISH_H

#include <node_api.h>

#include "../support/call.h"

extern const op_binding PUBLISH_OP;
extern const op_binding RENAME_OP;

napi_value js_publish(napi_env env, napi_callback_info info);
napi_value js_rename(napi_env env, napi_callback_info info);

#endif
