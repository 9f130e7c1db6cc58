// The listing with identities: one statx per name relative to the listed
// directory, never following a link and never opening the entry. The same
// numbers as sys_identify's fstat, so that an identity from here equals stat's.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "errors.h"
#include "file.h"
#include "identity.h"
#include "listing.h"
#include "mount.h"

#ifndef STATX_MNT_ID
#define STATX_MNT_ID 0x00001000U
#endif

constexpr unsigned int LISTING_STATX_MASK =
    STATX_TYPE | STATX_NLINK | STATX_INO | STATX_SIZE | STATX_MTIME | STATX_MNT_ID;

// Links beyond this are given as this, as sys_identify gives them.
constexpr uint64_t LISTING_MAX_LINKS = 0xFFFFFFFFu;

struct entries_context {
  int fd;
  sys_entry_visitor visit;
  void* context;
  // The listed directory's device, and its mount ID, asked only when an
  // entry's statx cannot say whether it is a mount root (kernels before 5.8).
  uint64_t dev;
  bool self_known;
  uint64_t mount_id;
  bool mount_id_known;
  // statx is missing (kernels before 4.11) or refused by a seccomp profile.
  bool without_statx;
  // Entries the kernel's record says are no directory come with their kind
  // alone.
  bool kinds_only;
  sys_error error;
};

static int learn_self(entries_context* state) {
  struct statx self;
  if (linux_statx(state->fd, "", AT_EMPTY_PATH, STATX_TYPE | STATX_MNT_ID, &self) == 0) {
    state->mount_id = self.stx_mnt_id;
    state->mount_id_known = (self.stx_mask & STATX_MNT_ID) != 0;
  } else if (errno == ENOSYS || errno == EPERM) {
    state->without_statx = true;
  } else {
    return errno;
  }
  state->self_known = true;
  return 0;
}

static bool is_dot_name(const char* bytes) {
  return bytes[0] == '.' && (bytes[1] == '\0' || (bytes[1] == '.' && bytes[2] == '\0'));
}

static sys_entry_kind kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return SYS_ENTRY_DIRECTORY;
  if (S_ISREG(mode)) return SYS_ENTRY_FILE;
  if (S_ISLNK(mode)) return SYS_ENTRY_LINK;
  return SYS_ENTRY_OTHER;
}

static uint64_t links_of(uint64_t nlink) { return nlink > LISTING_MAX_LINKS ? LISTING_MAX_LINKS : nlink; }

