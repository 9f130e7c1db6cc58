// Identity of an open file handle, from one fstat per query.
#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "file_handle.h"
#include "file_info.h"
#include "status.h"
#include "win32_api.h"

// Seconds from 1601-01-01 to 1970-01-01.
constexpr uint64_t POSIX_EPOCH_DIFFERENCE_SECONDS = 11644473600u;

FILETIME posix_filetime_from(struct timespec time) {
  // 100 ns ticks since 1601; the sub-tick remainder cannot be represented. In
  // unsigned arithmetic, that is modulo 2^64 as a FILETIME holds it: a time
  // too far from 1601 for 64 bits wraps instead of overflowing a signed value,
  // which would be undefined.
  uint64_t bits = (static_cast<uint64_t>(time.tv_sec) + POSIX_EPOCH_DIFFERENCE_SECONDS) * 10000000u +
                  static_cast<uint64_t>(time.tv_nsec) / 100u;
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
  posix_file_note_status(file, &status);
  // The creation and access times stay 0: the add-on reads neither.
  memset(information, 0, sizeof(*information));
  DWORD attributes = 0;
  if (S_ISDIR(status.st_mode)) attributes |= FILE_ATTRIBUTE_DIRECTORY;
  // A symbolic link is what Windows calls a reparse point.
  if (S_ISLNK(status.st_mode)) attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
  if (attributes == 0) attributes = FILE_ATTRIBUTE_NORMAL;
  information->dwFileAttributes = attributes;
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
  // Answered from the type recorded for the handle, which the snapshot's
  // GetFileInformationByHandle has just read: an fstat less per snapshot.
  mode_t type = posix_file_type(file);
  if (type == 0) {
    posix_set_last_error_from_errno(errno);
    return FILE_TYPE_UNKNOWN;
  }
  if (type == S_IFREG || type == S_IFDIR || type == S_IFLNK) return FILE_TYPE_DISK;
  if (type == S_IFCHR) return FILE_TYPE_CHAR;
  if (type == S_IFIFO || type == S_IFSOCK) return FILE_TYPE_PIPE;
  // A block device is no regular disk file for this add-on.
  SetLastError(ERROR_SUCCESS);
  return FILE_TYPE_UNKNOWN;
}
