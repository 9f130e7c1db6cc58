// The fault injector of the Windows build: the Windows calls of corvane.node
// that it stands in for, and the settings of one run. Test-only; it is loaded
// under Wine into the Node.js that loaded corvane.node.
#ifndef CORVANE_TEST_WIN_FAULTS_H
#define CORVANE_TEST_WIN_FAULTS_H

#include <stddef.h>
#include <stdint.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <winternl.h>

// Every Windows call of the module, in the order of WIN_FAULT_FUNCTIONS.
enum win_fault_function {
  WF_CREATE_FILE,
  WF_GET_FILE_INFORMATION,
  WF_GET_FILE_INFORMATION_EX,
  WF_SET_FILE_INFORMATION,
  WF_GET_FILE_TYPE,
  WF_SET_FILE_POINTER,
  WF_READ_FILE,
  WF_CLOSE_HANDLE,
  WF_GET_LAST_ERROR,
  WF_SET_LAST_ERROR,
  WF_GET_MODULE_HANDLE,
  WF_GET_PROC_ADDRESS,
  WF_CREATE_JOB,
  WF_OPEN_JOB,
  WF_SET_JOB_INFORMATION,
  WF_QUERY_JOB_INFORMATION,
  WF_ASSIGN_TO_JOB,
  WF_IS_PROCESS_IN_JOB,
  WF_TERMINATE_JOB,
  WF_OPEN_PROCESS,
  WF_GET_CURRENT_PROCESS,
  WF_DEVICE_IO_CONTROL,
  WF_ACQUIRE_SRW_LOCK,
  WF_RELEASE_SRW_LOCK,
  WF_SLEEP_CONDITION,
  WF_WAKE_CONDITION,
  WF_SLEEP,
  WF_WRITE_FILE,
  WF_FLUSH_FILE_BUFFERS,
  WF_QUERY_PERFORMANCE_COUNTER,
  WF_NT_CREATE_FILE,
  WF_NT_STATUS_TO_DOS_ERROR,
  WF_NT_SET_INFORMATION_FILE,
  WF_FUNCTION_COUNT,
};

// win_faults_install reports the patched functions as bits of one word.
static_assert(WF_FUNCTION_COUNT <= 64, "one bit per function in the patched set");

struct win_fault_function_row {
  const char* name;
  // Found in the import table (kernel32) or handed out by GetProcAddress (ntdll).
  bool from_ntdll;
  // False for the calls that cannot fail on Windows or whose failure carries
  // nothing to act on: CloseHandle (the handle is released whatever it
  // reports), the last-error pair, the pseudo-handle and the status table.
  bool can_fail;
};

extern const win_fault_function_row WIN_FAULT_FUNCTIONS[WF_FUNCTION_COUNT];

// What one run injects. Zero everywhere injects nothing and only counts.
struct win_fault_plan {
  // The 1-based index, among all counted calls, of the call to fail; 0: none.
  long fail_at;
  // Instead, the calls of this function fail (the first, the first
  // fail_times, or every one).
  int fail_function;
  bool fail_every;
  long fail_times;
  // The first fail_skip calls of that function pass untouched.
  long fail_skip;
  // A chosen SetFileInformationByHandle reports success without being made,
  // as a deletion the system deferred and then never carried out looks.
  bool pretend;
  // A Windows error, or an NTSTATUS for NtCreateFile and NtSetInformationFile.
  DWORD error;
  // Left as the last error by every successful call whose last error means
  // nothing, so that an error read later than its failing call shows.
  DWORD poison;
  // The object whose attributes GetFileInformationByHandle reports with
  // FILE_ATTRIBUTE_REPARSE_POINT, from its reparse_from-th query on.
  bool reparse;
  uint64_t reparse_index;
  long reparse_from;
  // IsProcessInJob answers for a limited process handle as Windows does.
  bool windows_membership;
  // Counts (and fails, and poisons) the calls of every thread, not only the
  // installer's: for the promise forms, whose rules run on the thread pool.
  // The caller makes one call of the module at a time.
  bool all_threads;
};

// The calls counted since the plan was set.
constexpr size_t WIN_FAULT_MAX_TRACE = 4096;
struct win_fault_trace {
  long calls;
  long injected;
  // How many calls failed, and the milliseconds of the module's pauses.
  long injections;
  long chosen_calls;
  uint64_t slept_ms;
  unsigned char functions[WIN_FAULT_MAX_TRACE];
};

// The module's own handles since the hooks were installed, on every thread:
// how many it opened and has not closed, and its closes of a value it did not
// hold (never opened, or closed already), with the first such values. A leak
// check over these sees nothing that the runtime or Wine opens and closes
// meanwhile, and a double close shows whatever object the value named then.
constexpr size_t WIN_FAULT_MAX_FOREIGN = 8;
struct win_fault_ledger {
  size_t open;
  long foreign_closes;
  uintptr_t foreign[WIN_FAULT_MAX_FOREIGN];
};
win_fault_ledger win_faults_ledger(void);

// Patches the import table of the loaded module; returns the bit set of the
// functions patched there, or 0 with the Windows error in *error
// (win_faults_imports.cc).
uint64_t win_faults_install(HMODULE module, DWORD* error);

// Points names at the names of the module's kernel32 imports, up to capacity;
// returns how many there are.
size_t win_faults_kernel32_imports(HMODULE module, const char** names, size_t capacity);

// Starts counting on the calling thread; false when already installed.
bool win_faults_begin(void);
// Keeps real as the function's address and returns its hook.
void* win_faults_take_over(win_fault_function function, void* real);
void win_faults_set_plan(const win_fault_plan* plan);
const win_fault_trace* win_faults_trace(void);

#endif
