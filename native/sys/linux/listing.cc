// Directory listing: getdents64 batches into a buffer on the stack, each name
// decoded once and handed to the visitor, so a listing allocates nothing. The
// listing position is the descriptor's own offset, set back to the start first.
#include <errno.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "errors.h"
#include "file.h"
#include "listing.h"
#include "names.h"

// The kernel's record, as getdents64 lays it out.
struct linux_dirent64 {
  uint64_t d_ino;
  int64_t d_off;
  uint16_t d_reclen;
  uint8_t d_type;
  char d_name[1];
};

constexpr size_t LINUX_DIRENT_NAME_OFFSET = offsetof(linux_dirent64, d_name);

// Bytes of kernel records per batch. A name never gives more units than it has
// bytes, so a units buffer of the batch's size takes any name a batch holds.
constexpr size_t LINUX_LISTING_BATCH_BYTES = 16384;

// The largest kernel record: a 255-byte name after the 19-byte header, with
// its NUL, rounded up to 8 bytes; every batch takes at least one.
static_assert(LINUX_LISTING_BATCH_BYTES >= ((LINUX_DIRENT_NAME_OFFSET + 255 + 1 + 7) & ~size_t{7}),
              "a batch holds the longest name");

// A handle that cannot be listed (a regular file, or an object kept as
// O_PATH) is a failure of the listing of its own, not a missing name.
static sys_error listing_error(int error_number) {
  if (error_number == ENOTDIR || error_number == EBADF) {
    return linux_error_of(SYS_EIO, error_number);
  }
  return linux_error(error_number);
}

sys_error linux_list_records(sys_file* dir, linux_record_visitor visit, void* context) {
  int fd = -1;
  sys_error error = linux_file_io_fd(dir, &fd);
  if (sys_failed(error)) return listing_error(static_cast<int>(error.system));
  // A descriptor made for listing starts at the beginning; one listed before
  // is set back there.
  if (dir->listed && lseek(fd, 0, SEEK_SET) < 0) return listing_error(errno);
  dir->listed = true;
  alignas(8) unsigned char batch[LINUX_LISTING_BATCH_BYTES];
  char16_t units[LINUX_LISTING_BATCH_BYTES];
  for (;;) {
    long got;
    do {
      got = syscall(SYS_getdents64, fd, batch, sizeof(batch));
    } while (got < 0 && errno == EINTR);
    if (got < 0) return listing_error(errno);
    if (got == 0) return SYS_SUCCESS;
    size_t at = 0;
    while (at < static_cast<size_t>(got)) {
      const linux_dirent64* entry = reinterpret_cast<const linux_dirent64*>(batch + at);
      size_t name_bytes = strnlen(entry->d_name, entry->d_reclen - LINUX_DIRENT_NAME_OFFSET);
      size_t count = linux_name_to_units(entry->d_name, name_bytes, units);
      units[count] = 0;
      if (!visit(context, entry->d_name, sys_text{units, count})) return SYS_SUCCESS;
      at += entry->d_reclen;
    }
  }
}

struct names_context {
  sys_name_visitor visit;
  void* context;
};

static bool visit_name(void* context, const char* bytes, sys_text name) {
  (void)bytes;
  names_context* names = static_cast<names_context*>(context);
  return names->visit(names->context, name);
}

sys_error sys_list_names(sys_file* dir, sys_name_visitor visit, void* context) {
  names_context names = {visit, context};
  return linux_list_records(dir, visit_name, &names);
}
