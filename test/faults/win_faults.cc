// The hooks that replace corvane.node's kernel32 imports and the two ntdll
// functions it looks up, so that any Windows call of the module can fail with
// the error it gives on Windows, and its answers can say what Wine cannot.
// Import-table hooks carry no context, so the plan lives in one static record;
// only calls made on the thread that installed the hooks are counted, unless
// the plan counts every thread's (the promise forms run on the pool).
#include "win_faults.h"

#include <string.h>

// The shapes of the three ntdll functions, which the module finds at run time and not through its
// import table. real_fn casts the void* kept in state.real back to these types, so parameters and
// the NTAPI convention must match ntdll's own, or the call breaks its stack or registers.
typedef NTSTATUS(NTAPI* nt_create_file_fn)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES,
                                           PIO_STATUS_BLOCK, PLARGE_INTEGER, ULONG, ULONG, ULONG,
                                           ULONG, PVOID, ULONG);
typedef ULONG(NTAPI* nt_status_to_dos_error_fn)(NTSTATUS);
typedef NTSTATUS(NTAPI* nt_set_information_file_fn)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, ULONG);

// Indexed by win_fault_function, so the rows must stand in the order of that enum. The last flag
// is can_fail: where it is false, should_fail counts the call but answers false, and that
// function's hook ignores the answer. The flag before it is true for the three ntdll functions.
const win_fault_function_row WIN_FAULT_FUNCTIONS[WF_FUNCTION_COUNT] = {
    {"CreateFileW", false, true},
    {"GetFileInformationByHandle", false, true},
    {"GetFileInformationByHandleEx", false, true},
    {"SetFileInformationByHandle", false, true},
    {"GetFileType", false, true},
    {"SetFilePointerEx", false, true},
    {"ReadFile", false, true},
    {"CloseHandle", false, false},
    {"GetLastError", false, false},
    {"SetLastError", false, false},
    {"GetModuleHandleW", false, true},
    {"GetProcAddress", false, true},
    {"CreateJobObjectW", false, true},
    {"OpenJobObjectW", false, true},
    {"SetInformationJobObject", false, true},
    {"QueryInformationJobObject", false, true},
    {"AssignProcessToJobObject", false, true},
    {"IsProcessInJob", false, true},
    {"TerminateJobObject", false, true},
    {"OpenProcess", false, true},
    {"GetCurrentProcess", false, false},
    {"DeviceIoControl", false, true},
    {"AcquireSRWLockExclusive", false, false},
    {"ReleaseSRWLockExclusive", false, false},
    {"SleepConditionVariableSRW", false, false},
    {"WakeAllConditionVariable", false, false},
    {"Sleep", false, false},
    {"WriteFile", false, true},
    {"FlushFileBuffers", false, true},
    // Since Windows XP it cannot fail; it only mixes a temporary name.
    {"QueryPerformanceCounter", false, false},
    {"NtCreateFile", true, true},
    {"RtlNtStatusToDosError", true, false},
    {"NtSetInformationFile", true, true},
};

// Enough for every handle a test holds at once; one more is a foreign close
// later, which fails the sweep rather than passing unseen.
constexpr size_t WIN_FAULT_MAX_OWNED = 4096;

// Static storage starts this record as all zeros, which gives an empty ledger and a free lock. The
// plan and trace are replaced or cleared by win_faults_set_plan; the handle ledger is not, and
// runs on from one plan to the next.
struct win_fault_state {
  bool installed;
  // The handles of the module, taken on whichever thread opened or closed
  // them (SRWLOCK_INIT is all zeros).
  SRWLOCK owned_lock;
  // The entries below owned_count are the handles now held, in no particular order, since a
  // removal moves the last entry into the gap.
  size_t owned_count;
  HANDLE owned[WIN_FAULT_MAX_OWNED];
  // Goes on counting after foreign is full, so it can exceed the number of values kept; foreign
  // holds the earliest ones.
  long foreign_closes;
  uintptr_t foreign[WIN_FAULT_MAX_FOREIGN];
  // The thread that called win_faults_begin; without all_threads, calls on other threads go
  // through uncounted and are not failed.
  DWORD thread;
  HMODULE ntdll;
  // The real entry points, by function. Import hooks get theirs from win_faults_take_over, the
  // ntdll hooks from hook_get_proc_address. A slot must be filled before its hook can run, because
  // the hooks call through it without a null check.
  void* real[WF_FUNCTION_COUNT];
  win_fault_plan plan;
  // How many successful queries have met the file with plan.reparse_index since the plan was set;
  // compared with plan.reparse_from.
  long reparse_seen;
  win_fault_trace trace;
};

