// Positioned reading of a file handle: the handle's descriptor carries the file
// position, as a synchronous Windows handle does.
#include <errno.h>
#include <unistd.h>

#include "file_handle.h"
#include "status.h"
#include "win32_api.h"

BOOL SetFilePointerEx(HANDLE handle, LARGE_INTEGER distance, PLARGE_INTEGER new_position,
                      DWORD move_method) {
  posix_handle* file = posix_handle_of(handle, POSIX_HANDLE_FILE);
  if (file == NULL) return FALSE;
  int whence;
  switch (move_method) {
    case FILE_BEGIN:
      whence = SEEK_SET;
      break;
    case FILE_CURRENT:
      whence = SEEK_CUR;
      break;
    case FILE_END:
      whence = SEEK_END;
      break;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
  }
  // Windows refuses a position before the start of the file with its own error;
  // lseek would only say EINVAL.
  if (move_method == FILE_BEGIN && distance.QuadPart < 0) {
    SetLastError(ERROR_NEGATIVE_SEEK);
    return FALSE;
  }
  off_t position = lseek(file->fd, static_cast<off_t>(distance.QuadPart), whence);
  if (position < 0) {
    if (errno == EINVAL) {
      SetLastError(ERROR_NEGATIVE_SEEK);
    } else {
      posix_set_last_error_from_errno(errno);
    }
    return FALSE;
  }
  if (new_position != NULL) new_position->QuadPart = static_cast<LONGLONG>(position);
  return TRUE;
}

BOOL ReadFile(HANDLE handle, LPVOID buffer, DWORD bytes_to_read, LPDWORD bytes_read,
              LPOVERLAPPED overlapped) {
  if (bytes_read != NULL) *bytes_read = 0;
  posix_handle* file = posix_handle_of(handle, POSIX_HANDLE_FILE);
  if (file == NULL) return FALSE;
  // Every handle of this layer is synchronous; there is no overlapped I/O.
  if (overlapped != NULL || bytes_read == NULL) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // One read of at most the count asked, as one synchronous ReadFile is: a
  // short count is the caller's to handle, and nothing past the count is ever
  // taken from the file. Only an interrupted read is repeated, since it has
  // transferred nothing.
  ssize_t count;
  do {
    count = read(file->fd, buffer, bytes_to_read);
  } while (count < 0 && errno == EINTR);
  if (count < 0) {
    posix_set_last_error_from_errno(errno);
    return FALSE;
  }
  *bytes_read = static_cast<DWORD>(count);
  return TRUE;
}
