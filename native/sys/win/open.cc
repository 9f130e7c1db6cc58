// Opening roots by path with CreateFileW and children relative to a directory
// handle with NtCreateFile, the final component always as itself.
#include <stddef.h>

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

sys_error win_nt_create_file(sys_file* dir, sys_text name, ACCESS_MASK desired,
                             ULONG file_attributes, ULONG disposition, ULONG options,
                             HANDLE* opened) {
  HANDLE handle = NULL;
  UNICODE_STRING object_name;
  OBJECT_ATTRIBUTES attributes;
  IO_STATUS_BLOCK io_status;
  *opened = NULL;

  // Looked up afresh on every open: the module keeps no state between calls.
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  FARPROC create_proc = ntdll != NULL ? GetProcAddress(ntdll, "NtCreateFile") : NULL;
  FARPROC translate_proc = ntdll != NULL ? GetProcAddress(ntdll, "RtlNtStatusToDosError") : NULL;
  if (create_proc == NULL || translate_proc == NULL) return win_error(ERROR_NOT_SUPPORTED);
  nt_create_file_fn nt_create_file =
      reinterpret_cast<nt_create_file_fn>(reinterpret_cast<void*>(create_proc));
  rtl_nt_status_to_dos_error_fn rtl_nt_status_to_dos_error =
      reinterpret_cast<rtl_nt_status_to_dos_error_fn>(reinterpret_cast<void*>(translate_proc));

  if (name.count > MAX_COMPONENT_UNITS) return win_error(ERROR_FILENAME_EXCED_RANGE);
  object_name.Length = static_cast<USHORT>(name.count * sizeof(WCHAR));
  object_name.MaximumLength = object_name.Length;
  object_name.Buffer = const_cast<WCHAR*>(reinterpret_cast<const WCHAR*>(name.units));
  attributes.Length = sizeof(OBJECT_ATTRIBUTES);
  attributes.RootDirectory = win_handle(dir);
  attributes.ObjectName = &object_name;
  attributes.Attributes = OBJ_CASE_INSENSITIVE | OBJ_DONT_REPARSE;
  attributes.SecurityDescriptor = NULL;
  attributes.SecurityQualityOfService = NULL;
  NTSTATUS status = nt_create_file(&handle, desired, &attributes, &io_status, NULL,
                                   file_attributes, SHARE_ALL, disposition, options, NULL, 0);
  // The native open reports a status, never a last error; nothing the call
  // wrote into the handle is kept.
  if (status < 0) return win_error(rtl_nt_status_to_dos_error(status));
  *opened = handle;
  return SYS_SUCCESS;
}

sys_error sys_open_child(sys_file* dir, const sys_name* name, bool as_directory,
                         sys_child_access access, sys_file** file) {
  HANDLE handle = NULL;
  // An entry opened only to be deleted is never read, so no read access is
  // asked for: an entry that may not be read can still go.
  ACCESS_MASK desired = access == SYS_CHILD_REMOVE
                            ? SYNCHRONIZE | FILE_READ_ATTRIBUTES | DELETE
                            : CHILD_ACCESS | (access == SYS_CHILD_DELETE ? DELETE : 0);
  ULONG options = CHILD_OPTIONS | (as_directory ? FILE_DIRECTORY_FILE : 0);
  sys_error error = win_nt_create_file(dir, name->text, desired, 0, FILE_OPEN, options, &handle);
  if (sys_failed(error)) return error;
  *file = reinterpret_cast<sys_file*>(handle);
  return SYS_SUCCESS;
}

void sys_close_file(sys_file* file) { CloseHandle(win_handle(file)); }
