// The JavaScript face of the Windows fault injector (build/win32/win_faults.node):
// install it over the loaded corvane.node, set the plan of a run, read back
// the calls it counted, and count the process's handles for leak checks.
#include <node_api.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "win_faults.h"

// Translates between JavaScript and the fault injector, which itself holds the plan and the trace,
// so nothing is kept here between calls. napi_register_module_v1 exports the callbacks. A run goes
// through install, which patches the import slots, then plan, then the calls under test, then
// report. Each callback checks its arguments first and turns a failure into a thrown error plus a
// NULL return. handleCount and wineVersion stand apart from the injector and ask ntdll directly.
constexpr size_t MAX_PATH_UNITS = 32768;

// Gives back NULL whether or not the error could be built, so a callback can end with "return
// throw_message(...)" and leave the exception pending for JavaScript.
static napi_value throw_message(napi_env env, const char* message) {
  napi_value text = NULL;
  napi_value error = NULL;
  if (napi_create_string_utf8(env, message, NAPI_AUTO_LENGTH, &text) == napi_ok &&
      napi_create_error(env, NULL, text, &error) == napi_ok) {
    napi_throw(env, error);
  }
  return NULL;
}

static bool read_args(napi_env env, napi_callback_info info, size_t count, napi_value* argv) {
  // Goes in as the capacity of argv and comes back as the number of arguments the caller passed;
  // extra ones are dropped, since argv has room for count only.
  size_t given = count;
  if (napi_get_cb_info(env, info, &given, argv, NULL, NULL) != napi_ok || given < count) {
    throw_message(env, "win_faults: missing argument");
    return false;
  }
  return true;
}

// The type is set on every path, so callers test it alone: after a failed read it is
// napi_undefined and the returned value must not be used.
static napi_value property(napi_env env, napi_value object, const char* name,
                           napi_valuetype* type) {
  napi_value value = NULL;
  *type = napi_undefined;
  if (napi_get_named_property(env, object, name, &value) != napi_ok) return NULL;
  if (napi_typeof(env, value, type) != napi_ok) *type = napi_undefined;
  return value;
}

// A property that is absent or of another type reads as 0, which is how js_plan makes its numeric
// fields optional.
static double number_property(napi_env env, napi_value object, const char* name) {
  napi_valuetype type;
  napi_value value = property(env, object, name, &type);
  double number = 0;
  if (type == napi_number) napi_get_value_double(env, value, &number);
  return number;
}

static bool bool_property(napi_env env, napi_value object, const char* name) {
  napi_valuetype type;
  napi_value value = property(env, object, name, &type);
  bool flag = false;
  if (type == napi_boolean) napi_get_value_bool(env, value, &flag);
  return flag;
}

// Reads a string property into units; false when it is absent.
static bool text_property(napi_env env, napi_value object, const char* name, char16_t* units,
                          size_t capacity) {
  napi_valuetype type;
  // When the property is no string, units is left as it was. A longer string is cut to capacity -
  // 1 units and still ends in a zero unit.
  napi_value value = property(env, object, name, &type);
  size_t length = 0;
  return type == napi_string &&
         napi_get_value_string_utf16(env, value, units, capacity, &length) == napi_ok;
}

// The loaded module that the argument names, or NULL after throwing.
static HMODULE loaded_module(napi_env env, napi_value name) {
  // 32768 units are 64 KiB, so the buffer is taken from the heap rather than the stack, and each
  // path out of here below frees it.
  char16_t* path = static_cast<char16_t*>(calloc(MAX_PATH_UNITS, sizeof(char16_t)));
  size_t length = 0;
  if (path == NULL) {
    throw_message(env, "win_faults: out of memory");
    return NULL;
  }
  if (napi_get_value_string_utf16(env, name, path, MAX_PATH_UNITS, &length) != napi_ok) {
    free(path);
    throw_message(env, "win_faults: the path must be a string");
    return NULL;
  }
  // Finds a module that is already in the process and adds no reference to it, so callers have
  // nothing to release and must not free the handle.
  HMODULE module = GetModuleHandleW(reinterpret_cast<LPCWSTR>(path));
  free(path);
  if (module == NULL) throw_message(env, "win_faults: that module is not loaded");
  return module;
}

