#include "identity.h"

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

sys_error take_snapshot(sys_file* file, sys_identity* snapshot) {
  sys_error error = sys_identify(file, snapshot);
  if (sys_failed(error)) return error;
  // Every link is refused, whatever it points to: the object is not known to
  // be anything this module may act on.
  if (snapshot->kind == SYS_ENTRY_LINK) return sys_error{SYS_EIO, 0};
  return SYS_SUCCESS;
}

bool snapshot_unchanged(const sys_identity* before, const sys_identity* after) {
  return after->dev == before->dev && after->ino == before->ino && after->size == before->size &&
         after->mtime == before->mtime && after->nlink == 1;
}
