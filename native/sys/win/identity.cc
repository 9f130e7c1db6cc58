// The identity of an open handle, from GetFileInformationByHandle and, for
// what is no directory, GetFileType.
#include "win.h"

// 2^64 - 11644473600000000000: adding it modulo 2^64 subtracts the nanoseconds
// from 1601-01-01 to 1970-01-01.
constexpr uint64_t FILETIME_TO_UNIX_OFFSET_NS = 6802270473709551616ull;

uint64_t win_ticks_to_unix_nanoseconds(uint64_t ticks) {
  return ticks * 100u + FILETIME_TO_UNIX_OFFSET_NS;
}

static uint64_t filetime_to_unix_nanoseconds(FILETIME time) {
  return win_ticks_to_unix_nanoseconds((static_cast<uint64_t>(time.dwHighDateTime) << 32) |
                                       time.dwLowDateTime);
}

sys_error sys_identify(sys_file* file, sys_identity* identity) {
  HANDLE handle = win_handle(file);
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(handle, &information)) return win_last_error();
  identity->dev = information.dwVolumeSerialNumber;
  identity->ino = (static_cast<uint64_t>(information.nFileIndexHigh) << 32) |
                  information.nFileIndexLow;
  identity->size = (static_cast<uint64_t>(information.nFileSizeHigh) << 32) |
                   information.nFileSizeLow;
  identity->mtime = filetime_to_unix_nanoseconds(information.ftLastWriteTime);
  identity->nlink = information.nNumberOfLinks;
  // No owner is ever read: Windows has no numeric owner to give.
  identity->uid = 0;
  bool is_directory = (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  bool is_regular = false;
  if (!is_directory) {
    DWORD type = GetFileType(handle);
    if (type == FILE_TYPE_UNKNOWN) {
      // FILE_TYPE_UNKNOWN is also an answer (a block device), told apart from
      // a failed query by the last error, which only a failure sets; so for
      // this answer alone the query is made once more with the error cleared,
      // and a disk file costs the one query. A query that then answers
      // otherwise shows that the first one failed, with the error it left. A
      // failed query fails the identity: the object is not known to be
      // anything, so it must not pass for "other".
      DWORD first_error = GetLastError();
      SetLastError(ERROR_SUCCESS);
      DWORD again = GetFileType(handle);
      if (again == FILE_TYPE_UNKNOWN && GetLastError() != ERROR_SUCCESS) return win_last_error();
      if (again != FILE_TYPE_UNKNOWN) {
        return win_error(first_error != ERROR_SUCCESS ? first_error : ERROR_INVALID_FUNCTION);
      }
    }
    is_regular = type == FILE_TYPE_DISK;
  }
  // Every reparse point counts as a link, whatever its tag or other attributes.
  if ((information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    identity->kind = SYS_ENTRY_LINK;
  } else if (is_directory) {
    identity->kind = SYS_ENTRY_DIRECTORY;
  } else {
    identity->kind = is_regular ? SYS_ENTRY_FILE : SYS_ENTRY_OTHER;
  }
  return SYS_SUCCESS;
}

// A Windows open learns nothing of the object's kind, so it is the same look
// as an identity, with the same two calls.
sys_error sys_opened_kind(sys_file* file, sys_entry_kind* kind) {
  sys_identity identity;
  sys_error error = sys_identify(file, &identity);
  if (sys_failed(error)) return error;
  *kind = identity.kind;
  return SYS_SUCCESS;
}
