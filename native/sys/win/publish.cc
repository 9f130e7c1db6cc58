// Publishing a temporary file and moving an entry, both through the handle of
// the object that moves: a rename relative to the target directory's handle,
// with POSIX semantics, replacing only in a checked replacement, which the
// held, compared target handle then confirms. Volumes and systems that do not
// know the extended rename get the classic one; what readers can see there
// is in docs/writing.md. The request goes to NtSetInformationFile, the call
// under SetFileInformationByHandle's rename classes, since that layer may
// turn the name into a path of the current directory (Wine's does), and a
// name relative to the directory handle is the whole point.
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include "win.h"

// The rename request by its published 64-bit layout: the flags (or the
// classic request's one boolean) at 0, the directory handle at 8, the name's
// byte count at 16 and its units from 20.
static_assert(offsetof(FILE_RENAME_INFO, RootDirectory) == 8, "RootDirectory at byte 8");
static_assert(offsetof(FILE_RENAME_INFO, FileNameLength) == 16, "FileNameLength at byte 16");
static_assert(offsetof(FILE_RENAME_INFO, FileName) == 20, "FileName at byte 20");

typedef NTSTATUS(NTAPI* nt_set_information_file_fn)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG,
                                                     ULONG);
typedef ULONG(NTAPI* rtl_nt_status_to_dos_error_fn)(NTSTATUS);

// The native classes of the two rename requests.
constexpr ULONG FILE_RENAME_INFORMATION_CLASS = 10;
constexpr ULONG FILE_RENAME_INFORMATION_EX_CLASS = 65;

enum rename_form {
  RENAME_NEW,
  RENAME_REPLACING,
};

// The extended request refused as unknown: not implemented (Wine), or an
// invalid or unsupported request (volumes and systems before it).
static bool extended_unknown(DWORD error) {
  return error == ERROR_INVALID_PARAMETER || error == ERROR_NOT_SUPPORTED ||
         error == ERROR_INVALID_FUNCTION || error == ERROR_CALL_NOT_IMPLEMENTED;
}

// One rename of the object behind handle to name in dir; classic asks the
// classic request, else the extended one with POSIX semantics. The Windows
// error, ERROR_SUCCESS when renamed.
static DWORD rename_handle(HANDLE handle, HANDLE dir, sys_text name, rename_form form,
                           bool classic) {
  size_t bytes = offsetof(FILE_RENAME_INFO, FileName) + (name.count + 1) * sizeof(WCHAR);
  FILE_RENAME_INFO* request = static_cast<FILE_RENAME_INFO*>(calloc(1, bytes));
  if (request == NULL) return ERROR_NOT_ENOUGH_MEMORY;
  if (classic) {
    request->ReplaceIfExists = form == RENAME_REPLACING ? TRUE : FALSE;
  } else {
    request->Flags = FILE_RENAME_FLAG_POSIX_SEMANTICS |
                     (form == RENAME_REPLACING ? FILE_RENAME_FLAG_REPLACE_IF_EXISTS : 0);
  }
  request->RootDirectory = dir;
  request->FileNameLength = static_cast<DWORD>(name.count * sizeof(WCHAR));
  memcpy(request->FileName, name.units, name.count * sizeof(WCHAR));
  // Looked up afresh on every rename: the module keeps no state between calls.
  DWORD error = ERROR_SUCCESS;
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  FARPROC set_proc = ntdll != NULL ? GetProcAddress(ntdll, "NtSetInformationFile") : NULL;
  FARPROC translate_proc = ntdll != NULL ? GetProcAddress(ntdll, "RtlNtStatusToDosError") : NULL;
  if (set_proc == NULL || translate_proc == NULL) {
    // Not ERROR_NOT_SUPPORTED, which would read as an unknown request and
    // be asked again in the classic form.
    error = ERROR_PROC_NOT_FOUND;
  } else {
    IO_STATUS_BLOCK io_status;
    NTSTATUS status = reinterpret_cast<nt_set_information_file_fn>(
        reinterpret_cast<void*>(set_proc))(
        handle, &io_status, request, static_cast<ULONG>(bytes),
        classic ? FILE_RENAME_INFORMATION_CLASS : FILE_RENAME_INFORMATION_EX_CLASS);
    if (status < 0) {
      error = reinterpret_cast<rtl_nt_status_to_dos_error_fn>(
          reinterpret_cast<void*>(translate_proc))(status);
    }
  }
  free(request);
  return error;
}

// The extended request first; the classic one where it is unknown, which
// *classic then says.
static DWORD rename_new(HANDLE handle, HANDLE dir, sys_text name, bool* classic) {
  DWORD error = rename_handle(handle, dir, name, RENAME_NEW, false);
  *classic = extended_unknown(error);
  if (*classic) error = rename_handle(handle, dir, name, RENAME_NEW, true);
  return error;
}

