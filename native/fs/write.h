// New directories, new files and temporary files made inside a held
// directory, and writes and flushes through the handles made so.
#ifndef CORVANE_FS_WRITE_H
#define CORVANE_FS_WRITE_H

#include <node_api.h>

#include "../support/call.h"

extern const op_binding CREATE_DIRECTORY_OP;
extern const op_binding CREATE_FILE_OP;
extern const op_binding CREATE_TEMPORARY_OP;
extern const op_binding WRITE_OP;
extern const op_binding SYNC_OP;

napi_value js_createDirectory(napi_env env, napi_callback_info info);
napi_value js_createFile(napi_env env, napi_callback_info info);
napi_value js_createTemporary(napi_env env, napi_callback_info info);
napi_value js_write(napi_env env, napi_callback_info info);
napi_value js_sync(napi_env env, napi_callback_info info);

#endif