// Without statx: fstatat, and a mount root told by its device alone.
static int identify_by_fstatat(entries_context* state, const char* bytes, sys_dir_entry* entry) {
  struct stat status;
  if (fstatat(state->fd, bytes, &status, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  entry->identity.dev = linux_identity_dev(major(status.st_dev), minor(status.st_dev));
  entry->identity.ino = static_cast<uint64_t>(status.st_ino);
  entry->identity.size = static_cast<uint64_t>(status.st_size);
  entry->identity.mtime = linux_identity_mtime(status.st_mtim);
  entry->identity.nlink = links_of(status.st_nlink);
  entry->identity.kind = kind_of(status.st_mode);
  entry->mount_root = entry->identity.dev != state->dev;
  return 0;
}

static int identify(entries_context* state, const char* bytes, sys_dir_entry* entry) {
  if (state->without_statx) return identify_by_fstatat(state, bytes, entry);
  struct statx status;
  if (linux_statx(state->fd, bytes, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, LISTING_STATX_MASK,
                  &status) != 0) {
    int error_number = errno;
    if (error_number != ENOSYS && error_number != EPERM) return error_number;
    int self_error = learn_self(state);
    if (self_error != 0) return self_error;
    if (!state->without_statx) return error_number;
    return identify_by_fstatat(state, bytes, entry);
  }
  entry->identity.dev = linux_identity_dev(status.stx_dev_major, status.stx_dev_minor);
  entry->identity.ino = status.stx_ino;
  entry->identity.size = status.stx_size;
  struct timespec mtime = {static_cast<time_t>(status.stx_mtime.tv_sec),
                           static_cast<long>(status.stx_mtime.tv_nsec)};
  entry->identity.mtime = linux_identity_mtime(mtime);
  entry->identity.nlink = links_of(status.stx_nlink);
  entry->identity.kind = kind_of(status.stx_mode);
  if (!linux_statx_mount_root(&status, &entry->mount_root)) {
    if (!state->self_known) {
      int self_error = learn_self(state);
      if (self_error != 0) return self_error;
    }
    entry->mount_root = (state->mount_id_known && (status.stx_mask & STATX_MNT_ID) != 0)
                            ? status.stx_mnt_id != state->mount_id
                            : entry->identity.dev != state->dev;
  }
  return 0;
}

// The kind the kernel's record gives, where it is no directory.
static bool kind_of_type(unsigned char type, sys_entry_kind* kind) {
  switch (type) {
    case DT_REG:
      *kind = SYS_ENTRY_FILE;
      return true;
    case DT_LNK:
      *kind = SYS_ENTRY_LINK;
      return true;
    case DT_FIFO:
    case DT_SOCK:
    case DT_CHR:
    case DT_BLK:
      *kind = SYS_ENTRY_OTHER;
      return true;
    default:
      return false;
  }
}

static bool visit_record(void* context, const char* bytes, sys_text name, unsigned char type) {
  entries_context* state = static_cast<entries_context*>(context);
  if (is_dot_name(bytes)) return true;
  sys_dir_entry entry;
  memset(&entry, 0, sizeof(entry));
  entry.name = name;
  if (state->kinds_only && kind_of_type(type, &entry.identity.kind)) {
    return state->visit(state->context, &entry);
  }
  entry.known = SYS_KNOWN_NLINK;
  int error_number = identify(state, bytes, &entry);
  // Removed since the batch was read: no longer an entry of the directory.
  if (error_number == ENOENT) return true;
  if (error_number != 0) {
    state->error = linux_error(error_number);
    return false;
  }
  return state->visit(state->context, &entry);
}

// Readies state for a listing of dir: the descriptor that lists and the
// directory's own device and inode.
static sys_error begin_listing(sys_file* dir, sys_entry_visitor visit, void* context,
                               entries_context* state, sys_identity* self) {
  memset(state, 0, sizeof(*state));
  state->visit = visit;
  state->context = context;
  state->error = SYS_SUCCESS;
  sys_error error = linux_file_io_fd(dir, &state->fd);
  if (sys_failed(error)) {
    // As the listing of names: what cannot be listed fails on its own.
    int error_number = static_cast<int>(error.system);
    return error_number == ENOTDIR || error_number == EBADF ? linux_error_of(SYS_EIO, error_number)
                                                            : linux_error(error_number);
  }
  // The descriptor that lists is the directory's own: what it shows is the
  // listed directory, whatever its name leads to by now. Its device and
  // inode are those of the pinned object, which an earlier fstat may have
  // recorded already.
  if (!dir->status_seen) {
    struct stat status;
    if (fstat(dir->fd, &status) != 0) return linux_error(errno);
    linux_file_note_status(dir, &status);
  }
  state->dev = linux_identity_dev(major(dir->dev), minor(dir->dev));
  self->dev = state->dev;
  self->ino = static_cast<uint64_t>(dir->ino);
  return SYS_SUCCESS;
}

sys_error sys_list_entries(sys_file* dir, sys_identity* self, sys_entry_visitor visit,
                           void* context) {
  entries_context state;
  sys_error error = begin_listing(dir, visit, context, &state, self);
  if (sys_failed(error)) return error;
  error = linux_list_records(dir, visit_record, &state);
  if (sys_failed(error)) return error;
  return state.error;
}

sys_error sys_list_entries_batch(sys_file* dir, bool from_start, bool kinds_only,
                                 sys_identity* self, sys_entry_visitor visit, void* context,
                                 bool* more) {
  entries_context state;
  *more = false;
  sys_error error = begin_listing(dir, visit, context, &state, self);
  if (sys_failed(error)) return error;
  state.kinds_only = kinds_only;
  error = linux_list_record_batch(dir, from_start, visit_record, &state, more);
  if (sys_failed(error)) return error;
  if (sys_failed(state.error)) *more = false;
  return state.error;
}
