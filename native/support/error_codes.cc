/*
 * Maps a system code to a string literal, which callers never free.
 */
#include "errors.h"

const char* error_code_for(sys_code code) {
  switch (code) {
    case SYS_ENOENT:
      return "ENOENT";
    case SYS_EACCES:
      return "EACCES";
    case SYS_ENOMEM:
      return "ENOMEM";
    default:
      return "EIO";
  }
}