// kernel32Imports(path of a loaded module) -> the names it imports from kernel32
static napi_value js_kernel32_imports(napi_env env, napi_callback_info info) {
  napi_value argv[1];
  if (!read_args(env, info, 1, argv)) return NULL;
  HMODULE module = loaded_module(env, argv[0]);
  if (module == NULL) return NULL;
  // These pointers lead into the import table of the mapped module, so there is nothing to free,
  // but the module has to stay loaded until the strings are copied below. At most 256 names are
  // listed.
  const char* names[256];
  size_t count = win_faults_kernel32_imports(module, names, 256);
  napi_value list = NULL;
  napi_create_array(env, &list);
  for (size_t at = 0; at < count; at++) {
    napi_value name = NULL;
    napi_create_string_utf8(env, names[at], NAPI_AUTO_LENGTH, &name);
    napi_set_element(env, list, static_cast<uint32_t>(at), name);
  }
  return list;
}

// install(path of the loaded corvane.node) -> names of the patched imports
static napi_value js_install(napi_env env, napi_callback_info info) {
  napi_value argv[1];
  napi_value names = NULL;
  if (!read_args(env, info, 1, argv)) return NULL;
  HMODULE module = loaded_module(env, argv[0]);
  if (module == NULL) return NULL;
  DWORD error = ERROR_SUCCESS;
  uint64_t patched = win_faults_install(module, &error);
  if (patched == 0) return throw_message(env, "win_faults: no import could be patched");
  napi_create_array(env, &names);
  uint32_t count = 0;
  for (int function = 0; function < WF_FUNCTION_COUNT; function++) {
    if ((patched & (uint64_t{1} << function)) == 0) continue;
    napi_value name = NULL;
    napi_create_string_utf8(env, WIN_FAULT_FUNCTIONS[function].name, NAPI_AUTO_LENGTH, &name);
    napi_set_element(env, names, count++, name);
  }
  return names;
}

// Compares UTF-16 text with the table's narrow names unit by unit. Unlike the lookup used for
// patching, it also accepts the entries marked from_ntdll. Returns -1 for an unknown name.
static int function_named_units(const char16_t* units) {
  for (int function = 0; function < WF_FUNCTION_COUNT; function++) {
    const char* name = WIN_FAULT_FUNCTIONS[function].name;
    size_t at = 0;
    while (name[at] != 0 && units[at] == static_cast<char16_t>(name[at])) at++;
    // Both strings must end together, so a mere prefix of a name is no match. The loop above stops
    // at the first difference, and so cannot run past the end of the shorter one.
    if (name[at] == 0 && units[at] == 0) return function;
  }
  return -1;
}

// plan({ at, name, every, times, skip, pretend, error, poison, reparseIndex, reparseFrom,
//        windowsMembership }): every field optional; plan({}) only counts.
static napi_value js_plan(napi_env env, napi_callback_info info) {
  napi_value argv[1];
  if (!read_args(env, info, 1, argv)) return NULL;
  win_fault_plan plan = {};
  char16_t text[64] = {};
  plan.fail_function = -1;
  plan.fail_at = static_cast<long>(number_property(env, argv[0], "at"));
  if (text_property(env, argv[0], "name", text, 64)) {
    plan.fail_function = function_named_units(text);
    if (plan.fail_function < 0) return throw_message(env, "win_faults: no such function");
  }
  plan.fail_every = bool_property(env, argv[0], "every");
  plan.fail_times = static_cast<long>(number_property(env, argv[0], "times"));
  plan.fail_skip = static_cast<long>(number_property(env, argv[0], "skip"));
  plan.pretend = bool_property(env, argv[0], "pretend");
  plan.error = static_cast<DWORD>(number_property(env, argv[0], "error"));
  plan.poison = static_cast<DWORD>(number_property(env, argv[0], "poison"));
  if (text_property(env, argv[0], "reparseIndex", text, 64)) {
    // The decimal file index of an identity object, exact beyond 2^53.
    plan.reparse = true;
    for (size_t at = 0; text[at] >= u'0' && text[at] <= u'9'; at++) {
      plan.reparse_index = plan.reparse_index * 10 + static_cast<uint64_t>(text[at] - u'0');
    }
    plan.reparse_from = static_cast<long>(number_property(env, argv[0], "reparseFrom"));
    if (plan.reparse_from < 1) plan.reparse_from = 1;
  }
  plan.windows_membership = bool_property(env, argv[0], "windowsMembership");
  plan.all_threads = bool_property(env, argv[0], "allThreads");
  win_faults_set_plan(&plan);
  napi_value result = NULL;
  napi_get_undefined(env, &result);
  return result;
}

