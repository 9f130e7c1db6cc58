#include "identity.h"

// 2^64 - 11644473600000000000: adding it modulo 2^64 subtracts the nanoseconds
// from 1601-01-01 to 1970-01-01.
constexpr uint64_t FILETIME_TO_UNIX_OFFSET_NS = 6802270473709551616ull;

uint64_t filetime_to_unix_nanoseconds(FILETIME time) {
  uint64_t ticks = (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  return ticks * 100u + FILETIME_TO_UNIX_OFFSET_NS;
}

char* format_u64(uint64_t value, char* buffer) {
  // The text of "%llu" without the formatted-output machinery, which a stat
  // would run six times: digits from the least significant, then moved to the
  // front of the buffer.
  char digits[FORMAT_U64_BYTES];
  size_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (size_t at = 0; at < count; at++) buffer[at] = digits[count - 1 - at];
  buffer[count] = '\0';
  return buffer;
}

bool take_snapshot(HANDLE handle, file_snapshot* snapshot) {
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(handle, &information)) return false;
  snapshot->dev = information.dwVolumeSerialNumber;
  snapshot->ino = (static_cast<uint64_t>(information.nFileIndexHigh) << 32) |
                  information.nFileIndexLow;
  snapshot->size = (static_cast<uint64_t>(information.nFileSizeHigh) << 32) |
                   information.nFileSizeLow;
  snapshot->mtime = filetime_to_unix_nanoseconds(information.ftLastWriteTime);
  snapshot->nlink = information.nNumberOfLinks;
  // No owner is ever read: Windows has no numeric owner to give.
  snapshot->uid = 0;
  snapshot->is_directory = (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  snapshot->is_regular = 0;
  if (!snapshot->is_directory) {
    // FILE_TYPE_UNKNOWN is also an answer (a block device), told apart from
    // a failed query by the last error, which only a failure sets; so it is
    // cleared first. A failed query fails the snapshot: the object is not
    // known to be anything, so it must not pass for "other".
    SetLastError(ERROR_SUCCESS);
    DWORD type = GetFileType(handle);
    if (type == FILE_TYPE_UNKNOWN && GetLastError() != ERROR_SUCCESS) return false;
    snapshot->is_regular = type == FILE_TYPE_DISK;
  }
  // Every reparse point is refused, whatever its tag or other attributes.
  if ((information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    SetLastError(ERROR_CANT_ACCESS_FILE);
    return false;
  }
  return true;
}

bool snapshot_unchanged(const file_snapshot* before, const file_snapshot* after) {
  return after->dev == before->dev && after->ino == before->ino && after->size == before->size &&
         after->mtime == before->mtime && after->nlink == 1;
}
