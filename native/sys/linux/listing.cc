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

// The getdents64 reads of one batch at most: some thousands of entries.
constexpr int LINUX_READS_PER_BATCH = 8;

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

// One getdents64 into the caller's buffers; *got is 0 at the end.
static sys_error read_batch(int fd, unsigned char* batch, long* got) {
  do {
    *got = syscall(SYS_getdents64, fd, batch, LINUX_LISTING_BATCH_BYTES);
  } while (*got < 0 && errno == EINTR);
  if (*got < 0) return listing_error(errno);
  return SYS_SUCCESS;
}

// Hands each record of a batch to visit; false once visit stopped.
static bool visit_batch(const unsigned char* batch, long got, char16_t* units,
                        linux_record_visitor visit, void* context) {
  size_t at = 0;
  while (at < static_cast<size_t>(got)) {
    const linux_dirent64* entry = reinterpret_cast<const linux_dirent64*>(batch + at);
    size_t name_bytes = strnlen(entry->d_name, entry->d_reclen - LINUX_DIRENT_NAME_OFFSET);
    size_t count = linux_name_to_units(entry->d_name, name_bytes, units);
    units[count] = 0;
    if (!visit(context, entry->d_name, sys_text{units, count}, entry->d_type)) return false;
    at += entry->d_reclen;
  }
  return true;
}

static sys_error listing_fd(sys_file* dir, bool from_start, int* fd) {
  sys_error error = linux_file_io_fd(dir, fd);
  if (sys_failed(error)) return listing_error(static_cast<int>(error.system));
  // A descriptor made for listing starts at the beginning; one listed before
  // is set back there when a listing starts from the beginning.
  if (from_start && dir->listed && lseek(*fd, 0, SEEK_SET) < 0) return listing_error(errno);
  dir->listed = true;
  return SYS_SUCCESS;
}

sys_error linux_list_records(sys_file* dir, linux_record_visitor visit, void* context) {
  int fd = -1;
  sys_error error = listing_fd(dir, true, &fd);
  if (sys_failed(error)) return error;
  alignas(8) unsigned char batch[LINUX_LISTING_BATCH_BYTES];
  char16_t units[LINUX_LISTING_BATCH_BYTES];
  for (;;) {
    long got = 0;
    error = read_batch(fd, batch, &got);
    if (sys_failed(error) || got == 0) return error;
    if (!visit_batch(batch, got, units, visit, context)) return SYS_SUCCESS;
  }
}

sys_error linux_list_record_batch(sys_file* dir, bool from_start, linux_record_visitor visit,
                                  void* context, bool* more) {
  int fd = -1;
  *more = false;
  sys_error error = listing_fd(dir, from_start, &fd);
  if (sys_failed(error)) return error;
  alignas(8) unsigned char batch[LINUX_LISTING_BATCH_BYTES];
  char16_t units[LINUX_LISTING_BATCH_BYTES];
  // Reads go on until the end or a bounded number of them, so a directory
  // that fits takes the calls of a whole listing, the one that finds the end
  // included, and a larger one is handed over in pieces of bounded size.
  for (int read = 0; read < LINUX_READS_PER_BATCH; read++) {
    long got = 0;
    error = read_batch(fd, batch, &got);
    if (sys_failed(error) || got == 0) return error;
    // The descriptor's offset is past the whole read now, so a visitor that
    // stops fails the listing rather than leaving records unseen.
    if (!visit_batch(batch, got, units, visit, context)) return SYS_SUCCESS;
  }
  *more = true;
  return SYS_SUCCESS;
}

struct names_context {
  sys_name_visitor visit;
  void* context;
};

static bool visit_name(void* context, const char* bytes, sys_text name, unsigned char type) {
  (void)bytes;
  (void)type;
  names_context* names = static_cast<names_context*>(context);
  return names->visit(names->context, name);
}

sys_error sys_list_names(sys_file* dir, sys_name_visitor visit, void* context) {
  names_context names = {visit, context};
  return linux_list_records(dir, visit_name, &names);
}
