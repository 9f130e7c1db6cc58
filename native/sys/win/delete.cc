// Deletion through the compared handle. POSIX semantics are asked for first
// (the name leaves at once, even while other handles keep the file open).
// Volumes and systems that do not know that request (FAT32 and exFAT, many SMB
// servers, Windows 10 before 1607) refuse it as an invalid parameter, an
// unsupported request or an invalid function; there the classic disposition
// is set on the same handle, which deletes the same object once every handle
// to it has closed.
#include "win.h"

DWORD win_set_disposition(HANDLE handle, bool* classic_only, DWORD extra_flags) {
  DWORD error = ERROR_INVALID_PARAMETER;
  if (!*classic_only) {
    FILE_DISPOSITION_INFO_EX disposition;
    disposition.Flags =
        FILE_DISPOSITION_FLAG_DELETE | FILE_DISPOSITION_FLAG_POSIX_SEMANTICS | extra_flags;
    error = SetFileInformationByHandle(handle, FileDispositionInfoEx, &disposition,
                                       sizeof(disposition))
                ? ERROR_SUCCESS
                : GetLastError();
  }
  if (error == ERROR_INVALID_PARAMETER || error == ERROR_NOT_SUPPORTED ||
      error == ERROR_INVALID_FUNCTION) {
    // The request itself is unknown here, not the entry's deletion: ask
    // once more with the classic class on the same compared handle.
    *classic_only = true;
    FILE_DISPOSITION_INFO classic_disposition;
    classic_disposition.DeleteFile = TRUE;
    error = SetFileInformationByHandle(handle, FileDispositionInfo, &classic_disposition,
                                       sizeof(classic_disposition))
                ? ERROR_SUCCESS
                : GetLastError();
  }
  return error;
}

sys_error sys_delete(sys_file* file) {
  bool classic_only = false;
  // Exactly the request of a single removal: a read-only file is refused, as
  // DeleteFileW refuses it.
  DWORD error = win_set_disposition(win_handle(file), &classic_only, 0);
  // The name no longer led to the compared object when the deletion came.
  if (error == ERROR_FILE_INVALID) return sys_error{SYS_CHANGED, error};
  return win_error(error);
}