static win_fault_state state;

template <typename T>
static T real_fn(win_fault_function function) {
  // The caller must name the exact type of the function in that slot; the cast checks nothing.
  return reinterpret_cast<T>(state.real[function]);
}

// Counts the call and says whether it is the one to fail; the error to fail
// with is state.plan.error.
static bool counted_thread(void) {
  // Also used by after_success, the reparse answer and the sum of sleeps, so one rule decides
  // which threads a plan touches.
  return state.plan.all_threads || GetCurrentThreadId() == state.thread;
}

// A plan chooses either by function or by position. With fail_function set to ReadFile, fail_skip
// 2 and fail_times 0, the first two ReadFile calls pass, the third fails, and later ones pass
// because one injection was allowed. With fail_at 5 and no function, only the fifth counted call
// can fail.
static bool should_fail(win_fault_function function) {
  if (!counted_thread()) return false;
  win_fault_trace& trace = state.trace;
  trace.calls++;
  // Calls beyond the size of the trace are still counted, so fail_at can point past it; only their
  // function numbers are not kept.
  if (static_cast<size_t>(trace.calls) <= WIN_FAULT_MAX_TRACE) {
    trace.functions[trace.calls - 1] = static_cast<unsigned char>(function);
  }
  // Comes after the counting, so functions that cannot fail still take up a position. If call
  // number fail_at is a CloseHandle, nothing is injected under that plan.
  if (!WIN_FAULT_FUNCTIONS[function].can_fail) return false;
  const win_fault_plan& plan = state.plan;
  // A fail_function of zero or more takes precedence and fail_at is then ignored; a negative one
  // leaves the choice to fail_at, where 0 chooses no call.
  bool chosen = plan.fail_function >= 0 ? plan.fail_function == function
                                        : plan.fail_at != 0 && trace.calls == plan.fail_at;
  // The increment sits behind the tests to its left, so chosen_calls counts only calls of the
  // named function, and the first fail_skip of them pass.
  if (chosen && plan.fail_function >= 0 && ++trace.chosen_calls <= plan.fail_skip) return false;
  // -1 stands for no limit. A fail_times of zero or less means one failure, so a plan that leaves
  // it at zero still injects once.
  long allowed = plan.fail_every ? -1 : plan.fail_times > 0 ? plan.fail_times : 1;
  if (!chosen || (allowed >= 0 && trace.injections >= allowed)) return false;
  // Keeps the position of the first failure only; injections counts them all.
  if (trace.injected == 0) trace.injected = trace.calls;
  trace.injections++;
  return true;
}

// A handle that a call of the module returned open.
static void note_opened(HANDLE handle) {
  // Both values are tested because CreateFileW reports failure with INVALID_HANDLE_VALUE and the
  // other opening calls with NULL. The hooks can therefore pass on a result without checking it
  // first.
  if (handle == NULL || handle == INVALID_HANDLE_VALUE) return;
  AcquireSRWLockExclusive(&state.owned_lock);
  if (state.owned_count < WIN_FAULT_MAX_OWNED) state.owned[state.owned_count++] = handle;
  ReleaseSRWLockExclusive(&state.owned_lock);
}

// Taken out before the real close, so that the value, once free, may be
// reused by any other thread; one the module does not hold is a foreign
// close, counted on every thread.
static void note_closed(HANDLE handle) {
  AcquireSRWLockExclusive(&state.owned_lock);
  bool found = false;
  for (size_t at = 0; at < state.owned_count; at++) {
    if (state.owned[at] == handle) {
      // The last entry fills the gap: closing a in [a, b, c] leaves [c, b]. When the match is
      // itself the last entry it is copied onto itself and dropped by the count. One close takes
      // out one entry, even if the same value was noted twice.
      state.owned[at] = state.owned[--state.owned_count];
      found = true;
      break;
    }
  }
  if (!found) {
    // The value is stored at the old count before the increment below, so the first foreign close
    // lands in slot 0.
    if (static_cast<size_t>(state.foreign_closes) < WIN_FAULT_MAX_FOREIGN) {
      state.foreign[state.foreign_closes] = reinterpret_cast<uintptr_t>(handle);
    }
    state.foreign_closes++;
  }
  ReleaseSRWLockExclusive(&state.owned_lock);
}

