// Directory enumeration through a handle, as FILE_ID_BOTH_DIR_INFO records.
//
// The enumeration position is the descriptor's own directory offset, so it
// belongs to the handle as on Windows. Each request reads one batch of kernel
// records with getdents64, into a buffer on its own stack, and asks for no
// more than surely converts into the caller's buffer: so every record read is
// handed out, and the descriptor is never seeked back to an entry that did not
// fit (on ext4 every seek rebuilds the directory cursor, which once took most
// of a large listing). Only a buffer too small for that bound (never the
// add-on's 64 KiB) falls back to seeking back.
#include <dirent.h>
#include <errno.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "../support/wide_text.h"
#include "file_handle.h"
#include "status.h"
#include "unicode.h"
#include "win32_api.h"

static_assert(sizeof(FILE_ID_BOTH_DIR_INFO) == 112, "FILE_ID_BOTH_DIR_INFO is 112 bytes");
static_assert(offsetof(FILE_ID_BOTH_DIR_INFO, FileNameLength) == 60, "FileNameLength at 60");
static_assert(offsetof(FILE_ID_BOTH_DIR_INFO, ShortName) == 70, "ShortName at 70");
static_assert(offsetof(FILE_ID_BOTH_DIR_INFO, FileId) == 96, "FileId at 96");
static_assert(offsetof(FILE_ID_BOTH_DIR_INFO, FileName) == 104, "FileName at 104");

// The kernel's record, as getdents64 lays it out.
struct posix_dirent64 {
  uint64_t d_ino;
  int64_t d_off;
  uint16_t d_reclen;
  uint8_t d_type;
  char d_name[1];
};

constexpr size_t POSIX_DIRENT_NAME_OFFSET = offsetof(posix_dirent64, d_name);
constexpr size_t POSIX_RECORD_NAME_OFFSET = offsetof(FILE_ID_BOTH_DIR_INFO, FileName);
constexpr size_t POSIX_RECORD_ALIGNMENT = 8;

// A Linux name has at most 255 bytes and each byte becomes at most one UTF-16
// unit, so a buffer of this size always takes at least one record and no
// request can end with nothing written but entries consumed.
constexpr size_t POSIX_LARGEST_RECORD = (POSIX_RECORD_NAME_OFFSET + 2 * 255 + 7) & ~size_t{7};

// A kernel record takes 20 + n bytes for a name of n bytes, rounded up to 8;
// its converted record at most 104 + 2n, rounded up to 8, since no byte makes
// more than one UTF-16 unit. The converted record is at most 112/24 times the
// kernel record, the ratio of names of up to 4 bytes; so a batch of at most
// room * 24 / 112 bytes of kernel records always fits into room bytes.
constexpr size_t POSIX_DIRENT_SHARE = 24;
constexpr size_t POSIX_RECORD_SHARE = 112;

// The largest kernel record: a 255-byte name after the 19-byte header, with
// its NUL, rounded up to 8 bytes. No batch may be smaller.
constexpr size_t POSIX_LARGEST_DIRENT = (POSIX_DIRENT_NAME_OFFSET + 255 + 1 + 7) & ~size_t{7};

// The largest batch, which a 64 KiB buffer (the add-on's) uses in full.
constexpr size_t POSIX_DIRENT_BATCH_BYTES = 14336;

static size_t posix_align_record(size_t bytes) {
  return (bytes + POSIX_RECORD_ALIGNMENT - 1) & ~(POSIX_RECORD_ALIGNMENT - 1);
}

// Converts a Linux name to UTF-16 and returns the number of units. Linux names
// are bytes; most are UTF-8, but any byte other than '/' and NUL is allowed.
// posix_name_scalar makes a byte that does not begin a well-formed sequence
// the lone low surrogate U+DC00 + byte (U+DC80 to U+DCFF): well-formed UTF-8
// never yields one, so two different names never give the same units, and
// the opens map the escapes back. wide may be NULL to count only.
static size_t posix_name_to_utf16(const char* name, size_t length, WCHAR* wide) {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(name);
  size_t units = 0;
  size_t at = 0;
  while (at < length) {
    // Most names are ASCII, which needs no decoding.
    if (bytes[at] < 0x80) {
      if (wide != NULL) wide[units] = bytes[at];
      units++;
      at++;
      continue;
    }
    uint32_t scalar;
    size_t taken = posix_name_scalar(bytes, at, length, &scalar);
    units += encode_utf16_value(scalar, wide != NULL ? wide + units : NULL);
    at += taken;
  }
  return units;
}

static DWORD posix_attributes_of(uint8_t type) {
  if (type == DT_DIR) return FILE_ATTRIBUTE_DIRECTORY;
  // A symbolic link is what Windows calls a reparse point.
  if (type == DT_LNK) return FILE_ATTRIBUTE_REPARSE_POINT;
  return FILE_ATTRIBUTE_NORMAL;
}

