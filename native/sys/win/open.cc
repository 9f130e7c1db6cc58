// Opening roots by path with CreateFileW and children relative to a directory
// handle with NtCreateFile, the final component always as itself.
#include <stddef.h>
#include <stdlib.h>

#include "win.h"

typedef NTSTATUS(NTAPI* nt_create_file_fn)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES,
                                           PIO_STATUS_BLOCK, PLARGE_INTEGER, ULONG, ULONG, ULONG,
                                           ULONG, PVOID, ULONG);
typedef ULONG(NTAPI* rtl_nt_status_to_dos_error_fn)(NTSTATUS);

// A UNICODE_STRING counts bytes in 16 bits, so 32767 units is the longest name
// it can describe; a longer one would wrap and name something else entirely.
constexpr size_t MAX_COMPONENT_UNITS = 32767;

// The native open takes these structures by their 64-bit layouts.
static_assert(sizeof(OBJECT_ATTRIBUTES) == 48, "OBJECT_ATTRIBUTES is 48 bytes");
static_assert(sizeof(UNICODE_STRING) == 16, "UNICODE_STRING is 16 bytes");
static_assert(offsetof(OBJECT_ATTRIBUTES, RootDirectory) == 8, "RootDirectory at byte 8");
static_assert(offsetof(OBJECT_ATTRIBUTES, ObjectName) == 16, "ObjectName at byte 16");
static_assert(offsetof(OBJECT_ATTRIBUTES, Attributes) == 24, "Attributes at byte 24");
static_assert(sizeof(WCHAR) == sizeof(char16_t), "names are handed over as UTF-16 units");

constexpr ACCESS_MASK CHILD_ACCESS = SYNCHRONIZE | FILE_READ_ATTRIBUTES | FILE_READ_DATA;
constexpr ULONG SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr ULONG CHILD_OPTIONS = FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT;

sys_error sys_open_root(const sys_name* path, sys_file** file) {
  // Leading components resolve as usual; the final one is opened as itself even
  // when it is a reparse point, so that the snapshot can refuse it.
  HANDLE handle = CreateFileW(reinterpret_cast<const WCHAR*>(path->text.units),
                              FILE_READ_DATA | FILE_READ_ATTRIBUTES, SHARE_ALL, NULL, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, NULL);
  if (handle == INVALID_HANDLE_VALUE) return win_last_error();
  *file = reinterpret_cast<sys_file*>(handle);
  return SYS_SUCCESS;
}

// The one NtCreateFile relative to dir: name matched without regard to case,
// never through a reparse point, every sharing allowed; the NTSTATUS, and in
// *error its Windows error, ERROR_SUCCESS once opened.
static NTSTATUS create_relative(HANDLE dir, sys_text name, ACCESS_MASK desired,
                                ULONG file_attributes, ULONG disposition, ULONG options,
                                HANDLE* opened, DWORD* error) {
  HANDLE handle = NULL;
  UNICODE_STRING object_name;
  OBJECT_ATTRIBUTES attributes;
  IO_STATUS_BLOCK io_status;
  *opened = NULL;
  // Looked up afresh on every open: the module keeps no state between calls.
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  FARPROC create_proc = ntdll != NULL ? GetProcAddress(ntdll, "NtCreateFile") : NULL;
  FARPROC translate_proc = ntdll != NULL ? GetProcAddress(ntdll, "RtlNtStatusToDosError") : NULL;
  if (create_proc == NULL || translate_proc == NULL) {
    *error = ERROR_NOT_SUPPORTED;
    return WIN_STATUS_NOT_SUPPORTED;
  }
  nt_create_file_fn nt_create_file =
      reinterpret_cast<nt_create_file_fn>(reinterpret_cast<void*>(create_proc));
  rtl_nt_status_to_dos_error_fn rtl_nt_status_to_dos_error =
      reinterpret_cast<rtl_nt_status_to_dos_error_fn>(reinterpret_cast<void*>(translate_proc));

  if (name.count > MAX_COMPONENT_UNITS) {
    *error = ERROR_FILENAME_EXCED_RANGE;
    return WIN_STATUS_NAME_TOO_LONG;
  }
  object_name.Length = static_cast<USHORT>(name.count * sizeof(WCHAR));
  object_name.MaximumLength = object_name.Length;
  object_name.Buffer = const_cast<WCHAR*>(reinterpret_cast<const WCHAR*>(name.units));
  attributes.Length = sizeof(OBJECT_ATTRIBUTES);
  attributes.RootDirectory = dir;
  attributes.ObjectName = &object_name;
  attributes.Attributes = OBJ_CASE_INSENSITIVE | OBJ_DONT_REPARSE;
  attributes.SecurityDescriptor = NULL;
  attributes.SecurityQualityOfService = NULL;
  NTSTATUS status = nt_create_file(&handle, desired, &attributes, &io_status, NULL,
                                   file_attributes, SHARE_ALL, disposition, options, NULL, 0);
  // The native open reports a status, never a last error; nothing the call
  // wrote into the handle is kept.
  if (status < 0) {
    *error = rtl_nt_status_to_dos_error(status);
    return status;
  }
  *error = ERROR_SUCCESS;
  *opened = handle;
  return status;
}

NTSTATUS win_open_relative(HANDLE dir, sys_text name, ACCESS_MASK desired, ULONG options,
                           HANDLE* opened, DWORD* error) {
  return create_relative(dir, name, desired, 0, FILE_OPEN, options, opened, error);
}