// Returns a copy made under the lock, so the count of open handles and the foreign closes belong
// to the same moment even while pool threads open and close. Slots of foreign that were not filled
// read as zero. To judge one test alone, compare with a ledger taken before it, as a new plan
// resets nothing here.
win_fault_ledger win_faults_ledger(void) {
  win_fault_ledger ledger = {};
  AcquireSRWLockExclusive(&state.owned_lock);
  ledger.open = state.owned_count;
  ledger.foreign_closes = state.foreign_closes;
  for (size_t at = 0; at < WIN_FAULT_MAX_FOREIGN; at++) ledger.foreign[at] = state.foreign[at];
  ReleaseSRWLockExclusive(&state.owned_lock);
  return ledger;
}

// A successful call may leave any last error behind; the poison makes one
// that the module must not read.
static void after_success(bool succeeded) {
  // A failed call keeps its last error, since the module has to read that one. A poison of 0
  // switches this off.
  if (succeeded && state.plan.poison != 0 && counted_thread()) {
    SetLastError(state.plan.poison);
  }
}

// Lets the hooks that return BOOL set the planned error and return in one expression, without
// reaching the real function.
static BOOL fail_with(DWORD error) {
  SetLastError(error);
  return FALSE;
}

static HANDLE WINAPI hook_create_file(LPCWSTR name, DWORD access, DWORD share,
                                      LPSECURITY_ATTRIBUTES security, DWORD disposition,
                                      DWORD flags, HANDLE pattern) {
  if (should_fail(WF_CREATE_FILE)) {
    SetLastError(state.plan.error);
    return INVALID_HANDLE_VALUE;
  }
  HANDLE handle = real_fn<decltype(&CreateFileW)>(WF_CREATE_FILE)(name, access, share, security,
                                                                  disposition, flags, pattern);
  // Noted before the poison is set, so that the lock calls inside note_opened cannot disturb the
  // last error the module will see. For a failed open note_opened returns at once and leaves the
  // real error in place.
  note_opened(handle);
  after_success(handle != INVALID_HANDLE_VALUE);
  return handle;
}

static BOOL WINAPI hook_get_file_information(HANDLE handle, LPBY_HANDLE_FILE_INFORMATION info) {
  if (should_fail(WF_GET_FILE_INFORMATION)) return fail_with(state.plan.error);
  BOOL done = real_fn<decltype(&GetFileInformationByHandle)>(WF_GET_FILE_INFORMATION)(handle, info);
  if (done && state.plan.reparse && counted_thread()) {
    // Joins the two halves of the file index: high 1 and low 5 give 0x100000005.
    uint64_t index = (static_cast<uint64_t>(info->nFileIndexHigh) << 32) | info->nFileIndexLow;
    // Only queries of the chosen file advance reparse_seen. With reparse_from 2, the first query
    // gets the true attributes and the second and later ones show a reparse point, as if the file
    // had been swapped between two checks. The file on disk is not changed.
    if (index == state.plan.reparse_index && ++state.reparse_seen >= state.plan.reparse_from) {
      info->dwFileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    }
  }
  after_success(done != FALSE);
  return done;
}

static BOOL WINAPI hook_get_file_information_ex(HANDLE handle, FILE_INFO_BY_HANDLE_CLASS kind,
                                                LPVOID buffer, DWORD size) {
  if (should_fail(WF_GET_FILE_INFORMATION_EX)) return fail_with(state.plan.error);
  BOOL done = real_fn<decltype(&GetFileInformationByHandleEx)>(WF_GET_FILE_INFORMATION_EX)(
      handle, kind, buffer, size);
  after_success(done != FALSE);
  return done;
}

static BOOL WINAPI hook_set_file_information(HANDLE handle, FILE_INFO_BY_HANDLE_CLASS kind,
                                             LPVOID buffer, DWORD size) {
  if (should_fail(WF_SET_FILE_INFORMATION)) {
    // With pretend, the chosen call reports success although nothing was set, which shows whether
    // the module checks the effect or trusts the answer. The trace still records it as an
    // injection, and plan.error is not used.
    if (!state.plan.pretend) return fail_with(state.plan.error);
    after_success(true);
    return TRUE;
  }
  BOOL done = real_fn<decltype(&SetFileInformationByHandle)>(WF_SET_FILE_INFORMATION)(
      handle, kind, buffer, size);
  after_success(done != FALSE);
  return done;
}

