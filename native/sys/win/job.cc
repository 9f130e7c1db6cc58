// Named job objects: created kill-on-close by the tool, joined by name by the
// backend, asked about and terminated through the tool's handle.
#include <stddef.h>
#include <string.h>

#include "win.h"

// The structures cross to the system by their published 64-bit layouts.
static_assert(sizeof(JOBOBJECT_EXTENDED_LIMIT_INFORMATION) == 144,
              "extended limit information is 144 bytes");
static_assert(offsetof(JOBOBJECT_EXTENDED_LIMIT_INFORMATION, BasicLimitInformation) == 0,
              "basic limits open the extended limit information");
static_assert(offsetof(JOBOBJECT_BASIC_LIMIT_INFORMATION, LimitFlags) == 16,
              "LimitFlags is the word at byte 16");
static_assert(sizeof(JOBOBJECT_BASIC_ACCOUNTING_INFORMATION) == 48,
              "basic accounting information is 48 bytes");
static_assert(offsetof(JOBOBJECT_BASIC_ACCOUNTING_INFORMATION, ActiveProcesses) == 40,
              "ActiveProcesses is the word at byte 40");
static_assert(JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE == 0x2000, "kill-on-close limit flag");
static_assert((JOB_OBJECT_ASSIGN_PROCESS | JOB_OBJECT_QUERY) == 5, "access of a joining backend");
static_assert(PROCESS_QUERY_LIMITED_INFORMATION == 0x1000, "access of a membership check");

// A joining backend needs to place itself in the job and nothing more.
constexpr DWORD JOB_JOIN_ACCESS = JOB_OBJECT_ASSIGN_PROCESS | JOB_OBJECT_QUERY;
constexpr UINT JOB_TERMINATE_EXIT_CODE = 1;

static const WCHAR* win_text(sys_text text) { return reinterpret_cast<const WCHAR*>(text.units); }

sys_error sys_job_create(sys_text name, sys_job** job) {
  // No security attributes: the handle is not inheritable, so no process the
  // tool starts holds the job open behind the tool's back.
  HANDLE handle = CreateJobObjectW(NULL, win_text(name));
  // The outcome also tells a new job from an existing one.
  DWORD error = GetLastError();
  if (handle == NULL) return win_error(error);
  // A name that some job holds already gives a handle to that job.
  if (error == ERROR_ALREADY_EXISTS) {
    CloseHandle(handle);
    return sys_error{SYS_EXISTS, error};
  }
  *job = reinterpret_cast<sys_job*>(handle);
  return SYS_SUCCESS;
}

sys_error sys_job_set_kill_on_close(sys_job* job) {
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits;
  memset(&limits, 0, sizeof(limits));
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(win_handle(job), JobObjectExtendedLimitInformation, &limits,
                               static_cast<DWORD>(sizeof(limits)))) {
    return win_last_error();
  }
  return SYS_SUCCESS;
}

sys_error sys_job_open(sys_text name, sys_job** job) {
  HANDLE handle = OpenJobObjectW(JOB_JOIN_ACCESS, FALSE, win_text(name));
  if (handle == NULL) return win_last_error();
  *job = reinterpret_cast<sys_job*>(handle);
  return SYS_SUCCESS;
}

sys_error sys_job_join(sys_job* job) {
  // The pseudo-handle of the current process needs no closing.
  if (!AssignProcessToJobObject(win_handle(job), GetCurrentProcess())) return win_last_error();
  return SYS_SUCCESS;
}

sys_error sys_process_open(uint32_t pid, sys_process** process) {
  HANDLE handle = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (handle == NULL) return win_last_error();
  *process = reinterpret_cast<sys_process*>(handle);
  return SYS_SUCCESS;
}

sys_error sys_job_contains(sys_job* job, sys_process* process, bool* member) {
  BOOL in_job = FALSE;
  if (!IsProcessInJob(win_handle(process), win_handle(job), &in_job)) return win_last_error();
  *member = in_job != FALSE;
  return SYS_SUCCESS;
}

void sys_process_close(sys_process* process) { CloseHandle(win_handle(process)); }

sys_error sys_job_count(sys_job* job, uint32_t* active) {
  JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting;
  memset(&accounting, 0, sizeof(accounting));
  if (!QueryInformationJobObject(win_handle(job), JobObjectBasicAccountingInformation, &accounting,
                                 static_cast<DWORD>(sizeof(accounting)), NULL)) {
    return win_last_error();
  }
  *active = accounting.ActiveProcesses;
  return SYS_SUCCESS;
}

sys_error sys_job_terminate(sys_job* job) {
  if (!TerminateJobObject(win_handle(job), JOB_TERMINATE_EXIT_CODE)) return win_last_error();
  return SYS_SUCCESS;
}

void sys_close_job(sys_job* job) { CloseHandle(win_handle(job)); }
