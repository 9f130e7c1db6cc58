// Identity of an open file handle, from fstat.
#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "handle.h"
#include "status.h"
#include "win32_api.h"

// Seconds from 1601-01-01 to 1970-01-01.
constexpr int64_t POSIX_EPOCH_DIFFERENCE_SECONDS = 11644473600;

static FILETIME posix_filetime_from(struct timespec time) {
  // 100 ns ticks since 1601; the sub-tick remainder cannot be represented.
  int64_t ticks = (static_cast<int64_t>(time.tv_sec) + POSIX_EPOCH_DIFFERENCE_SECONDS) * 10000000 +
                  time.tv_nsec / 100;
  uint64_t bits = static_cast<uint64_t>(ticks);
  FILETIME result;
  result.dwLowDateTime = static_cast<DWORD>(bits);
  result.dwHighDateTime = static_cast<DWORD>(bits >> 32);
  return result;
}

// The kernel's own 32-bit encoding of a device number (new_encode_dev).
static DWORD posix_volume_serial(dev_t device) {
  uint32_t major_number = major(device);
  uint32_t minor_number = minor(device);
  return (minor_number & 0xFFu) | (major_number << 8) | ((minor_number & ~0xFFu) << 12);
}

BOOL GetFileInformationByHandle(HANDLE handle, LPBY_HANDLE_FILE_INFORMATION information) {
  posix_handle* file = posix_handle_of(handle, POSIX_HANDLE_FILE);
  if (file == NULL) return FALSE;
  struct stat status;
  if (fstat(file->fd, &status) != 0) {
    posix_set_last_error_from_errno(errno);
    return FALSE;
  }
  memset(information, 0, sizeof(*information));
  DWORD attributes = 0;
  if (S_ISDIR(status.st_mode)) attributes |= FILE_ATTRIBUTE_DIRECTORY;
  // A symbolic link is what Windows calls a reparse point.
  if (S_ISLNK(status.st_mode)) attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
  if (attributes == 0) attributes = FILE_ATTRIBUTE_NORMAL;
  information->dwFileAttributes = attributes;
  information->ftCreationTime = posix_filetime_from(status.st_ctim);
  information->ftLastAccessTime = posix_filetime_from(status.st_atim);
  information->ftLastWriteTime = posix_filetime_from(status.st_mtim);
  information->dwVolumeSerialNumber = posix_volume_serial(status.st_dev);
  uint64_t size = static_cast<uint64_t>(status.st_size);
  information->nFileSizeHigh = static_cast<DWORD>(size >> 32);
  information->nFileSizeLow = static_cast<DWORD>(size);
  information->nNumberOfLinks =
      status.st_nlink > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<DWORD>(status.st_nlink);
  uint64_t inode = static_cast<uint64_t>(status.st_ino);
  information->nFileIndexHigh = static_cast<DWORD>(inode >> 32);
  information->nFileIndexLow = static_cast<DWORD>(inode);
  return TRUE;
}

DWORD GetFileType(HANDLE handle) {
  posix_handle* file = posix_handle_of(handle, POSIX_HANDLE_FILE);
  if (file == NULL) return FILE_TYPE_UNKNOWN;
  struct stat status;
  if (fstat(file->fd, &status) != 0) {
    posix_set_last_error_from_errno(errno);
    return FILE_TYPE_UNKNOWN;
  }
  if (S_ISREG(status.st_mode) || S_ISDIR(status.st_mode) || S_ISLNK(status.st_mode)) {
    return FILE_TYPE_DISK;
  }
  if (S_ISCHR(status.st_mode)) return FILE_TYPE_CHAR;
  if (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode)) return FILE_TYPE_PIPE;
  // A block device is no regular disk file for this add-on.
  SetLastError(ERROR_SUCCESS);
  return FILE_TYPE_UNKNOWN;
}
