// Job objects: a named job whose members all end when the tool's last handle
// to it closes. The tool creates the job, the backend joins it by name before
// its start-up, and the tool asks about membership, counts the active
// processes and terminates them.
#include "job.h"

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "../support/call_args.h"
#include "../support/errors.h"
#include "../support/platform.h"
#include "../support/resource.h"
#include "../support/wide_text.h"

// The structures cross to the system by their published 64-bit layouts; these
// checks hold the SDK's declarations and our own layer's to the same bytes.
static_assert(sizeof(JOBOBJECT_EXTENDED_LIMIT_INFORMATION) == 144,
              "extended limit information is 144 bytes");
static_assert(offsetof(JOBOBJECT_EXTENDED_LIMIT_INFORMATION, BasicLimitInformation) == 0,
              "basic limits open the extended limit information");
static_assert(offsetof(JOBOBJECT_BASIC_LIMIT_INFORMATION, LimitFlags) == 16,
              "LimitFlags is the word at byte 16");
static_assert(sizeof(static_cast<JOBOBJECT_BASIC_LIMIT_INFORMATION*>(nullptr)->LimitFlags) == 4,
              "LimitFlags is 32 bits wide");
static_assert(sizeof(JOBOBJECT_BASIC_ACCOUNTING_INFORMATION) == 48,
              "basic accounting information is 48 bytes");
static_assert(offsetof(JOBOBJECT_BASIC_ACCOUNTING_INFORMATION, TotalProcesses) == 36,
              "TotalProcesses is the word at byte 36");
static_assert(offsetof(JOBOBJECT_BASIC_ACCOUNTING_INFORMATION, ActiveProcesses) == 40,
              "ActiveProcesses is the word at byte 40");
static_assert(sizeof(static_cast<JOBOBJECT_BASIC_ACCOUNTING_INFORMATION*>(nullptr)->ActiveProcesses) == 4,
              "ActiveProcesses is 32 bits wide");
static_assert(JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE == 0x2000, "kill-on-close limit flag");
static_assert(JobObjectExtendedLimitInformation == 9, "extended limit information class");
static_assert(JobObjectBasicAccountingInformation == 1, "basic accounting information class");
static_assert((JOB_OBJECT_ASSIGN_PROCESS | JOB_OBJECT_QUERY) == 5, "access of a joining backend");
static_assert(PROCESS_QUERY_LIMITED_INFORMATION == 0x1000, "access of a membership check");
static_assert(ERROR_ALREADY_EXISTS == 183, "the error of a name already taken");

// A joining backend needs to place itself in the job and nothing more.
constexpr DWORD JOB_JOIN_ACCESS = JOB_OBJECT_ASSIGN_PROCESS | JOB_OBJECT_QUERY;
constexpr UINT JOB_TERMINATE_EXIT_CODE = 1;

// Reads the name argument and returns its UTF-16 copy, or NULL after throwing.
// The UTF-8 copy is released here on every path.
static WCHAR* read_job_name(napi_env env, napi_value value) {
  char* name = read_string_arg(env, value);
  if (name == NULL) return NULL;
  WCHAR* wide_name = utf8_to_wide(name);
  free(name);
  // An allocation failure of the UTF-16 copy cannot be told from a conversion
  // failure, and both are reported as a bad name.
  if (wide_name == NULL) throw_coded_error(env, "Invalid job name", "EINVAL");
  return wide_name;
}

