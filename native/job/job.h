// createJob(name), joinJob(name), jobMember(job, pid), jobCount(job),
// terminateJob(job).
#ifndef CORVANE_JOB_JOB_H
#define CORVANE_JOB_JOB_H

#include "../support/call.h"

// Each operation has a binding and a synchronous callback that runs it at once. The registration
// table pairs the two and uses the binding for the promise form of the same name.
extern const op_binding CREATE_JOB_OP;
extern const op_binding JOIN_JOB_OP;
extern const op_binding JOB_MEMBER_OP;
extern const op_binding JOB_COUNT_OP;
extern const op_binding TERMINATE_JOB_OP;
napi_value js_createJob(napi_env env, napi_callback_info info);
napi_value js_joinJob(napi_env env, napi_callback_info info);
napi_value js_jobMember(napi_env env, napi_callback_info info);
napi_value js_jobCount(napi_env env, napi_callback_info info);
napi_value js_terminateJob(napi_env env, napi_callback_info info);

#endif
