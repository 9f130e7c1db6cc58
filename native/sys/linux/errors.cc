#include "errors.h"

#include <errno.h>
#include <unistd.h>

sys_error linux_error(int error_number) {
  sys_code code = SYS_EIO;
  switch (error_number) {
    case 0:
      return SYS_SUCCESS;
    // A component on the way that is not a directory leaves the name not
    // found, as a missing one does.
    case ENOENT:
    case ENOTDIR:
      code = SYS_ENOENT;
      break;
    case EACCES:
    case EPERM:
    case EISDIR:
      code = SYS_EACCES;
      break;
    case ENOMEM:
      code = SYS_ENOMEM;
      break;
    default:
      code = SYS_EIO;
      break;
  }
  return sys_error{code, static_cast<uint32_t>(error_number)};
}

sys_error linux_error_of(sys_code code, int error_number) {
  return sys_error{code, static_cast<uint32_t>(error_number)};
}

void linux_close_quietly(int fd) {
  if (fd < 0) return;
  int saved = errno;
  close(fd);
  errno = saved;
}
