// PENDING: placeholder until this concern lands.
#include "../module/callbacks.h"
#include "../support/errors.h"
napi_value js_read(napi_env env, napi_callback_info) { throw_coded_error(env, "Invalid native arguments", "EINVAL"); return NULL; }
napi_value js_readChunk(napi_env env, napi_callback_info) { throw_coded_error(env, "Invalid native arguments", "EINVAL"); return NULL; }
