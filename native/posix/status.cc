/*
 * Translates error codes in two steps, and no table leads straight from errno to a Windows error.
 * A failed Linux call's errno is first mapped to an NTSTATUS, and RtlNtStatusToDosError then maps
 * that to the value GetLastError returns. posix_set_last_error_from_errno runs both steps and
 * stores the result for the calling thread; ENOENT, for example, passes through
 * STATUS_OBJECT_NAME_NOT_FOUND and ends as ERROR_FILE_NOT_FOUND (2). A status added to the first
 * table needs a case in the second, or it surfaces as ERROR_MR_MID_NOT_FOUND.
 */
#include "status.h"

#include <errno.h>

NTSTATUS posix_status_from_errno(int error_number) {
  switch (error_number) {
    case 0:
      return STATUS_SUCCESS;
    case ENOENT:
      return STATUS_OBJECT_NAME_NOT_FOUND;
    // A component on the way that is not a directory: Windows reports the path
    // as not found.
    case ENOTDIR:
      return STATUS_OBJECT_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
      return STATUS_ACCESS_DENIED;
    case ELOOP:
      return STATUS_STOPPED_ON_SYMLINK;
    case ENAMETOOLONG:
      return STATUS_NAME_TOO_LONG;
    case ENOMEM:
      return STATUS_NO_MEMORY;
    case EMFILE:
    case ENFILE:
      return STATUS_TOO_MANY_OPENED_FILES;
    case EINVAL:
      return STATUS_INVALID_PARAMETER;
    case EBADF:
      return STATUS_INVALID_HANDLE;
    // Keeps its own status here but loses it in the second step: EISDIR ends as
    // ERROR_ACCESS_DENIED (5), just as EACCES does.
    case EISDIR:
      return STATUS_FILE_IS_A_DIRECTORY;
    case ENOTEMPTY:
      return STATUS_DIRECTORY_NOT_EMPTY;
    case EEXIST:
      return STATUS_OBJECT_NAME_COLLISION;
    case EXDEV:
      return STATUS_NOT_SAME_DEVICE;
    case ENOSPC:
      return STATUS_DISK_FULL;
    case EROFS:
      return STATUS_MEDIA_WRITE_PROTECTED;
    case EBUSY:
    case ETXTBSY:
      return STATUS_SHARING_VIOLATION;
    case EIO:
      return STATUS_IO_DEVICE_ERROR;
    case ENOSYS:
    case EOPNOTSUPP:
      return STATUS_NOT_SUPPORTED;
    // An errno without a case, such as EPIPE, ends as ERROR_GEN_FAILURE (31). A caller that needs
    // a finer answer must test errno first, as OpenProcess does for ESRCH.
    default:
      return STATUS_UNSUCCESSFUL;
  }
}

ULONG NTAPI RtlNtStatusToDosError(NTSTATUS status) {
  switch (status) {
    case STATUS_SUCCESS:
      return ERROR_SUCCESS;
    case STATUS_OBJECT_NAME_NOT_FOUND:
      return ERROR_FILE_NOT_FOUND;
    case STATUS_OBJECT_PATH_NOT_FOUND:
      return ERROR_PATH_NOT_FOUND;
    // The last two have no Win32 error of their own, so the Windows error alone can't tell them
    // from a refused permission.
    case STATUS_ACCESS_DENIED:
    case STATUS_FILE_IS_A_DIRECTORY:
    case STATUS_CANNOT_DELETE:
      return ERROR_ACCESS_DENIED;
    case STATUS_NOT_A_DIRECTORY:
      return ERROR_DIRECTORY;
    case STATUS_STOPPED_ON_SYMLINK:
      return ERROR_STOPPED_ON_SYMLINK;
    case STATUS_REPARSE_POINT_ENCOUNTERED:
      return ERROR_REPARSE_POINT_ENCOUNTERED;
    case STATUS_NAME_TOO_LONG:
      return ERROR_FILENAME_EXCED_RANGE;
    case STATUS_NO_MEMORY:
      return ERROR_NOT_ENOUGH_MEMORY;
    case STATUS_TOO_MANY_OPENED_FILES:
      return ERROR_TOO_MANY_OPEN_FILES;
    case STATUS_INVALID_PARAMETER:
      return ERROR_INVALID_PARAMETER;
    case STATUS_INVALID_HANDLE:
      return ERROR_INVALID_HANDLE;
    case STATUS_OBJECT_NAME_INVALID:
      return ERROR_INVALID_NAME;
    case STATUS_OBJECT_NAME_COLLISION:
      return ERROR_ALREADY_EXISTS;
    case STATUS_DIRECTORY_NOT_EMPTY:
      return ERROR_DIR_NOT_EMPTY;
    case STATUS_NOT_SAME_DEVICE:
      return ERROR_NOT_SAME_DEVICE;
    case STATUS_DISK_FULL:
      return ERROR_DISK_FULL;
    case STATUS_MEDIA_WRITE_PROTECTED:
      return ERROR_WRITE_PROTECT;
    case STATUS_SHARING_VIOLATION:
      return ERROR_SHARING_VIOLATION;
    case STATUS_IO_DEVICE_ERROR:
      return ERROR_IO_DEVICE;
    case STATUS_NOT_SUPPORTED:
      return ERROR_NOT_SUPPORTED;
    case STATUS_UNSUCCESSFUL:
      return ERROR_GEN_FAILURE;
    default:
      return ERROR_MR_MID_NOT_FOUND;
  }
}

// Takes the errno as an argument, so a caller can save it before another call overwrites it.
// Passing 0 sets ERROR_SUCCESS.
void posix_set_last_error_from_errno(int error_number) {
  SetLastError(RtlNtStatusToDosError(posix_status_from_errno(error_number)));
}
