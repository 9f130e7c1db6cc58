// Named kill-on-close job objects for a backend process tree.
#ifndef CORVANE_JOB_JOB_H
#define CORVANE_JOB_JOB_H

#include <node_api.h>

napi_value js_createJob(napi_env env, napi_callback_info info);
napi_value js_joinJob(napi_env env, napi_callback_info info);
napi_value js_jobMember(napi_env env, napi_callback_info info);
napi_value js_jobCount(napi_env env, napi_callback_info info);
napi_value js_terminateJob(napi_env env, napi_callback_info info);

#endif