// No poison here: FILE_TYPE_UNKNOWN with a clear last error is a real answer.
static DWORD WINAPI hook_get_file_type(HANDLE handle) {
  if (should_fail(WF_GET_FILE_TYPE)) {
    SetLastError(state.plan.error);
    return FILE_TYPE_UNKNOWN;
  }
  return real_fn<decltype(&GetFileType)>(WF_GET_FILE_TYPE)(handle);
}

static BOOL WINAPI hook_set_file_pointer(HANDLE handle, LARGE_INTEGER distance,
                                         PLARGE_INTEGER position, DWORD method) {
  if (should_fail(WF_SET_FILE_POINTER)) return fail_with(state.plan.error);
  BOOL done = real_fn<decltype(&SetFilePointerEx)>(WF_SET_FILE_POINTER)(handle, distance, position,
                                                                        method);
  after_success(done != FALSE);
  return done;
}

static BOOL WINAPI hook_read_file(HANDLE handle, LPVOID buffer, DWORD count, LPDWORD done_count,
                                  LPOVERLAPPED overlapped) {
  // An injected failure leaves the buffer and done_count as the caller had them.
  if (should_fail(WF_READ_FILE)) return fail_with(state.plan.error);
  BOOL done = real_fn<decltype(&ReadFile)>(WF_READ_FILE)(handle, buffer, count, done_count,
                                                         overlapped);
  after_success(done != FALSE);
  return done;
}

static BOOL WINAPI hook_close_handle(HANDLE handle) {
  // Called for the count alone: the table marks CloseHandle as unable to fail, so the handle is
  // really closed under every plan.
  should_fail(WF_CLOSE_HANDLE);
  note_closed(handle);
  BOOL done = real_fn<decltype(&CloseHandle)>(WF_CLOSE_HANDLE)(handle);
  after_success(done != FALSE);
  return done;
}

static DWORD WINAPI hook_get_last_error(void) {
  // Read before counting, which itself changes no last error.
  DWORD error = GetLastError();
  should_fail(WF_GET_LAST_ERROR);
  return error;
}

static void WINAPI hook_set_last_error(DWORD error) {
  should_fail(WF_SET_LAST_ERROR);
  // Comes after the counting, so the value the module sets is the last thing to touch the last
  // error.
  SetLastError(error);
}

static HMODULE WINAPI hook_get_module_handle(LPCWSTR name) {
  if (should_fail(WF_GET_MODULE_HANDLE)) {
    SetLastError(state.plan.error);
    return NULL;
  }
  HMODULE module = real_fn<decltype(&GetModuleHandleW)>(WF_GET_MODULE_HANDLE)(name);
  after_success(module != NULL);
  return module;
}

static NTSTATUS NTAPI hook_nt_create_file(PHANDLE handle, ACCESS_MASK access,
                                          POBJECT_ATTRIBUTES attributes, PIO_STATUS_BLOCK io,
                                          PLARGE_INTEGER size, ULONG file_attributes, ULONG share,
                                          ULONG disposition, ULONG options, PVOID ea,
                                          ULONG ea_length) {
  // This function reports by its return value, so plan.error must hold an NTSTATUS here and not a
  // Win32 code. For example 0xC0000022, access denied, becomes negative in the cast, which is what
  // marks a failure. The last error plays no part, hence no poison either.
  if (should_fail(WF_NT_CREATE_FILE)) return static_cast<NTSTATUS>(state.plan.error);
  NTSTATUS status = real_fn<nt_create_file_fn>(WF_NT_CREATE_FILE)(
      handle, access, attributes, io, size, file_attributes, share, disposition, options, ea,
      ea_length);
  // Zero and positive statuses are successes; only then has the handle been written, so it must
  // not be read after a failure.
  if (status >= 0) note_opened(*handle);
  return status;
}

