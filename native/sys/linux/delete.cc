// Deletion through a handle. Linux cannot unlink by descriptor, so the entry
// is moved out of reach into a fresh private directory of its parent (or, on a
// full file system, renamed within a parent no other user can write), compared
// there with the handle's object, unlinked, and confirmed through the handle.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "errors.h"
#include "file.h"
#include "private_dir.h"

// The name no longer led to the compared object when the deletion came.
static sys_error changed(int error_number) { return linux_error_of(SYS_CHANGED, error_number); }

// A file has one link less, a directory none left.
static sys_error confirm_unlinked(int fd, const struct stat* moved) {
  struct stat after;
  if (fstat(fd, &after) != 0) return linux_error(errno);
  nlink_t expected = S_ISDIR(moved->st_mode) ? 0 : moved->st_nlink - 1;
  return after.st_nlink == expected ? SYS_SUCCESS : changed(0);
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
    if (renameat2(parent_fd, name, parent_fd, hidden, RENAME_NOREPLACE) == 0) {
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
  } else if (!linux_same_object(self, &moved)) {
    error = changed(0);
  } else if (unlinkat(parent_fd, hidden, S_ISDIR(self->st_mode) ? AT_REMOVEDIR : 0) != 0) {
    error = linux_unlink_error(errno);
  } else {
    return confirm_unlinked(fd, &moved);
  }
  linux_move_back(parent_fd, hidden, parent_fd, name);
  return error;
}

static sys_error delete_entry(int fd, int parent_fd, const char* name) {
  sys_error error = SYS_SUCCESS;
  char private_name[LINUX_PRIVATE_NAME_BYTES];
  char inner_name[LINUX_PRIVATE_NAME_BYTES];
  int private_fd = -1;
  bool no_room = false;
  bool inside = false;
  bool lent_write = false;
  struct stat self;
  struct stat private_made;
  struct stat private_after_move;
  struct stat private_now;
  struct stat moved;
  if (fstat(fd, &self) != 0) return linux_error(errno);
  error = linux_make_private_directory(parent_fd, private_name, inner_name, &private_fd,
                                       &private_made, &no_room);
  if (no_room) return delete_in_parent(fd, parent_fd, name, &self, error);
  if (sys_failed(error)) return error;

  if (renameat2(parent_fd, name, private_fd, inner_name, RENAME_NOREPLACE) != 0) {
    int error_number = errno;
    if (error_number == EACCES && S_ISDIR(self.st_mode) && self.st_uid == geteuid() &&
        (self.st_mode & S_IWUSR) == 0) {
      // A directory can be given another parent only with write permission
      // on itself (its ".." changes). Its owner lends it that permission
      // through the held descriptor, which reaches exactly the compared
      // directory, and takes it back on every failure below.
      if (fchmod(fd, (self.st_mode & 07777) | S_IWUSR) == 0) {
        lent_write = true;
        error_number = renameat2(parent_fd, name, private_fd, inner_name, RENAME_NOREPLACE) == 0
                           ? 0
                           : errno;
      }
    }
    if (error_number != 0) {
      // A name that is gone no longer leads to the compared object. A
      // directory that cannot move at all (EXDEV: overlay lower layers) is
      // refused rather than removed by a name that could change.
      error = error_number == ENOENT ? changed(ENOENT) : linux_error(error_number);
      goto done;
    }
  }
  inside = true;
  if (fstat(private_fd, &private_after_move) != 0 ||
      fstatat(private_fd, inner_name, &moved, AT_SYMLINK_NOFOLLOW) != 0) {
    error = linux_error(errno);
    goto done;
  }
  if (!linux_same_object(&self, &moved)) {
    error = changed(0);
    goto done;
  }
  // Right before the unlink: nobody changed the private directory's mode or
  // renamed anything in or out of it since the move.
  if (fstat(private_fd, &private_now) != 0) {
    error = linux_error(errno);
    goto done;
  }
  if (!linux_private_unchanged(&private_after_move, &private_now)) {
    error = changed(0);
    goto done;
  }
  if (unlinkat(private_fd, inner_name, S_ISDIR(self.st_mode) ? AT_REMOVEDIR : 0) != 0) {
    error = linux_unlink_error(errno);
    goto done;
  }
  inside = false;
  error = confirm_unlinked(fd, &moved);

done:
  if (inside) linux_move_back(private_fd, inner_name, parent_fd, name);
  if (lent_write && sys_failed(error)) {
    int saved = errno;
    fchmod(fd, self.st_mode & 07777);
    errno = saved;
  }
  sys_error cleanup = linux_remove_own_directory(parent_fd, private_fd, private_name);
  linux_close_quietly(private_fd);
  return sys_failed(error) ? error : cleanup;
}

sys_error sys_delete(sys_file* file) {
  // Only a handle opened with delete access knows where its entry lives.
  if (file->parent_fd < 0 || file->name == NULL) return linux_error_of(SYS_EACCES, EBADF);
  return delete_entry(file->fd, file->parent_fd, file->name);
}
