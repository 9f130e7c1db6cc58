// Identity of an open object, from one fstat per query; the fstat is the
// direct system call of the glibc floor.
#include "identity.h"

#include <errno.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "errors.h"
#include "file.h"

// Links beyond this are given as this: Windows counts links in 32 bits, and
// an identity reads the same on both sides.
constexpr uint64_t LINUX_MAX_LINKS = 0xFFFFFFFFu;

// No owner is read, as on Windows, which has no numeric owner to give.
constexpr uint64_t LINUX_NO_OWNER = 0;

uint64_t linux_identity_mtime(struct timespec time) {
  // The sub-tick remainder is dropped, as a Windows time cannot hold it. In
  // unsigned arithmetic a time too far from 1970 for 64 bits wraps instead of
  // overflowing a signed value, which would be undefined.
  return static_cast<uint64_t>(time.tv_sec) * 1000000000u +
         static_cast<uint64_t>(time.tv_nsec) / 100u * 100u;
}

uint64_t linux_identity_dev(uint32_t major_number, uint32_t minor_number) {
  return (minor_number & 0xFFu) | (major_number << 8) | ((minor_number & ~0xFFu) << 12);
}

sys_entry_kind linux_kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return SYS_ENTRY_DIRECTORY;
  if (S_ISREG(mode)) return SYS_ENTRY_FILE;
  if (S_ISLNK(mode)) return SYS_ENTRY_LINK;
  return SYS_ENTRY_OTHER;
}

sys_error sys_identify(sys_file* file, sys_identity* identity) {
  struct stat status;
  if (fstat(file->fd, &status) != 0) return linux_error(errno);
  linux_file_note_status(file, &status);
  // The 32-bit encoding, not st_dev itself: for ordinary devices it is the
  // number fs.statSync gives, which callers compare with this one, and it is
  // what the identity has always held.
  identity->dev = linux_identity_dev(major(status.st_dev), minor(status.st_dev));
  identity->ino = static_cast<uint64_t>(status.st_ino);
  identity->size = static_cast<uint64_t>(status.st_size);
  identity->mtime = linux_identity_mtime(status.st_mtim);
  identity->nlink = status.st_nlink > LINUX_MAX_LINKS ? LINUX_MAX_LINKS
                                                      : static_cast<uint64_t>(status.st_nlink);
  identity->uid = LINUX_NO_OWNER;
  identity->kind = linux_kind_of(status.st_mode);
  return SYS_SUCCESS;
}

sys_error sys_opened_kind(sys_file* file, sys_entry_kind* kind) {
  mode_t type = 0;
  sys_error error = linux_file_type(file, &type);
  if (sys_failed(error)) return error;
  *kind = linux_kind_of(type);
  return SYS_SUCCESS;
}
