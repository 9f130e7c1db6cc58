// Bounded reads of a whole regular file or of one chunk of it.
#ifndef CORVANE_FS_READ_H
#define CORVANE_FS_READ_H

#include <node_api.h>

napi_value js_read(napi_env env, napi_callback_info info);
napi_value js_readChunk(napi_env env, napi_callback_info info);

#endif
