// Deletion through a handle. Linux cannot unlink by descriptor, so the entry
// is moved into a fresh private directory of its parent, compared there and
// unlinked; success only once the held object, which had exactly one link, has
// none left. docs/linux-removal.md has the why and the measurements.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "errors.h"
#include "file.h"
#include "private_dir.h"

// The name no longer led to the compared object when the deletion came, or
// what the deletion did cannot be known.
static sys_error changed(int error_number) { return linux_error_of(SYS_CHANGED, error_number); }

// One link exactly: a second name, which a racer may have made, would keep
// the object alive after the unlink and hide a swap from the confirmation.
static bool single_link(const struct stat* status) {
  return S_ISDIR(status->st_mode) || status->st_nlink == 1;
}

// The deletion happened only if the held object itself has no link left: a
// swapped-in object's unlink leaves the held one linked, whatever a racer
// links or unlinks, and a directory that was removed has no links at all.
// A failed look is tried once more; then the outcome is unknown, which is
// reported as a changed entry, never as success.
static sys_error confirm_unlinked(int fd) {
  struct stat after;
  if (fstat(fd, &after) != 0 && fstat(fd, &after) != 0) return changed(errno);
  return after.st_nlink == 0 ? SYS_SUCCESS : changed(0);
}

// The full-file-system form: a rename within the parent needs no new inode or
// block. A process watching the parent learns the random name at once, so
// where another user can rename entries there, the deletion is refused with
// the error of the private directory that could not be made. A process of the
// same user can still swap another object in before the unlink: the
// confirmation reports that as a changed entry, but that object is gone.
static sys_error delete_in_parent(int fd, int parent_fd, const char* name, const struct stat* self,
                                  sys_error no_room_error) {
  if (linux_others_may_write(parent_fd)) return no_room_error;
  char hidden[LINUX_PRIVATE_NAME_BYTES];
  char unused[LINUX_PRIVATE_NAME_BYTES];
  sys_error error = linux_error_of(SYS_EIO, EEXIST);
  for (int attempt = 0; attempt < LINUX_PRIVATE_NAME_ATTEMPTS; attempt++) {
    if (!linux_random_names(hidden, unused)) return linux_error(errno);
    if (linux_rename_fresh(parent_fd, name, parent_fd, hidden) == 0) {
      error = SYS_SUCCESS;
      break;
    }
    if (errno == EEXIST) continue;
    return errno == ENOENT ? changed(ENOENT) : linux_error(errno);
  }
  if (sys_failed(error)) return error;
  // No re-check of the parent's timestamps before the unlink: renames in the
  // parent by a racer are in flight when they are read, and measured, the
  // extra call only widened the window.
  struct stat moved;
  if (fstatat(parent_fd, hidden, &moved, AT_SYMLINK_NOFOLLOW) != 0) {
    error = linux_error(errno);
  } else if (!linux_same_object(self, &moved) || !single_link(&moved)) {
    error = changed(0);
  } else if (unlinkat(parent_fd, hidden, S_ISDIR(self->st_mode) ? AT_REMOVEDIR : 0) != 0) {
    error = linux_unlink_error(errno);
  } else {
    return confirm_unlinked(fd);
  }
  linux_move_back(parent_fd, hidden, parent_fd, name);
  return error;
}

// Moves the entry into the private directory. A directory can be given
// another parent only with write permission on itself (its ".." changes); its
// owner lends it that permission through the held descriptor, which reaches
// exactly the compared directory. *lent_write says to take it back on failure.
static int move_in(int fd, const struct stat* self, uid_t euid, int parent_fd, const char* name,
                   int private_fd, const char* inner_name, bool* lent_write) {
  if (linux_rename_fresh(parent_fd, name, private_fd, inner_name) == 0) return 0;
  int error_number = errno;
  if (error_number == EACCES && S_ISDIR(self->st_mode) && self->st_uid == euid &&
      (self->st_mode & S_IWUSR) == 0 && fchmod(fd, (self->st_mode & 07777) | S_IWUSR) == 0) {
    *lent_write = true;
    error_number = linux_rename_fresh(parent_fd, name, private_fd, inner_name) == 0 ? 0 : errno;
  }
  return error_number;
}

// The steps between the move and the unlink, with the entry inside: the moved
// object is the compared one with its one link, and right before the unlink
// nobody changed the private directory's mode or renamed anything in or out
// of it since the move. The directory stays writable to its owner meanwhile:
// measured, shutting it (0100) until the unlink only gathered a same-user
// racer's exchanges into the moment it was opened again, the one they win.
static sys_error check_inside(int private_fd, const char* inner_name, const struct stat* self,
                              uid_t euid) {
  struct stat after_move;
  struct stat moved;
  struct stat now;
  if (fstat(private_fd, &after_move) != 0 ||
      fstatat(private_fd, inner_name, &moved, AT_SYMLINK_NOFOLLOW) != 0) {
    return linux_error(errno);
  }
  if (!linux_same_object(self, &moved) || !single_link(&moved)) return changed(0);
  if (fstat(private_fd, &now) != 0) return linux_error(errno);
  if (!linux_private_unchanged(&after_move, &now, euid)) return changed(0);
  return SYS_SUCCESS;
}

