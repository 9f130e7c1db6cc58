// Installs the fault injector over a loaded module: walks the module's import
// directory and points each of its kernel32 entries that the injector knows
// at the injector's hook, keeping the bound address for the hook to call.
#include <string.h>

#include "win_faults.h"

static int function_named(const char* name) {
  for (int function = 0; function < WF_FUNCTION_COUNT; function++) {
    if (!WIN_FAULT_FUNCTIONS[function].from_ntdll &&
        strcmp(WIN_FAULT_FUNCTIONS[function].name, name) == 0) {
      return function;
    }
  }
  return -1;
}

// Replaces one import-table slot; the table may be read-only once the loader
// has bound it. The bound address is handed over before the slot changes, so
// a call in between still reaches the real function.
static bool patch_slot(ULONGLONG* slot, win_fault_function function) {
  DWORD protection = 0;
  if (!VirtualProtect(slot, sizeof(*slot), PAGE_READWRITE, &protection)) return false;
  void* hook = win_faults_take_over(function, reinterpret_cast<void*>(*slot));
  *slot = reinterpret_cast<ULONGLONG>(hook);
  VirtualProtect(slot, sizeof(*slot), protection, &protection);
  return true;
}

// The module's import descriptor of kernel32, or NULL.
static const IMAGE_IMPORT_DESCRIPTOR* kernel32_imports(const unsigned char* base) {
  const IMAGE_DOS_HEADER* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const IMAGE_NT_HEADERS64* headers =
      reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports =
      headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (imports.VirtualAddress == 0) return NULL;
  const IMAGE_IMPORT_DESCRIPTOR* library =
      reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
  for (; library->Name != 0; library++) {
    if (_stricmp(reinterpret_cast<const char*>(base + library->Name), "kernel32.dll") == 0) {
      return library;
    }
  }
  return NULL;
}

size_t win_faults_kernel32_imports(HMODULE module, const char** names, size_t capacity) {
  const unsigned char* base = reinterpret_cast<const unsigned char*>(module);
  const IMAGE_IMPORT_DESCRIPTOR* library = kernel32_imports(base);
  size_t count = 0;
  if (library == NULL) return 0;
  const IMAGE_THUNK_DATA64* thunk =
      reinterpret_cast<const IMAGE_THUNK_DATA64*>(base + library->OriginalFirstThunk);
  for (; thunk->u1.AddressOfData != 0 && count < capacity; thunk++) {
    if (IMAGE_SNAP_BY_ORDINAL64(thunk->u1.Ordinal)) continue;
    names[count++] = reinterpret_cast<const char*>(
        reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + thunk->u1.AddressOfData)->Name);
  }
  return count;
}

uint64_t win_faults_install(HMODULE module, DWORD* error) {
  uint64_t patched = 0;
  if (!win_faults_begin()) {
    *error = ERROR_ALREADY_INITIALIZED;
    return 0;
  }
  const unsigned char* base = reinterpret_cast<const unsigned char*>(module);
  const IMAGE_IMPORT_DESCRIPTOR* library = kernel32_imports(base);
  if (library != NULL) {
    const IMAGE_THUNK_DATA64* names =
        reinterpret_cast<const IMAGE_THUNK_DATA64*>(base + library->OriginalFirstThunk);
    IMAGE_THUNK_DATA64* slots =
        reinterpret_cast<IMAGE_THUNK_DATA64*>(const_cast<unsigned char*>(base) + library->FirstThunk);
    for (; names->u1.AddressOfData != 0; names++, slots++) {
      if (IMAGE_SNAP_BY_ORDINAL64(names->u1.Ordinal)) continue;
      const IMAGE_IMPORT_BY_NAME* import =
          reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      int function = function_named(reinterpret_cast<const char*>(import->Name));
      if (function < 0) continue;
      if (!patch_slot(&slots->u1.Function, static_cast<win_fault_function>(function))) {
        *error = GetLastError();
        return 0;
      }
      patched |= uint64_t{1} << function;
    }
  }
  *error = patched == 0 ? ERROR_PROC_NOT_FOUND : ERROR_SUCCESS;
  return patched;
}
