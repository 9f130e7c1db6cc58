// Positioned reading of a file handle. The handle keeps the file position, as
// a synchronous Windows handle does: SetFilePointerEx only records it, and
// ReadFile reads there with one pread and advances it, so a seek and a read
// are one system call.
#include <errno.h>
#include <unistd.h>

#include "file_handle.h"
#include "status.h"
#include "win32_api.h"

BOOL SetFilePointerEx(HANDLE handle, LARGE_INTEGER distance, PLARGE_INTEGER new_position,
                      DWORD move_method) {
  posix_handle* file = posix_handle_of(handle, POSIX_HANDLE_FILE);
  if (file == NULL) return FALSE;
  // The add-on always positions from the start of the file.
  if (move_method != FILE_BEGIN) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Windows refuses a position before the start of the file with its own
  // error; one past the end is allowed, and a read there finds the end.
  if (distance.QuadPart < 0) {
    SetLastError(ERROR_NEGATIVE_SEEK);
    return FALSE;
  }
  posix_file_state_of(file)->position = static_cast<uint64_t>(distance.QuadPart);
  if (new_position != NULL) new_position->QuadPart = distance.QuadPart;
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
  int fd = posix_file_io_fd(file);
  if (fd < 0) {
    posix_set_last_error_from_errno(errno);
    return FALSE;
  }
  posix_file_state* state = posix_file_state_of(file);
  // One read of at most the count asked, as one synchronous ReadFile is: a
  // short count is the caller's to handle, and nothing past the count is ever
  // taken from the file. Only an interrupted read is repeated, since it has
  // transferred nothing.
  ssize_t count;
  do {
    count = pread(fd, buffer, bytes_to_read, static_cast<off_t>(state->position));
  } while (count < 0 && errno == EINTR);
  if (count < 0) {
    posix_set_last_error_from_errno(errno);
    return FALSE;
  }
  state->position += static_cast<uint64_t>(count);
  *bytes_read = static_cast<DWORD>(count);
  return TRUE;
}