// The object as the caller compared it: the look that identity took through
// this very handle, else a fresh one. Its type, device and inode never change
// for the pinned object; a link made since is caught by the look at the moved
// entry, owner and mode only steer the lending of write permission.
static sys_error compared_status(sys_file* file, struct stat* self) {
  if (!file->status_seen) return fstat(file->fd, self) == 0 ? SYS_SUCCESS : linux_error(errno);
  memset(self, 0, sizeof(*self));
  self->st_dev = file->dev;
  self->st_ino = file->ino;
  self->st_mode = file->mode;
  self->st_uid = file->uid;
  self->st_nlink = file->nlink;
  return SYS_SUCCESS;
}

// The deletion of name in parent_fd, only if it is the object behind fd, as
// self shows it; parent, when there is a handle of the directory, lends its
// kept private directory.
static sys_error delete_through(int fd, const struct stat* compared, sys_file* parent,
                                int parent_fd, const char* name) {
  sys_error error = SYS_SUCCESS;
  char own_name[LINUX_PRIVATE_NAME_BYTES];
  char inner_name[LINUX_PRIVATE_NAME_BYTES];
  int private_fd = -1;
  int error_number = 0;
  bool no_room = false;
  bool inside = false;
  bool lent_write = false;
  // The parent handle's kept directory, unless another deletion through the
  // same handle holds it right now: that one then gets a directory of its own.
  bool kept = parent != NULL && !__atomic_test_and_set(&parent->kept_busy, __ATOMIC_ACQUIRE);
  uid_t euid = geteuid();
  struct stat self = *compared;
  struct stat private_made;
  if (!single_link(&self)) error = changed(0);
  if (sys_failed(error)) {
    if (kept) __atomic_clear(&parent->kept_busy, __ATOMIC_RELEASE);
    return error;
  }
  if (kept) {
    error = linux_kept_directory_ready(parent, euid, inner_name, &private_fd, &no_room);
  } else {
    error = linux_make_private_directory(parent_fd, own_name, inner_name, &private_fd,
                                         &private_made, &no_room);
  }
  if (no_room || sys_failed(error)) {
    if (kept) __atomic_clear(&parent->kept_busy, __ATOMIC_RELEASE);
    return no_room ? delete_in_parent(fd, parent_fd, name, &self, error) : error;
  }

  error_number = move_in(fd, &self, euid, parent_fd, name, private_fd, inner_name, &lent_write);
  if (error_number != 0) {
    // A name that is gone no longer leads to the compared object. A
    // directory that cannot move at all (EXDEV: overlay lower layers) is
    // refused rather than removed by a name that could change.
    error = error_number == ENOENT ? changed(ENOENT) : linux_error(error_number);
    goto done;
  }
  inside = true;
  error = check_inside(private_fd, inner_name, &self, euid);
  if (sys_failed(error)) goto done;
  if (unlinkat(private_fd, inner_name, S_ISDIR(self.st_mode) ? AT_REMOVEDIR : 0) != 0) {
    error = linux_unlink_error(errno);
    goto done;
  }
  inside = false;
  error = confirm_unlinked(fd);

done:
  // An entry that cannot go back stays in the private directory, which then
  // stays too (README: how to recover it).
  if (inside && linux_move_back(private_fd, inner_name, parent_fd, name)) inside = false;
  if (lent_write && sys_failed(error)) {
    int saved = errno;
    fchmod(fd, self.st_mode & 07777);
    errno = saved;
  }
  // A confirmed deletion is done whatever becomes of the empty directory
  // afterwards (a racer may have removed it already).
  if (kept) {
    linux_kept_directory_release(parent, !inside);
  } else {
    linux_remove_own_directory(parent_fd, private_fd, own_name);
    linux_close_quietly(private_fd);
  }
  return error;
}

static sys_error delete_entry(sys_file* file) {
  struct stat self;
  sys_error error = compared_status(file, &self);
  if (sys_failed(error)) return error;
  return delete_through(file->fd, &self, file->parent, file->parent_fd, file->name);
}

sys_error linux_delete_entry(int fd, sys_file* parent, int parent_fd, const char* name) {
  struct stat self;
  if (fstat(fd, &self) != 0) return linux_error(errno);
  return delete_through(fd, &self, parent, parent_fd, name);
}

sys_error sys_delete(sys_file* file) {
  // Only a handle opened with delete access knows where its entry lives.
  if (file->parent == NULL || file->name == NULL) return linux_error_of(SYS_EACCES, EBADF);
  return delete_entry(file);
}