static NTSTATUS NTAPI hook_nt_set_information_file(HANDLE handle, PIO_STATUS_BLOCK io, PVOID info,
                                                   ULONG length, ULONG kind) {
  // As in hook_nt_create_file, the plan's error is an NTSTATUS.
  if (should_fail(WF_NT_SET_INFORMATION_FILE)) return static_cast<NTSTATUS>(state.plan.error);
  return real_fn<nt_set_information_file_fn>(WF_NT_SET_INFORMATION_FILE)(handle, io, info, length,
                                                                         kind);
}

static ULONG NTAPI hook_nt_status_to_dos_error(NTSTATUS status) {
  // Counted only; the translation is ntdll's own, also for a status that the plan injected.
  should_fail(WF_NT_STATUS_TO_DOS_ERROR);
  return real_fn<nt_status_to_dos_error_fn>(WF_NT_STATUS_TO_DOS_ERROR)(status);
}

// Only the lookups of ntdll's functions are the module's own calls; the
// delay-load helper binds the Node-API imports through the same entry.
static FARPROC WINAPI hook_get_proc_address(HMODULE module, LPCSTR name) {
  auto real = real_fn<decltype(&GetProcAddress)>(WF_GET_PROC_ADDRESS);
  // The NULL test keeps a NULL module from matching when state.ntdll is itself NULL. A name whose
  // value fits in 16 bits is an ordinal and not a pointer, so it has to be turned away before
  // strcmp would read through it.
  if (module == NULL || module != state.ntdll || (reinterpret_cast<uintptr_t>(name) >> 16) == 0) {
    return real(module, name);
  }
  if (should_fail(WF_GET_PROC_ADDRESS)) {
    SetLastError(state.plan.error);
    return NULL;
  }
  FARPROC found = real(module, name);
  // The real address is stored before the hook's is handed back, so the hook finds it from its
  // first call. The module then keeps the hook as if it were ntdll's function. Any other ntdll
  // name is counted and can be failed, but its real address is returned.
  if (found != NULL && strcmp(name, "NtCreateFile") == 0) {
    state.real[WF_NT_CREATE_FILE] = reinterpret_cast<void*>(found);
    found = reinterpret_cast<FARPROC>(reinterpret_cast<void*>(hook_nt_create_file));
  } else if (found != NULL && strcmp(name, "NtSetInformationFile") == 0) {
    state.real[WF_NT_SET_INFORMATION_FILE] = reinterpret_cast<void*>(found);
    found = reinterpret_cast<FARPROC>(reinterpret_cast<void*>(hook_nt_set_information_file));
  } else if (found != NULL && strcmp(name, "RtlNtStatusToDosError") == 0) {
    state.real[WF_NT_STATUS_TO_DOS_ERROR] = reinterpret_cast<void*>(found);
    found = reinterpret_cast<FARPROC>(reinterpret_cast<void*>(hook_nt_status_to_dos_error));
  }
  after_success(found != NULL);
  return found;
}

static HANDLE WINAPI hook_create_job(LPSECURITY_ATTRIBUTES security, LPCWSTR name) {
  if (should_fail(WF_CREATE_JOB)) {
    SetLastError(state.plan.error);
    return NULL;
  }
  // No poison: the last error tells a new job from an existing one.
  HANDLE job = real_fn<decltype(&CreateJobObjectW)>(WF_CREATE_JOB)(security, name);
  // Kept across note_opened, whose lock calls come between the real call and the module's reading.
  // ERROR_ALREADY_EXISTS arrives together with a valid handle, so losing it would make an existing
  // job look new.
  DWORD error = GetLastError();
  note_opened(job);
  SetLastError(error);
  return job;
}

static HANDLE WINAPI hook_open_job(DWORD access, BOOL inherit, LPCWSTR name) {
  if (should_fail(WF_OPEN_JOB)) {
    SetLastError(state.plan.error);
    return NULL;
  }
  HANDLE job = real_fn<decltype(&OpenJobObjectW)>(WF_OPEN_JOB)(access, inherit, name);
  note_opened(job);
  after_success(job != NULL);
  return job;
}

static BOOL WINAPI hook_set_job_information(HANDLE job, JOBOBJECTINFOCLASS kind, LPVOID info,
                                            DWORD size) {
  if (should_fail(WF_SET_JOB_INFORMATION)) return fail_with(state.plan.error);
  BOOL done = real_fn<decltype(&SetInformationJobObject)>(WF_SET_JOB_INFORMATION)(job, kind, info,
                                                                                  size);
  after_success(done != FALSE);
  return done;
}

