// The only module this layer knows is "ntdll.dll", with the two native entry
// points that the relative open looks up afresh on every call.
#include "win32_api.h"

#include <string.h>

// Its address is the module handle; nothing is ever stored in it.
static const char posix_ntdll_module = 0;

static bool posix_wide_equals_ascii_nocase(LPCWSTR wide, const char* ascii) {
  for (size_t i = 0;; i++) {
    WCHAR unit = wide[i];
    char expected = ascii[i];
    if (unit >= u'A' && unit <= u'Z') unit = static_cast<WCHAR>(unit - u'A' + u'a');
    if (unit != static_cast<WCHAR>(expected)) return false;
    if (expected == '\0') return true;
  }
}

HMODULE GetModuleHandleW(LPCWSTR module_name) {
  if (module_name != NULL && posix_wide_equals_ascii_nocase(module_name, "ntdll.dll")) {
    return const_cast<char*>(&posix_ntdll_module);
  }
  SetLastError(ERROR_MOD_NOT_FOUND);
  return NULL;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR procedure_name) {
  if (module == &posix_ntdll_module && procedure_name != NULL) {
    if (strcmp(procedure_name, "NtCreateFile") == 0) {
      return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&NtCreateFile));
    }
    if (strcmp(procedure_name, "RtlNtStatusToDosError") == 0) {
      return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&RtlNtStatusToDosError));
    }
  }
  SetLastError(ERROR_PROC_NOT_FOUND);
  return NULL;
}