// report() -> { calls: [names in order], injected: 1-based index or 0,
//               injections: failed calls, sleptMs: the module's pauses }
static napi_value js_report(napi_env env, napi_callback_info info) {
  (void)info;
  const win_fault_trace* trace = win_faults_trace();
  napi_value report = NULL;
  napi_value calls = NULL;
  napi_value injected = NULL;
  napi_create_object(env, &report);
  napi_create_array(env, &calls);
  long kept = trace->calls < static_cast<long>(WIN_FAULT_MAX_TRACE)
                  ? trace->calls
                  : static_cast<long>(WIN_FAULT_MAX_TRACE);
  for (long at = 0; at < kept; at++) {
    napi_value name = NULL;
    napi_create_string_utf8(env, WIN_FAULT_FUNCTIONS[trace->functions[at]].name,
                            NAPI_AUTO_LENGTH, &name);
    napi_set_element(env, calls, static_cast<uint32_t>(at), name);
  }
  napi_create_uint32(env, static_cast<uint32_t>(trace->injected), &injected);
  napi_set_named_property(env, report, "calls", calls);
  napi_set_named_property(env, report, "injected", injected);
  napi_value injections = NULL;
  napi_value slept = NULL;
  napi_create_uint32(env, static_cast<uint32_t>(trace->injections), &injections);
  napi_create_uint32(env, static_cast<uint32_t>(trace->slept_ms), &slept);
  napi_set_named_property(env, report, "injections", injections);
  napi_set_named_property(env, report, "sleptMs", slept);
  if (trace->calls > kept) return throw_message(env, "win_faults: the trace overflowed");
  return report;
}

// The handles of this process, counted in the system's handle table:
// GetProcessHandleCount is a stub under Wine (it always gives 0), and a leak
// check must be able to fail.
struct system_handle_entry {
  PVOID object;
  ULONG_PTR process_id;
  ULONG_PTR handle_value;
  ULONG granted_access;
  USHORT creator_back_trace_index;
  USHORT object_type_index;
  ULONG handle_attributes;
  ULONG reserved;
};
// Three 8-byte fields make 24 bytes and the remaining ones 16. The entries are indexed as an
// array, so any other size would read process ids from the wrong offsets. It also ties this code
// to 64-bit builds.
static_assert(sizeof(system_handle_entry) == 40, "SYSTEM_HANDLE_TABLE_ENTRY_INFO_EX is 40 bytes");
constexpr ULONG SYSTEM_EXTENDED_HANDLE_INFORMATION = 64;
constexpr NTSTATUS STATUS_INFO_LENGTH_MISMATCH_VALUE = static_cast<NTSTATUS>(0xC0000004);

