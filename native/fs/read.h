// read(file, limit) and readChunk(file, offset, length).
#ifndef CORVANE_FS_READ_H
#define CORVANE_FS_READ_H

#include "../support/call.h"

extern const op_binding READ_OP;
extern const op_binding READ_CHUNK_OP;
napi_value js_read(napi_env env, napi_callback_info info);
napi_value js_readChunk(napi_env env, napi_callback_info info);

#endif