static BOOL WINAPI hook_query_job_information(HANDLE job, JOBOBJECTINFOCLASS kind, LPVOID info,
                                              DWORD size, LPDWORD returned) {
  if (should_fail(WF_QUERY_JOB_INFORMATION)) return fail_with(state.plan.error);
  BOOL done = real_fn<decltype(&QueryInformationJobObject)>(WF_QUERY_JOB_INFORMATION)(
      job, kind, info, size, returned);
  after_success(done != FALSE);
  return done;
}

static BOOL WINAPI hook_assign_to_job(HANDLE job, HANDLE process) {
  if (should_fail(WF_ASSIGN_TO_JOB)) return fail_with(state.plan.error);
  BOOL done = real_fn<decltype(&AssignProcessToJobObject)>(WF_ASSIGN_TO_JOB)(job, process);
  after_success(done != FALSE);
  return done;
}

// Windows answers for a handle with PROCESS_QUERY_LIMITED_INFORMATION; Wine
// refuses it with 5. With windows_membership the question is asked again of
// Wine through a handle with full query access to the same process, so the
// answer is still Wine's own, and that handle is closed again.
static BOOL WINAPI hook_is_process_in_job(HANDLE process, HANDLE job, PBOOL result) {
  if (should_fail(WF_IS_PROCESS_IN_JOB)) return fail_with(state.plan.error);
  auto real = real_fn<decltype(&IsProcessInJob)>(WF_IS_PROCESS_IN_JOB);
  BOOL done = real(process, job, result);
  // The last error is read directly after the real call, before anything else can replace it.
  // Other failures, and plans without windows_membership, pass through as they are.
  if (!done && GetLastError() == ERROR_ACCESS_DENIED && state.plan.windows_membership) {
    // Found by process id, as the module's own handle lacks the access. This handle is neither
    // noted as opened nor passed to note_closed here, so the ledger keeps to the module's handles.
    HANDLE full = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, GetProcessId(process));
    if (full != NULL) {
      done = real(full, job, result);
      // Saved because closing the handle may change the last error, and if the second question
      // failed too, the module must see that question's error.
      DWORD error = GetLastError();
      CloseHandle(full);
      SetLastError(error);
    }
  }
  after_success(done != FALSE);
  return done;
}

static BOOL WINAPI hook_terminate_job(HANDLE job, UINT exit_code) {
  if (should_fail(WF_TERMINATE_JOB)) return fail_with(state.plan.error);
  BOOL done = real_fn<decltype(&TerminateJobObject)>(WF_TERMINATE_JOB)(job, exit_code);
  after_success(done != FALSE);
  return done;
}

static HANDLE WINAPI hook_open_process(DWORD access, BOOL inherit, DWORD pid) {
  if (should_fail(WF_OPEN_PROCESS)) {
    SetLastError(state.plan.error);
    return NULL;
  }
  // The handle joins the ledger and must be closed by the module, unlike the one from
  // hook_get_current_process.
  HANDLE process = real_fn<decltype(&OpenProcess)>(WF_OPEN_PROCESS)(access, inherit, pid);
  note_opened(process);
  after_success(process != NULL);
  return process;
}

static HANDLE WINAPI hook_get_current_process(void) {
  should_fail(WF_GET_CURRENT_PROCESS);
  // A pseudo handle that needs no close, so it is not noted; closing it would show up in the
  // ledger as a foreign close.
  return real_fn<decltype(&GetCurrentProcess)>(WF_GET_CURRENT_PROCESS)();
}

static BOOL WINAPI hook_device_io_control(HANDLE handle, DWORD code, LPVOID in, DWORD in_size,
                                          LPVOID out, DWORD out_size, LPDWORD returned,
                                          LPOVERLAPPED overlapped) {
  // The control code is not sent when the failure is injected, so the file or device stays as it
  // was.
  if (should_fail(WF_DEVICE_IO_CONTROL)) return fail_with(state.plan.error);
  BOOL done = real_fn<decltype(&DeviceIoControl)>(WF_DEVICE_IO_CONTROL)(
      handle, code, in, in_size, out, out_size, returned, overlapped);
  after_success(done != FALSE);
  return done;
}