// Listing errors as Windows gives them: a handle that cannot be listed (a
// regular file, or an object kept as O_PATH) is an invalid parameter there.
static void posix_set_listing_error(int error_number) {
  if (error_number == ENOTDIR || error_number == EBADF) {
    SetLastError(ERROR_INVALID_PARAMETER);
  } else {
    posix_set_last_error_from_errno(error_number);
  }
}

// Fills buffer with the next entries of the directory behind the handle.
static BOOL posix_list_directory(posix_handle* handle, bool restart, unsigned char* buffer,
                                 size_t buffer_size) {
  int fd = posix_file_io_fd(handle);
  if (fd < 0) {
    posix_set_listing_error(errno);
    return FALSE;
  }
  if (restart && lseek(fd, 0, SEEK_SET) < 0) {
    posix_set_listing_error(errno);
    return FALSE;
  }
  size_t request = (buffer_size / POSIX_RECORD_SHARE * POSIX_DIRENT_SHARE) & ~size_t{7};
  if (request > POSIX_DIRENT_BATCH_BYTES) request = POSIX_DIRENT_BATCH_BYTES;
  if (request < POSIX_LARGEST_DIRENT) request = POSIX_LARGEST_DIRENT;
  alignas(8) unsigned char batch[POSIX_DIRENT_BATCH_BYTES];
  long got;
  do {
    got = syscall(SYS_getdents64, fd, batch, request);
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    posix_set_listing_error(errno);
    return FALSE;
  }
  if (got == 0) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  size_t used = 0;
  FILE_ID_BOTH_DIR_INFO* previous = NULL;
  int64_t resume_offset = 0;
  size_t at = 0;
  while (at < static_cast<size_t>(got)) {
    const posix_dirent64* entry = reinterpret_cast<const posix_dirent64*>(batch + at);
    size_t name_bytes = strnlen(entry->d_name, entry->d_reclen - POSIX_DIRENT_NAME_OFFSET);
    // Each byte becomes at most one unit, so with room for that many the name
    // is converted in one pass, straight into its record; it is counted first
    // only where it might not fit, in a buffer below the bound.
    FILE_ID_BOTH_DIR_INFO* record = reinterpret_cast<FILE_ID_BOTH_DIR_INFO*>(buffer + used);
    size_t units;
    if (used + posix_align_record(POSIX_RECORD_NAME_OFFSET + 2 * name_bytes) <= buffer_size) {
      units = posix_name_to_utf16(entry->d_name, name_bytes, record->FileName);
    } else {
      units = posix_name_to_utf16(entry->d_name, name_bytes, NULL);
      if (used + posix_align_record(POSIX_RECORD_NAME_OFFSET + 2 * units) > buffer_size) {
        // Left for the next request, which continues right after the last
        // entry written here. A buffer of POSIX_LARGEST_RECORD bytes always
        // takes the first record, so there is one.
        if (lseek(fd, resume_offset, SEEK_SET) < 0) {
          posix_set_listing_error(errno);
          return FALSE;
        }
        break;
      }
      posix_name_to_utf16(entry->d_name, name_bytes, record->FileName);
    }
    memset(record, 0, POSIX_RECORD_NAME_OFFSET);
    record->FileAttributes = posix_attributes_of(entry->d_type);
    record->FileNameLength = static_cast<DWORD>(2 * units);
    record->FileId.QuadPart = static_cast<LONGLONG>(entry->d_ino);
    if (previous != NULL) {
      previous->NextEntryOffset = static_cast<DWORD>(reinterpret_cast<unsigned char*>(record) -
                                                     reinterpret_cast<unsigned char*>(previous));
    }
    previous = record;
    resume_offset = entry->d_off;
    used += posix_align_record(POSIX_RECORD_NAME_OFFSET + 2 * units);
    at += entry->d_reclen;
  }
  previous->NextEntryOffset = 0;
  return TRUE;
}

BOOL GetFileInformationByHandleEx(HANDLE handle, FILE_INFO_BY_HANDLE_CLASS information_class,
                                  LPVOID buffer, DWORD buffer_size) {
  posix_handle* file = posix_handle_of(handle, POSIX_HANDLE_FILE);
  if (file == NULL) return FALSE;
  if (information_class != FileIdBothDirectoryInfo &&
      information_class != FileIdBothDirectoryRestartInfo) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (buffer == NULL || reinterpret_cast<uintptr_t>(buffer) % POSIX_RECORD_ALIGNMENT != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (buffer_size < POSIX_LARGEST_RECORD) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  return posix_list_directory(file, information_class == FileIdBothDirectoryRestartInfo,
                              static_cast<unsigned char*>(buffer), buffer_size);
}
