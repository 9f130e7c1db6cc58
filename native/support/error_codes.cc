/*
 * Turns a system code into its errno-style name, with EIO standing in for every code not listed.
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
    case SYS_NO_SPACE:
      return "ENOSPC";
    case SYS_CROSS_DEVICE:
      return "EXDEV";
    default:
      return "EIO";
  }
}