napi_value js_createJob(napi_env env, napi_callback_info info) {
  napi_value argv[1];
  WCHAR* wide_name = NULL;
  HANDLE job = NULL;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits;
  const char* message = NULL;
  // NULL while the code is to come from error, the failed call's own value.
  const char* code = NULL;
  DWORD error = ERROR_SUCCESS;

  if (!read_call_args(env, info, 1, argv)) return NULL;
  wide_name = read_job_name(env, argv[0]);
  if (wide_name == NULL) return NULL;

  // No security attributes: the handle is not inheritable, so no process the
  // tool starts holds the job open behind the tool's back.
  job = CreateJobObjectW(NULL, wide_name);
  // The outcome, which also tells a new job from an existing one, is read
  // before the copy is released.
  error = GetLastError();
  free(wide_name);
  if (job == NULL) {
    message = "Cannot create managed job";
    goto fail;
  }
  // A name that some job holds already gives a handle to that job. It is never
  // adopted: its members and limits are not this tool's to take over.
  if (error == ERROR_ALREADY_EXISTS) {
    message = "Managed job already exists";
    code = "EEXIST";
    goto fail;
  }

  // Only kill-on-close is set: no limits on count, memory, time, priority or
  // affinity, and no breakaway, so every process a member starts is a member.
  memset(&limits, 0, sizeof(limits));
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits,
                               static_cast<DWORD>(sizeof(limits)))) {
    error = GetLastError();
    message = "Cannot constrain managed job";
    goto fail;
  }

  // From here the record owns the handle; on failure wrap_handle closes it.
  return wrap_handle(env, RESOURCE_KIND_JOB, job);

fail:
  if (job != NULL) CloseHandle(job);
  if (code == NULL) return throw_os_error(env, message, error);
  throw_coded_error(env, message, code);
  return NULL;
}

napi_value js_joinJob(napi_env env, napi_callback_info info) {
  napi_value argv[1];
  WCHAR* wide_name = NULL;
  HANDLE job = NULL;
  BOOL joined = FALSE;
  DWORD error = ERROR_SUCCESS;
  napi_value result = NULL;

  if (!read_call_args(env, info, 1, argv)) return NULL;
  wide_name = read_job_name(env, argv[0]);
  if (wide_name == NULL) return NULL;

  job = OpenJobObjectW(JOB_JOIN_ACCESS, FALSE, wide_name);
  error = GetLastError();
  free(wide_name);
  if (job == NULL) return throw_os_error(env, "Cannot open managed job", error);

  // The pseudo-handle of the current process needs no closing.
  joined = AssignProcessToJobObject(job, GetCurrentProcess());
  error = GetLastError();
  // The process keeps no handle to the job: the tool's handle alone decides
  // how long the members live.
  CloseHandle(job);
  if (!joined) return throw_os_error(env, "Cannot join managed job before backend startup", error);

  napi_get_undefined(env, &result);
  return result;
}

napi_value js_jobMember(napi_env env, napi_callback_info info) {
  napi_value argv[2];
  native_resource* record = NULL;
  uint64_t pid = 0;
  HANDLE process = NULL;
  BOOL member = FALSE;
  BOOL checked = FALSE;
  DWORD error = ERROR_SUCCESS;
  napi_value result = NULL;

  if (!read_call_args(env, info, 2, argv)) return NULL;
  // The job comes first, so a bad job is reported whatever the PID is.
  record = unwrap_resource(env, argv[0], RESOURCE_KIND_JOB);
  if (record == NULL) return NULL;
  // A PID must fit 32 bits: a wrapped number would name another process.
  if (!read_integer_arg(env, argv[1], UINT32_MAX, "Invalid managed PID", &pid)) return NULL;

  process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (process == NULL) return throw_last_error(env, "Cannot inspect managed process");
  checked = IsProcessInJob(process, record->handle, &member);
  error = GetLastError();
  CloseHandle(process);
  if (!checked) return throw_os_error(env, "Cannot inspect job membership", error);

  napi_get_boolean(env, member != FALSE, &result);
  return result;
}

napi_value js_jobCount(napi_env env, napi_callback_info info) {
  napi_value argv[1];
  native_resource* record = NULL;
  JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting;
  napi_value result = NULL;

  if (!read_call_args(env, info, 1, argv)) return NULL;
  record = unwrap_resource(env, argv[0], RESOURCE_KIND_JOB);
  if (record == NULL) return NULL;

  memset(&accounting, 0, sizeof(accounting));
  if (!QueryInformationJobObject(record->handle, JobObjectBasicAccountingInformation, &accounting,
                                 static_cast<DWORD>(sizeof(accounting)), NULL)) {
    return throw_last_error(env, "Cannot query managed job");
  }

  napi_create_uint32(env, accounting.ActiveProcesses, &result);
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
  if (!TerminateJobObject(record->handle, JOB_TERMINATE_EXIT_CODE)) {
    return throw_last_error(env, "Cannot stop managed job");
  }

  napi_get_undefined(env, &result);
  return result;
}