static bool holds_tilde(sys_text name) {
  for (size_t at = 0; at < name.count; at++) {
    if (name.units[at] == u'~') return true;
  }
  return false;
}

typedef BOOLEAN(NTAPI* rtl_equal_unicode_string_fn)(PCUNICODE_STRING, PCUNICODE_STRING, BOOLEAN);

// True when the entry behind handle has name as its own name, letter case
// aside. Only a name holding '~' can be a short name (8.3 aliases always hold
// one), so only such a name asks the system for the entry's own: the last
// component of its normalized path, in which Windows spells out every short
// name (where that class is unknown, as under Wine, the path the system keeps
// for the open).
static DWORD check_own_name(HANDLE handle, sys_text name, bool* own) {
  constexpr DWORD NAME_BUFFER_BYTES = sizeof(FILE_NAME_INFO) + 65536;
  *own = true;
  if (!holds_tilde(name)) return ERROR_SUCCESS;
  FILE_NAME_INFO* info = static_cast<FILE_NAME_INFO*>(calloc(1, NAME_BUFFER_BYTES));
  if (info == NULL) return ERROR_NOT_ENOUGH_MEMORY;
  DWORD error = ERROR_SUCCESS;
  if (!GetFileInformationByHandleEx(handle, FileNormalizedNameInfo, info, NAME_BUFFER_BYTES)) {
    error = GetLastError();
    if (error == ERROR_INVALID_PARAMETER || error == ERROR_NOT_SUPPORTED ||
        error == ERROR_INVALID_FUNCTION || error == ERROR_CALL_NOT_IMPLEMENTED) {
      error = GetFileInformationByHandleEx(handle, FileNameInfo, info, NAME_BUFFER_BYTES)
                  ? ERROR_SUCCESS
                  : GetLastError();
    }
  }
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  FARPROC equal_proc = ntdll != NULL ? GetProcAddress(ntdll, "RtlEqualUnicodeString") : NULL;
  if (error == ERROR_SUCCESS && equal_proc == NULL) error = ERROR_NOT_SUPPORTED;
  if (error == ERROR_SUCCESS) {
    size_t units = info->FileNameLength / sizeof(WCHAR);
    size_t start = units;
    while (start > 0 && info->FileName[start - 1] != L'\\') start--;
    UNICODE_STRING left;
    UNICODE_STRING right;
    left.Length = left.MaximumLength = static_cast<USHORT>((units - start) * sizeof(WCHAR));
    left.Buffer = info->FileName + start;
    right.Length = right.MaximumLength = static_cast<USHORT>(name.count * sizeof(WCHAR));
    right.Buffer = const_cast<WCHAR*>(reinterpret_cast<const WCHAR*>(name.units));
    rtl_equal_unicode_string_fn equal =
        reinterpret_cast<rtl_equal_unicode_string_fn>(reinterpret_cast<void*>(equal_proc));
    *own = equal(&left, &right, TRUE) != FALSE;
  }
  free(info);
  return error;
}

sys_error sys_open_child(sys_file* dir, const sys_name* child, bool as_directory,
                         sys_child_access access, sys_file** file) {
  sys_text name = child->text;
  HANDLE handle = NULL;
  DWORD error = ERROR_SUCCESS;
  // An entry opened only to be deleted is never read, so no read access is
  // asked for: an entry that may not be read can still go. A tree's entries
  // also ask to write attributes, so that a read-only one can go where only
  // the classic disposition is known; where that is denied, they go without.
  ACCESS_MASK desired = CHILD_ACCESS | (access == SYS_CHILD_DELETE ? DELETE : 0);
  if (access == SYS_CHILD_REMOVE) desired = SYNCHRONIZE | FILE_READ_ATTRIBUTES | DELETE;
  if (access == SYS_CHILD_CLEAR) desired = CHILD_ACCESS | DELETE;
  bool attributes_too = access == SYS_CHILD_REMOVE || access == SYS_CHILD_CLEAR;
  ULONG options = CHILD_OPTIONS | (as_directory ? FILE_DIRECTORY_FILE : 0);
  NTSTATUS status = win_open_relative(win_handle(dir), name,
                                      desired | (attributes_too ? FILE_WRITE_ATTRIBUTES : 0),
                                      options, &handle, &error);
  if (attributes_too && status == WIN_STATUS_ACCESS_DENIED) {
    status = win_open_relative(win_handle(dir), name, desired, options, &handle, &error);
  }
  if (status < 0) return win_error(error);
  bool own = true;
  error = check_own_name(handle, name, &own);
  if (error != ERROR_SUCCESS || !own) {
    CloseHandle(handle);
    return error != ERROR_SUCCESS ? win_error(error) : sys_error{SYS_ALIAS, 0};
  }
  *file = reinterpret_cast<sys_file*>(handle);
  return SYS_SUCCESS;
}

void sys_close_file(sys_file* file) { CloseHandle(win_handle(file)); }

// Makes or opens name relative to dir with the disposition, attributes and
// options given; the writing extensions' creations.
sys_error win_nt_create_file(sys_file* dir, sys_text name, ACCESS_MASK desired,
                             ULONG file_attributes, ULONG disposition, ULONG options,
                             HANDLE* opened) {
  DWORD error = ERROR_SUCCESS;
  NTSTATUS status = create_relative(win_handle(dir), name, desired, file_attributes, disposition,
                                    options, opened, &error);
  if (status < 0) return win_error(error);
  return SYS_SUCCESS;
}
