// Reading at an offset through a synchronous handle: the file pointer is set,
// then one ReadFile asks for the bytes.
#include "win.h"

sys_error sys_read_at(sys_file* file, uint64_t offset, unsigned char* bytes, size_t count,
                      size_t* done, sys_read_step* failed_step) {
  HANDLE handle = win_handle(file);
  LARGE_INTEGER distance;
  DWORD bytes_read = 0;
  *done = 0;
  // The offset is at most 2^53 - 1, which a signed 64-bit distance holds.
  distance.QuadPart = static_cast<LONGLONG>(offset);
  if (!SetFilePointerEx(handle, distance, NULL, FILE_BEGIN)) {
    *failed_step = SYS_READ_POSITION;
    return win_last_error();
  }
  // The count is at most the read limit, so it fits one request.
  if (!ReadFile(handle, bytes, static_cast<DWORD>(count), &bytes_read, NULL)) {
    *failed_step = SYS_READ_TRANSFER;
    return win_last_error();
  }
  *done = bytes_read;
  return SYS_SUCCESS;
}
