// Job objects: a named job whose members all end when the tool's last handle
// to it closes. The tool creates the job, the backend joins it by name before
// its start-up, and the tool asks about membership, counts the active
// processes and terminates them.
#include "job.h"

#include <stdint.h>

#include "../support/call_args.h"
#include "../support/errors.h"
#include "../support/resource.h"

napi_value js_createJob(napi_env env, napi_callback_info info) {
  napi_value argv[1];
  sys_text name;
  sys_job* job = NULL;
  sys_error error = SYS_SUCCESS;

  if (!read_call_args(env, info, 1, argv)) return NULL;
  if (!read_string_arg(env, argv[0], &name)) return NULL;
  // An unnamed job could be joined by no backend, which is all a job is for.
  if (name.count == 0) {
    release_string_arg(&name);
    throw_coded_error(env, "Invalid job name", "EINVAL");
    return NULL;
  }

  error = sys_job_create(name, &job);
  release_string_arg(&name);
  // A name that some job holds already is never adopted: its members and
  // limits are not this tool's to take over.
  if (error.code == SYS_EXISTS) {
    throw_coded_error(env, "Managed job already exists", "EEXIST");
    return NULL;
  }
  if (sys_failed(error)) return throw_sys_error(env, "Cannot create managed job", error);

  // Only kill-on-close is set: no limits on count, memory, time, priority or
  // affinity, and no breakaway, so every process a member starts is a member.
  error = sys_job_set_kill_on_close(job);
  if (sys_failed(error)) {
    sys_close_job(job);
    return throw_sys_error(env, "Cannot constrain managed job", error);
  }

  // From here the record owns the job; on failure wrap_job closes it.
  return wrap_job(env, job);
}

napi_value js_joinJob(napi_env env, napi_callback_info info) {
  napi_value argv[1];
  sys_text name;
  sys_job* job = NULL;
  sys_error error = SYS_SUCCESS;
  napi_value result = NULL;

  if (!read_call_args(env, info, 1, argv)) return NULL;
  if (!read_string_arg(env, argv[0], &name)) return NULL;

  error = sys_job_open(name, &job);
  release_string_arg(&name);
  if (sys_failed(error)) return throw_sys_error(env, "Cannot open managed job", error);

  error = sys_job_join(job);
  // The process keeps no handle to the job: the tool's handle alone decides
  // how long the members live.
  sys_close_job(job);
  if (sys_failed(error)) {
    return throw_sys_error(env, "Cannot join managed job before backend startup", error);
  }

  napi_get_undefined(env, &result);
  return result;
}

napi_value js_jobMember(napi_env env, napi_callback_info info) {
  napi_value argv[2];
  native_resource* record = NULL;
  uint64_t pid = 0;
  sys_process* process = NULL;
  bool member = false;
  sys_error error = SYS_SUCCESS;
  napi_value result = NULL;

  if (!read_call_args(env, info, 2, argv)) return NULL;
  // The job comes first, so a bad job is reported whatever the PID is.
  record = unwrap_resource(env, argv[0], RESOURCE_KIND_JOB);
  if (record == NULL) return NULL;
  // A PID must fit 32 bits: a wrapped number would name another process.
  if (!read_integer_arg(env, argv[1], UINT32_MAX, "Invalid managed PID", &pid)) return NULL;

  error = sys_process_open(static_cast<uint32_t>(pid), &process);
  if (sys_failed(error)) return throw_sys_error(env, "Cannot inspect managed process", error);
  error = sys_job_contains(record->job, process, &member);
  sys_process_close(process);
  if (sys_failed(error)) return throw_sys_error(env, "Cannot inspect job membership", error);

  napi_get_boolean(env, member, &result);
  return result;
}

napi_value js_jobCount(napi_env env, napi_callback_info info) {
  napi_value argv[1];
  native_resource* record = NULL;
  uint32_t active = 0;
  napi_value result = NULL;

  if (!read_call_args(env, info, 1, argv)) return NULL;
  record = unwrap_resource(env, argv[0], RESOURCE_KIND_JOB);
  if (record == NULL) return NULL;

  sys_error error = sys_job_count(record->job, &active);
  if (sys_failed(error)) return throw_sys_error(env, "Cannot query managed job", error);

  napi_create_uint32(env, active, &result);
  return result;
}

napi_value js_terminateJob(napi_env env, napi_callback_info info) {
  napi_value argv[1];
  native_resource* record = NULL;
  napi_value result = NULL;

  if (!read_call_args(env, info, 1, argv)) return NULL;
  record = unwrap_resource(env, argv[0], RESOURCE_KIND_JOB);
  if (record == NULL) return NULL;

  // The job and its record stay open: the tool may still count, ask and close.
  sys_error error = sys_job_terminate(record->job);
  if (sys_failed(error)) return throw_sys_error(env, "Cannot stop managed job", error);

  napi_get_undefined(env, &result);
  return result;
}
