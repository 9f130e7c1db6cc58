// read(file, limit), readChunk(file, offset, length) and the extension
// readInto(file, buffer, offset).
#ifndef CORVANE_FS_READ_H
#define CORVANE_FS_READ_H

#include "../support/call.h"

extern const op_binding READ_OP;
extern const op_binding READ_CHUNK_OP;
extern const op_binding READ_INTO_OP;
napi_value js_read(napi_env env, napi_callback_info info);
napi_value js_readChunk(napi_env env, napi_callback_info info);
napi_value js_readInto(napi_env env, napi_callback_info info);

#endif
