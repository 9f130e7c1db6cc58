// openRoot(path), openChild(dir, name, isDirectory) (also openOutputChild),
// openEntry(dir, name).
#ifndef CORVANE_FS_OPEN_H
#define CORVANE_FS_OPEN_H

#include "../support/call.h"

extern const op_binding OPEN_ROOT_OP;
extern const op_binding OPEN_CHILD_OP;
extern const op_binding OPEN_ENTRY_OP;
napi_value js_openRoot(napi_env env, napi_callback_info info);
// Also the callback of openOutputChild.
napi_value js_openChild(napi_env env, napi_callback_info info);
napi_value js_openEntry(napi_env env, napi_callback_info info);

#endif
