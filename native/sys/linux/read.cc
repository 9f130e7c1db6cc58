// Positioned reading: one pread at the offset asked, on the descriptor for
// reading that the first read makes. Nothing positions a descriptor, so a read
// is one system call and only its transfer can fail.
#include <errno.h>
#include <unistd.h>

#include "errors.h"
#include "file.h"

sys_error sys_read_at(sys_file* file, uint64_t offset, unsigned char* bytes, size_t count,
                      size_t* done, sys_read_step* failed_step) {
  *done = 0;
  *failed_step = SYS_READ_TRANSFER;
  int fd = -1;
  sys_error error = linux_file_io_fd(file, &fd);
  if (sys_failed(error)) return error;
  // One read of at most the count asked: a short count is the caller's to
  // handle, and nothing past the count is ever taken from the file. Only an
  // interrupted read is repeated, since it has transferred nothing.
  ssize_t got;
  do {
    got = pread(fd, bytes, count, static_cast<off_t>(offset));
  } while (got < 0 && errno == EINTR);
  if (got < 0) return linux_error(errno);
  *done = static_cast<size_t>(got);
  return SYS_SUCCESS;
}
