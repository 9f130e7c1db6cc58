/*
 * Maps a Windows error to a portable code, SYS_EIO when no case matches, keeping the original
 * number beside it.
 */
#include "win.h"

sys_error win_error(DWORD error) {
  sys_code code = SYS_EIO;
  switch (error) {
    case ERROR_SUCCESS:
      return SYS_SUCCESS;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      code = SYS_ENOENT;
      break;
    case ERROR_ACCESS_DENIED:
      code = SYS_EACCES;
      break;
    default:
      code = SYS_EIO;
      break;
  }
  return sys_error{code, error};
}