// The locks of handles shared by calls in flight: counted, never failed, as
// they cannot fail.
static void WINAPI hook_acquire_srw_lock(PSRWLOCK lock) {
  // Counted before the lock is asked for, so a call that then blocks is already in the trace.
  should_fail(WF_ACQUIRE_SRW_LOCK);
  real_fn<void(WINAPI*)(PSRWLOCK)>(WF_ACQUIRE_SRW_LOCK)(lock);
}

static void WINAPI hook_release_srw_lock(PSRWLOCK lock) {
  should_fail(WF_RELEASE_SRW_LOCK);
  real_fn<void(WINAPI*)(PSRWLOCK)>(WF_RELEASE_SRW_LOCK)(lock);
}

// The condition the threads of one tree removal wait on: without a timeout
// the wait cannot fail, and a wake has nothing to report.
static BOOL WINAPI hook_sleep_condition(PCONDITION_VARIABLE condition, PSRWLOCK lock, DWORD wait,
                                        ULONG flags) {
  should_fail(WF_SLEEP_CONDITION);
  // The result and the last error pass through without poison, so a wait that ran into its timeout
  // still reports that to the caller.
  return real_fn<decltype(&SleepConditionVariableSRW)>(WF_SLEEP_CONDITION)(condition, lock, wait,
                                                                          flags);
}

static void WINAPI hook_wake_condition(PCONDITION_VARIABLE condition) {
  should_fail(WF_WAKE_CONDITION);
  real_fn<decltype(&WakeAllConditionVariable)>(WF_WAKE_CONDITION)(condition);
}

// A pause of the module's retries: counted and summed, then made, so that a
// test sees the bound of the waiting without timing it.
static void WINAPI hook_sleep(DWORD milliseconds) {
  should_fail(WF_SLEEP);
  // Uses the same thread rule as the call count, so the sum fits the calls in the trace: pauses of
  // 10, 20 and 40 give 70.
  if (counted_thread()) state.trace.slept_ms += milliseconds;
  real_fn<decltype(&Sleep)>(WF_SLEEP)(milliseconds);
}

static BOOL WINAPI hook_write_file(HANDLE handle, LPCVOID buffer, DWORD count, LPDWORD done_count,
                                   LPOVERLAPPED overlapped) {
  // Nothing is written to the file on an injected failure, not even a part of the buffer.
  if (should_fail(WF_WRITE_FILE)) return fail_with(state.plan.error);
  BOOL done = real_fn<decltype(&WriteFile)>(WF_WRITE_FILE)(handle, buffer, count, done_count,
                                                           overlapped);
  after_success(done != FALSE);
  return done;
}

static BOOL WINAPI hook_flush_file_buffers(HANDLE handle) {
  if (should_fail(WF_FLUSH_FILE_BUFFERS)) return fail_with(state.plan.error);
  BOOL done = real_fn<decltype(&FlushFileBuffers)>(WF_FLUSH_FILE_BUFFERS)(handle);
  after_success(done != FALSE);
  return done;
}

static BOOL WINAPI hook_query_performance_counter(LARGE_INTEGER* counter) {
  // The answer is ignored, as the table rules out a failure; the poison below still applies after
  // the real call.
  should_fail(WF_QUERY_PERFORMANCE_COUNTER);
  BOOL done = real_fn<decltype(&QueryPerformanceCounter)>(WF_QUERY_PERFORMANCE_COUNTER)(counter);
  after_success(done != FALSE);
  return done;
}

