// The native callbacks behind the exported functions, one per concern's file.
#ifndef CORVANE_MODULE_CALLBACKS_H
#define CORVANE_MODULE_CALLBACKS_H

#include <node_api.h>

// Declares functions of the one signature Node-API requires of a callback, so their addresses can
// stand in a table beside the exported names. An exported name need not have its own function:
// js_openChild serves both openChild and openOutputChild.
napi_value js_openRoot(napi_env env, napi_callback_info info);
napi_value js_openChild(napi_env env, napi_callback_info info);
napi_value js_stat(napi_env env, napi_callback_info info);
napi_value js_openEntry(napi_env env, napi_callback_info info);
napi_value js_remove(napi_env env, napi_callback_info info);
napi_value js_close(napi_env env, napi_callback_info info);
napi_value js_entries(napi_env env, napi_callback_info info);
napi_value js_read(napi_env env, napi_callback_info info);
napi_value js_readChunk(napi_env env, napi_callback_info info);
napi_value js_jobMember(napi_env env, napi_callback_info info);
napi_value js_createJob(napi_env env, napi_callback_info info);
// Takes the job's name, whereas js_jobMember, js_jobCount and js_terminateJob take its record.
napi_value js_joinJob(napi_env env, napi_callback_info info);
napi_value js_jobCount(napi_env env, napi_callback_info info);
napi_value js_terminateJob(napi_env env, napi_callback_info info);

#endif