// Calls visit for each entry of this process in the system's handle table;
// false when the table cannot be read.
template <typename Visit>
static bool each_process_handle(Visit visit) {
  typedef NTSTATUS(NTAPI * query_fn)(ULONG, PVOID, ULONG, PULONG);
  FARPROC found = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation");
  if (found == NULL) return false;
  query_fn query = reinterpret_cast<query_fn>(reinterpret_cast<void*>(found));
  ULONG size = 1 << 16;
  for (int attempt = 0; attempt < 12; attempt++, size *= 2) {
    unsigned char* buffer = static_cast<unsigned char*>(malloc(size));
    if (buffer == NULL) return false;
    ULONG needed = 0;
    NTSTATUS status = query(SYSTEM_EXTENDED_HANDLE_INFORMATION, buffer, size, &needed);
    if (status == STATUS_INFO_LENGTH_MISMATCH_VALUE) {
      free(buffer);
      continue;
    }
    if (status < 0) {
      free(buffer);
      return false;
    }
    // ULONG_PTR NumberOfHandles, ULONG_PTR Reserved, then the entries.
    ULONG_PTR entries = reinterpret_cast<ULONG_PTR*>(buffer)[0];
    const system_handle_entry* entry =
        reinterpret_cast<const system_handle_entry*>(buffer + 2 * sizeof(ULONG_PTR));
    ULONG_PTR self = GetCurrentProcessId();
    for (ULONG_PTR at = 0; at < entries; at++) {
      if (entry[at].process_id == self) visit(entry[at]);
    }
    free(buffer);
    return true;
  }
  return false;
}

// The name of the object type of one of this process's handles
// (NtQueryObject's ObjectTypeInformation: a UNICODE_STRING first), or "?".
static void type_name(HANDLE handle, char* text, size_t capacity) {
  typedef NTSTATUS(NTAPI * query_object_fn)(HANDLE, ULONG, PVOID, ULONG, PULONG);
  FARPROC found = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryObject");
  alignas(8) unsigned char buffer[1024];
  ULONG needed = 0;
  snprintf(text, capacity, "?");
  if (found == NULL ||
      reinterpret_cast<query_object_fn>(reinterpret_cast<void*>(found))(
          handle, 2, buffer, sizeof(buffer), &needed) < 0) {
    return;
  }
  const UNICODE_STRING* name = reinterpret_cast<const UNICODE_STRING*>(buffer);
  size_t at = 0;
  for (; at + 1 < capacity && at < name->Length / sizeof(WCHAR); at++) {
    text[at] = static_cast<char>(name->Buffer[at]);
  }
  text[at] = 0;
}

// Only the kinds of object the module opens count: files and directories,
// jobs and processes. Wine and the runtime make and close other objects on
// their own threads whenever they like: Wine's wait-queue thread, made when
// the runtime first waits for a child process, closes its Event 5 s after
// the last child went (THREADPOOL_WORKER_TIMEOUT), so a count of every
// handle taken across that moment is one short with nothing of the module's
// closed. A close of such an object by the module is still seen: the ledger
// (win_faults.cc) counts every close of a value the module did not hold.
static bool counted_kind(const char* type) {
  return strcmp(type, "File") == 0 || strcmp(type, "Job") == 0 || strcmp(type, "Process") == 0;
}

static napi_value js_handle_count(napi_env env, napi_callback_info info) {
  (void)info;
  DWORD count = 0;
  DWORD seen = 0;
  // The kind of each object type index, looked up at its first handle whose
  // type can be read: 0 unknown, 1 counted, 2 not.
  unsigned char kinds[256] = {};
  bool read = each_process_handle([&](const system_handle_entry& entry) {
    seen++;
    unsigned char kind = entry.object_type_index < 256 ? kinds[entry.object_type_index] : 0;
    if (kind == 0) {
      char type[64];
      type_name(reinterpret_cast<HANDLE>(entry.handle_value), type, sizeof(type));
      kind = counted_kind(type) ? 1 : 2;
      if (strcmp(type, "?") != 0 && entry.object_type_index < 256) {
        kinds[entry.object_type_index] = kind;
      }
    }
    if (kind == 1) count++;
  });
  if (!read || seen == 0) {
    return throw_message(env, "win_faults: cannot count the process's handles");
  }
  napi_value result = NULL;
  napi_create_uint32(env, count, &result);
  return result;
}

