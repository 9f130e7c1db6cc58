// PENDING: placeholder until this concern lands.
#include "../module/callbacks.h"
#include "../support/errors.h"
napi_value js_jobMember(napi_env env, napi_callback_info) { throw_coded_error(env, "Invalid native arguments", "EINVAL"); return NULL; }
napi_value js_createJob(napi_env env, napi_callback_info) { throw_coded_error(env, "Invalid native arguments", "EINVAL"); return NULL; }
napi_value js_joinJob(napi_env env, napi_callback_info) { throw_coded_error(env, "Invalid native arguments", "EINVAL"); return NULL; }
napi_value js_jobCount(napi_env env, napi_callback_info) { throw_coded_error(env, "Invalid native arguments", "EINVAL"); return NULL; }
napi_value js_terminateJob(napi_env env, napi_callback_info) { throw_coded_error(env, "Invalid native arguments", "EINVAL"); return NULL; }