// The failure of a rename that names a new entry.
static sys_error naming_error(DWORD error) {
  if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) {
    return sys_error{SYS_EXISTS, error};
  }
  if (error == ERROR_NOT_SAME_DEVICE) return sys_error{SYS_CROSS_DEVICE, error};
  return win_write_error(error);
}

sys_error sys_publish_new(sys_file* file, sys_file* dir, const sys_name* name) {
  bool classic = false;
  return naming_error(rename_new(win_handle(file), win_handle(dir), name->text, &classic));
}

// The held target is gone once its deletion is pending or no name is left.
static sys_error confirm_replaced(HANDLE target) {
  FILE_STANDARD_INFO information;
  if (!GetFileInformationByHandleEx(target, FileStandardInfo, &information,
                                    sizeof(information))) {
    return sys_error{SYS_CHANGED, GetLastError()};
  }
  if (information.DeletePending || information.NumberOfLinks == 0) return SYS_SUCCESS;
  return sys_error{SYS_CHANGED, 0};
}

// A random name for the old entry while the classic form swaps the names.
static void aside_name(HANDLE target, char16_t* units, size_t* count) {
  static const char prefix[] = ".corvane-old-";
  static const char digits[] = "0123456789abcdef";
  LARGE_INTEGER counter;
  counter.QuadPart = 0;
  QueryPerformanceCounter(&counter);
  uint64_t bits = static_cast<uint64_t>(counter.QuadPart) * 0x9e3779b97f4a7c15ull ^
                  static_cast<uint64_t>(reinterpret_cast<uintptr_t>(target));
  size_t at = 0;
  for (const char* c = prefix; *c != '\0'; c++) units[at++] = static_cast<char16_t>(*c);
  for (int shift = 60; shift >= 0; shift -= 4) {
    units[at++] = static_cast<char16_t>(digits[(bits >> shift) & 0xf]);
  }
  units[at] = 0;
  *count = at;
}

// Where only the classic rename exists, it cannot replace a file that is open
// (the held target is), so the target moves aside through its own handle,
// the new file takes the free name, and the target's deletion is asked
// through the handle that was compared. Readers can find the name missing
// between the two renames.
static sys_error publish_classic(HANDLE handle, HANDLE dir, sys_text name, HANDLE target) {
  char16_t units[32];
  size_t count = 0;
  aside_name(target, units, &count);
  sys_text aside = {units, count};
  DWORD error = rename_handle(target, dir, aside, RENAME_NEW, true);
  if (error != ERROR_SUCCESS) return naming_error(error);
  error = rename_handle(handle, dir, name, RENAME_NEW, true);
  if (error != ERROR_SUCCESS) {
    // Something took the free name first: the old entry goes back, never over
    // it, and stays aside when it cannot.
    rename_handle(target, dir, name, RENAME_NEW, true);
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) {
      return sys_error{SYS_CHANGED, error};
    }
    return naming_error(error);
  }
  bool classic_only = true;
  error = win_set_disposition(target, &classic_only, 0);
  if (error == ERROR_SUCCESS) return SYS_SUCCESS;
  // The old entry cannot be deleted: the swap is undone, the new file under a
  // fresh aside name of its own (its close discards it) and the old entry
  // back under its name, so that the failure leaves the name as it was.
  aside_name(handle, units, &count);
  if (rename_handle(handle, dir, sys_text{units, count}, RENAME_NEW, true) == ERROR_SUCCESS) {
    rename_handle(target, dir, name, RENAME_NEW, true);
  }
  return win_error(error);
}

sys_error sys_publish_over(sys_file* file, sys_file* dir, const sys_name* name,
                           sys_file* target) {
  HANDLE handle = win_handle(file);
  DWORD error = rename_handle(handle, win_handle(dir), name->text, RENAME_REPLACING, false);
  if (extended_unknown(error)) {
    return publish_classic(handle, win_handle(dir), name->text, win_handle(target));
  }
  if (error != ERROR_SUCCESS) return naming_error(error);
  // The rename replaced whatever held the name; only the compared target
  // showing its own deletion proves that it was the one replaced.
  return confirm_replaced(win_handle(target));
}

sys_error sys_rename(sys_file* entry, sys_file* to_dir, const sys_name* to_name) {
  HANDLE handle = win_handle(entry);
  FILE_ATTRIBUTE_TAG_INFO information;
  bool classic = false;
  if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &information,
                                    sizeof(information))) {
    return win_last_error();
  }
  // A mounted folder leads to another volume: never moved, as a mount point
  // is not on Linux.
  if ((information.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
      information.ReparseTag == IO_REPARSE_TAG_MOUNT_POINT && win_leads_to_volume(handle)) {
    return sys_error{SYS_MOUNT, 0};
  }
  DWORD error = rename_new(handle, win_handle(to_dir), to_name->text, &classic);
  // A directory moved below itself is refused as an invalid parameter by the
  // file system.
  if (error == ERROR_INVALID_PARAMETER &&
      (information.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
      (information.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    return sys_error{SYS_INTO_ITSELF, error};
  }
  return naming_error(error);
}