// This process's handles as "value type access type-index" lines, so that a check
// that failed can say which handle came or went.
static napi_value js_handles(napi_env env, napi_callback_info info) {
  (void)info;
  napi_value list = NULL;
  if (napi_create_array(env, &list) != napi_ok) return NULL;
  uint32_t index = 0;
  bool read = each_process_handle([&](const system_handle_entry& entry) {
    char type[64];
    char line[128];
    type_name(reinterpret_cast<HANDLE>(entry.handle_value), type, sizeof(type));
    snprintf(line, sizeof(line), "0x%llx %s 0x%lx %u",
             static_cast<unsigned long long>(entry.handle_value), type,
             static_cast<unsigned long>(entry.granted_access), entry.object_type_index);
    napi_value text = NULL;
    napi_create_string_utf8(env, line, NAPI_AUTO_LENGTH, &text);
    napi_set_element(env, list, index++, text);
  });
  if (!read) return throw_message(env, "win_faults: cannot read the process's handles");
  return list;
}

// The module's own handles: { open, foreignCloses, foreign: ["0x..", ...] }.
static napi_value js_ledger(napi_env env, napi_callback_info info) {
  (void)info;
  win_fault_ledger ledger = win_faults_ledger();
  napi_value result = NULL;
  napi_value open = NULL;
  napi_value closes = NULL;
  napi_value foreign = NULL;
  napi_create_object(env, &result);
  napi_create_uint32(env, static_cast<uint32_t>(ledger.open), &open);
  napi_create_uint32(env, static_cast<uint32_t>(ledger.foreign_closes), &closes);
  napi_create_array(env, &foreign);
  for (long at = 0; at < ledger.foreign_closes && static_cast<size_t>(at) < WIN_FAULT_MAX_FOREIGN;
       at++) {
    char text[32];
    snprintf(text, sizeof(text), "0x%llx", static_cast<unsigned long long>(ledger.foreign[at]));
    napi_value value = NULL;
    napi_create_string_utf8(env, text, NAPI_AUTO_LENGTH, &value);
    napi_set_element(env, foreign, static_cast<uint32_t>(at), value);
  }
  napi_set_named_property(env, result, "open", open);
  napi_set_named_property(env, result, "foreignCloses", closes);
  napi_set_named_property(env, result, "foreign", foreign);
  return result;
}

// The Wine version from ntdll, or undefined on Windows.
static napi_value js_wine_version(napi_env env, napi_callback_info info) {
  (void)info;
  typedef const char*(CDECL * wine_get_version_fn)(void);
  napi_value result = NULL;
  FARPROC found = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version");
  // Only Wine's ntdll exports this function, so its absence is an expected answer and not an
  // error.
  if (found == NULL) {
    napi_get_undefined(env, &result);
    return result;
  }
  const char* version =
      reinterpret_cast<wine_get_version_fn>(reinterpret_cast<void*>(found))();
  napi_create_string_utf8(env, version, NAPI_AUTO_LENGTH, &result);
  return result;
}

// Node looks this symbol up by name when it loads the add-on, hence the C linkage, and takes the
// result as the Node-API version the module is written for.
extern "C" __declspec(dllexport) int32_t node_api_module_get_api_version_v1(void) { return 8; }

extern "C" __declspec(dllexport) napi_value napi_register_module_v1(napi_env env,
                                                                     napi_value exports) {
  static const struct {
    const char* name;
    napi_callback callback;
  } functions[] = {
      {"install", js_install},       {"plan", js_plan},
      {"report", js_report},         {"handleCount", js_handle_count},
      {"wineVersion", js_wine_version}, {"kernel32Imports", js_kernel32_imports},
      {"handles", js_handles},       {"ledger", js_ledger},
  };
  for (const auto& row : functions) {
    napi_value function = NULL;
    if (napi_create_function(env, row.name, NAPI_AUTO_LENGTH, row.callback, NULL, &function) !=
            napi_ok ||
        napi_set_named_property(env, exports, row.name, function) != napi_ok) {
      return NULL;
    }
  }
  return exports;
}