// Pairs each kernel32 function with its hook. The result is a bare void*, so the compiler cannot
// notice a hook with the wrong signature or a swapped pair. A new import needs its enum value, its
// table row and its case here.
static void* hook_of(win_fault_function function) {
  switch (function) {
    case WF_CREATE_FILE: return reinterpret_cast<void*>(hook_create_file);
    case WF_GET_FILE_INFORMATION: return reinterpret_cast<void*>(hook_get_file_information);
    case WF_GET_FILE_INFORMATION_EX: return reinterpret_cast<void*>(hook_get_file_information_ex);
    case WF_SET_FILE_INFORMATION: return reinterpret_cast<void*>(hook_set_file_information);
    case WF_GET_FILE_TYPE: return reinterpret_cast<void*>(hook_get_file_type);
    case WF_SET_FILE_POINTER: return reinterpret_cast<void*>(hook_set_file_pointer);
    case WF_READ_FILE: return reinterpret_cast<void*>(hook_read_file);
    case WF_CLOSE_HANDLE: return reinterpret_cast<void*>(hook_close_handle);
    case WF_GET_LAST_ERROR: return reinterpret_cast<void*>(hook_get_last_error);
    case WF_SET_LAST_ERROR: return reinterpret_cast<void*>(hook_set_last_error);
    case WF_GET_MODULE_HANDLE: return reinterpret_cast<void*>(hook_get_module_handle);
    case WF_GET_PROC_ADDRESS: return reinterpret_cast<void*>(hook_get_proc_address);
    case WF_CREATE_JOB: return reinterpret_cast<void*>(hook_create_job);
    case WF_OPEN_JOB: return reinterpret_cast<void*>(hook_open_job);
    case WF_SET_JOB_INFORMATION: return reinterpret_cast<void*>(hook_set_job_information);
    case WF_QUERY_JOB_INFORMATION: return reinterpret_cast<void*>(hook_query_job_information);
    case WF_ASSIGN_TO_JOB: return reinterpret_cast<void*>(hook_assign_to_job);
    case WF_IS_PROCESS_IN_JOB: return reinterpret_cast<void*>(hook_is_process_in_job);
    case WF_TERMINATE_JOB: return reinterpret_cast<void*>(hook_terminate_job);
    case WF_OPEN_PROCESS: return reinterpret_cast<void*>(hook_open_process);
    case WF_GET_CURRENT_PROCESS: return reinterpret_cast<void*>(hook_get_current_process);
    case WF_DEVICE_IO_CONTROL: return reinterpret_cast<void*>(hook_device_io_control);
    case WF_ACQUIRE_SRW_LOCK: return reinterpret_cast<void*>(hook_acquire_srw_lock);
    case WF_RELEASE_SRW_LOCK: return reinterpret_cast<void*>(hook_release_srw_lock);
    case WF_SLEEP_CONDITION: return reinterpret_cast<void*>(hook_sleep_condition);
    case WF_WAKE_CONDITION: return reinterpret_cast<void*>(hook_wake_condition);
    case WF_SLEEP: return reinterpret_cast<void*>(hook_sleep);
    case WF_WRITE_FILE: return reinterpret_cast<void*>(hook_write_file);
    case WF_FLUSH_FILE_BUFFERS: return reinterpret_cast<void*>(hook_flush_file_buffers);
    case WF_QUERY_PERFORMANCE_COUNTER: return reinterpret_cast<void*>(hook_query_performance_counter);
    // Reached by the three ntdll functions, whose hooks are handed out by hook_get_proc_address
    // instead.
    default: return NULL;
  }
}

// Call it on the thread whose calls are to be counted, and before the module looks up ntdll's
// functions, since hook_get_proc_address recognises them by state.ntdll. A second call returns
// false and changes nothing.
bool win_faults_begin(void) {
  if (state.installed) return false;
  state.installed = true;
  state.thread = GetCurrentThreadId();
  state.ntdll = GetModuleHandleW(L"ntdll.dll");
  // Zero would choose the function in row 0, CreateFileW, and fail its first call before any plan
  // was set.
  state.plan.fail_function = -1;
  return true;
}

// Stores the real address before giving out the hook to put in its place, so the hook can run as
// soon as it is installed. NULL means that this function has no hook for an import table; the
// address is stored even then.
void* win_faults_take_over(win_fault_function function, void* real) {
  state.real[function] = real;
  return hook_of(function);
}

// Copies the plan, so the caller's record need not outlive the call, and starts the counts again
// at zero so that fail_at and fail_skip count from here. A plan meant to fail nothing needs a
// negative fail_function and a fail_at of 0. The entries of trace.functions are not cleared; those
// beyond the new count are left from earlier plans.
void win_faults_set_plan(const win_fault_plan* plan) {
  state.plan = *plan;
  state.reparse_seen = 0;
  state.trace.calls = 0;
  state.trace.injected = 0;
  state.trace.injections = 0;
  state.trace.chosen_calls = 0;
  state.trace.slept_ms = 0;
}

// Points to the live record and not to a copy: later counted calls change it and the next plan
// clears its counts, so read or copy it before setting another plan.
const win_fault_trace* win_faults_trace(void) { return &state.trace; }
