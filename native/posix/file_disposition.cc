// Deletion through a handle, as FileDispositionInfoEx with POSIX semantics asks.
//
// Linux cannot unlink by descriptor, and comparing the name's identity before
// an unlinkat of the name deletes whatever another process renamed into its
// place in between. So the entry is first taken out of reach: it is moved, with
// RENAME_NOREPLACE, under a random name into a fresh directory of mode 0300
// made in the same parent. No other user can enter that directory, and even
// its owner can neither list it nor watch it with inotify, so a process of the
// same user learns the entry's new name only by changing the directory's mode
// first. The moved object is compared with the handle's own, the private
// directory is checked to be unchanged since the move (owner, mode and
// timestamps, which a change of mode or a rename inside would move), and only
// then is the entry unlinked. Afterwards the held descriptor must show that its
// object lost that very link; anything else is reported as a changed entry,
// never as success. An object that turns out to be another one is moved back
// under its name untouched. The deletion takes effect at the request, not when
// the handle closes; the add-on closes the handle right after.
//
// On a file system without room for the private directory (no free inode or
// block, or over quota) the entry is renamed to a random name in its own
// parent instead, and only when no other user can write that parent. There a
// process of the same user that watches the parent learns the name at once
// and can swap another object in before the unlink; that is found afterwards
// and reported as a changed entry, but the other object is gone.
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "file_handle.h"
#include "status.h"
#include "win32_api.h"

static_assert(sizeof(FILE_DISPOSITION_INFO_EX) == 4, "FILE_DISPOSITION_INFO_EX is 4 bytes");

// The only request this layer provides: delete, with the name removed at once.
constexpr DWORD POSIX_DISPOSITION_FLAGS =
    FILE_DISPOSITION_FLAG_DELETE | FILE_DISPOSITION_FLAG_POSIX_SEMANTICS;

// Write and search for the owner only: the owner can move an entry in and
// unlink it by its name, but cannot list or watch the directory.
constexpr mode_t POSIX_PRIVATE_MODE = 0300;

constexpr int POSIX_PRIVATE_NAME_ATTEMPTS = 8;
constexpr size_t POSIX_PRIVATE_NAME_BYTES = 48;

static DWORD posix_error_of(int error_number) {
  return RtlNtStatusToDosError(posix_status_from_errno(error_number));
}

static bool posix_same_object(const struct stat* left, const struct stat* right) {
  return left->st_dev == right->st_dev && left->st_ino == right->st_ino &&
         (left->st_mode & S_IFMT) == (right->st_mode & S_IFMT);
}

static bool posix_same_time(const struct timespec* left, const struct timespec* right) {
  return left->tv_sec == right->tv_sec && left->tv_nsec == right->tv_nsec;
}

// True while the private directory is still the one made, ours, of its mode,
// and neither changed in mode nor renamed in since the moment of before.
static bool posix_private_unchanged(const struct stat* before, const struct stat* now) {
  return posix_same_object(before, now) && now->st_uid == geteuid() &&
         (now->st_mode & 07777) == POSIX_PRIVATE_MODE &&
         posix_same_time(&before->st_ctim, &now->st_ctim) &&
         posix_same_time(&before->st_mtim, &now->st_mtim);
}

// Two fresh random names: one for the private directory (or, on a full file
// system, for the entry in its parent), one for the entry inside it.
static bool posix_random_names(char* outer, char* inner) {
  unsigned long long bits[2];
  if (getrandom(bits, sizeof(bits), 0) != static_cast<ssize_t>(sizeof(bits))) return false;
  snprintf(outer, POSIX_PRIVATE_NAME_BYTES, ".corvane-delete-%016llx", bits[0]);
  snprintf(inner, POSIX_PRIVATE_NAME_BYTES, "%016llx", bits[1]);
  return true;
}

// Removes an empty directory by name only while the name still leads to the
// directory behind fd, so that nothing put in its place is ever removed. A
// failed step is tried once more: a private directory left behind is litter in
// the user's directory. ERROR_SUCCESS once it is gone, else the first error.
static DWORD posix_remove_own_directory(int parent_fd, int fd, const char* name) {
  DWORD error = ERROR_SUCCESS;
  for (int attempt = 0; attempt < 2; attempt++) {
    struct stat own;
    struct stat named;
    if (fstat(fd, &own) != 0 || fstatat(parent_fd, name, &named, AT_SYMLINK_NOFOLLOW) != 0) {
      if (error == ERROR_SUCCESS) error = posix_error_of(errno);
      continue;
    }
    if (!posix_same_object(&own, &named)) return ERROR_FILE_INVALID;
    if (unlinkat(parent_fd, name, AT_REMOVEDIR) == 0) return ERROR_SUCCESS;
    int error_number = errno;
    if (error == ERROR_SUCCESS) {
      error = (error_number == ENOTEMPTY || error_number == EEXIST) ? ERROR_DIR_NOT_EMPTY
                                                                    : posix_error_of(error_number);
    }
    // What is inside stays inside, safe; trying again cannot change that.
    if (error_number == ENOTEMPTY || error_number == EEXIST) break;
  }
  return error;
}

// Moves the entry back under its name, never over anything that took the name
// meanwhile; when that fails twice, it stays where it is, untouched.
static void posix_move_back(int from_fd, const char* from_name, int parent_fd, const char* name) {
  int saved = errno;
  for (int attempt = 0; attempt < 2; attempt++) {
    if (renameat2(from_fd, from_name, parent_fd, name, RENAME_NOREPLACE) == 0) break;
    if (errno == EEXIST || errno == ENOENT) break;
  }
  errno = saved;
}

// Makes the private directory in the parent and opens it as a path. Returns
// ERROR_SUCCESS with *private_fd and *status set, or an error with nothing
// left behind. *no_room is set when the file system has no room for it.
static DWORD posix_make_private_directory(int parent_fd, char* name, char* inner, int* private_fd,
                                          struct stat* status, bool* no_room) {
  *private_fd = -1;
  *no_room = false;
  for (int attempt = 0; attempt < POSIX_PRIVATE_NAME_ATTEMPTS; attempt++) {
    if (!posix_random_names(name, inner)) return posix_error_of(errno);
    if (mkdirat(parent_fd, name, POSIX_PRIVATE_MODE) != 0) {
      if (errno == EEXIST) continue;
      *no_room = errno == ENOSPC || errno == EDQUOT;
      return posix_error_of(errno);
    }
    // A path descriptor, since the directory cannot be opened for reading.
    int fd = openat(parent_fd, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      DWORD error = posix_error_of(errno);
      // Without a descriptor there is nothing to check the name against, but
      // rmdir can only ever remove an empty directory.
      unlinkat(parent_fd, name, AT_REMOVEDIR);
      return error;
    }
    DWORD error = ERROR_SUCCESS;
    if (fstat(fd, status) != 0) {
      error = posix_error_of(errno);
    } else if (status->st_uid != geteuid() || (status->st_mode & 07777) != POSIX_PRIVATE_MODE) {
      // Another user's directory taken in its place, or a umask that took
      // away the owner's own write or search permission.
      error = ERROR_ACCESS_DENIED;
    }
    if (error != ERROR_SUCCESS) {
      posix_remove_own_directory(parent_fd, fd, name);
      posix_close_quietly(fd);
      return error;
    }
    *private_fd = fd;
    return ERROR_SUCCESS;
  }
  return ERROR_ALREADY_EXISTS;
}

// Whether anybody but this process's user could rename entries of the
// directory: another owner, or write permission for group or others (even with
// the sticky bit, since the entry may belong to someone else). POSIX ACLs need
// no reading of their own: a named user or group gets write access only
// through the ACL mask, and the mask is what the group bits show. Unknown
// counts as yes.
static bool posix_others_may_write(int parent_fd) {
  struct stat status;
  if (fstat(parent_fd, &status) != 0) return true;
  return status.st_uid != geteuid() || (status.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// After the unlink, the held descriptor must show that its own object lost the
// link that was compared: a file has one link less, a directory none left.
static DWORD posix_confirm_unlinked(int fd, const struct stat* moved) {
  struct stat after;
  if (fstat(fd, &after) != 0) return posix_error_of(errno);
  nlink_t expected = S_ISDIR(moved->st_mode) ? 0 : moved->st_nlink - 1;
  return after.st_nlink == expected ? ERROR_SUCCESS : ERROR_FILE_INVALID;
}

static DWORD posix_unlink_error(int error_number) {
  return (error_number == ENOTEMPTY || error_number == EEXIST) ? ERROR_DIR_NOT_EMPTY
                                                               : posix_error_of(error_number);
}

// The full-file-system form: the entry is renamed to a random name in its own
// parent, which needs no new inode or block, compared there and unlinked. Only
// where no other user can rename entries of the parent; elsewhere the deletion
// is refused with the error of the private directory that could not be made.
static DWORD posix_delete_in_parent(int fd, int parent_fd, const char* name,
                                    const struct stat* self, DWORD no_room_error) {
  if (posix_others_may_write(parent_fd)) return no_room_error;
  char hidden[POSIX_PRIVATE_NAME_BYTES];
  char unused[POSIX_PRIVATE_NAME_BYTES];
  DWORD error = ERROR_ALREADY_EXISTS;
  for (int attempt = 0; attempt < POSIX_PRIVATE_NAME_ATTEMPTS; attempt++) {
    if (!posix_random_names(hidden, unused)) return posix_error_of(errno);
    if (renameat2(parent_fd, name, parent_fd, hidden, RENAME_NOREPLACE) == 0) {
      error = ERROR_SUCCESS;
      break;
    }
    if (errno == EEXIST) continue;
    return errno == ENOENT ? ERROR_FILE_INVALID : posix_error_of(errno);
  }
  if (error != ERROR_SUCCESS) return error;
  // No re-check of the parent's timestamps before the unlink: renames in
  // the parent by a racer are in flight when they are read, and measured, the
  // extra call only widened the window.
  struct stat moved;
  if (fstatat(parent_fd, hidden, &moved, AT_SYMLINK_NOFOLLOW) != 0) {
    error = posix_error_of(errno);
  } else if (!posix_same_object(self, &moved)) {
    error = ERROR_FILE_INVALID;
  } else if (unlinkat(parent_fd, hidden, S_ISDIR(self->st_mode) ? AT_REMOVEDIR : 0) != 0) {
    error = posix_unlink_error(errno);
  } else {
    return posix_confirm_unlinked(fd, &moved);
  }
  posix_move_back(parent_fd, hidden, parent_fd, name);
  return error;
}

static DWORD posix_delete_entry(int fd, int parent_fd, const char* name) {
  DWORD error = ERROR_SUCCESS;
  char private_name[POSIX_PRIVATE_NAME_BYTES];
  char inner_name[POSIX_PRIVATE_NAME_BYTES];
  int private_fd = -1;
  bool no_room = false;
  bool inside = false;
  bool lent_write = false;
  struct stat self;
  struct stat private_made;
  struct stat private_after_move;
  struct stat private_now;
  struct stat moved;
  if (fstat(fd, &self) != 0) return posix_error_of(errno);
  error = posix_make_private_directory(parent_fd, private_name, inner_name, &private_fd,
                                       &private_made, &no_room);
  if (no_room) return posix_delete_in_parent(fd, parent_fd, name, &self, error);
  if (error != ERROR_SUCCESS) return error;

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
      error = error_number == ENOENT ? ERROR_FILE_INVALID : posix_error_of(error_number);
      goto done;
    }
  }
  inside = true;
  if (fstat(private_fd, &private_after_move) != 0 ||
      fstatat(private_fd, inner_name, &moved, AT_SYMLINK_NOFOLLOW) != 0) {
    error = posix_error_of(errno);
    goto done;
  }
  if (!posix_same_object(&self, &moved)) {
    error = ERROR_FILE_INVALID;
    goto done;
  }
  // Right before the unlink: nobody changed the private directory's mode or
  // renamed anything in or out of it since the move.
  if (fstat(private_fd, &private_now) != 0) {
    error = posix_error_of(errno);
    goto done;
  }
  if (!posix_private_unchanged(&private_after_move, &private_now)) {
    error = ERROR_FILE_INVALID;
    goto done;
  }
  if (unlinkat(private_fd, inner_name, S_ISDIR(self.st_mode) ? AT_REMOVEDIR : 0) != 0) {
    error = posix_unlink_error(errno);
    goto done;
  }
  inside = false;
  error = posix_confirm_unlinked(fd, &moved);

done:
  if (inside) posix_move_back(private_fd, inner_name, parent_fd, name);
  if (lent_write && error != ERROR_SUCCESS) {
    int saved = errno;
    fchmod(fd, self.st_mode & 07777);
    errno = saved;
  }
  DWORD cleanup = posix_remove_own_directory(parent_fd, private_fd, private_name);
  posix_close_quietly(private_fd);
  return error != ERROR_SUCCESS ? error : cleanup;
}

BOOL SetFileInformationByHandle(HANDLE handle, FILE_INFO_BY_HANDLE_CLASS information_class,
                                LPVOID buffer, DWORD buffer_size) {
  posix_handle* file = posix_handle_of(handle, POSIX_HANDLE_FILE);
  if (file == NULL) return FALSE;
  // The classic disposition class is not provided: the one above never
  // fails as an unknown request, so the add-on never falls back to it here.
  if (information_class != FileDispositionInfoEx || buffer == NULL ||
      buffer_size < sizeof(FILE_DISPOSITION_INFO_EX)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  FILE_DISPOSITION_INFO_EX information;
  memcpy(&information, buffer, sizeof(information));
  if (information.Flags != POSIX_DISPOSITION_FLAGS) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Only a handle opened with DELETE access knows where its entry lives.
  posix_file_state* state = posix_file_state_of(file);
  if (state->parent_fd < 0 || state->name == NULL) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  DWORD error = posix_delete_entry(file->fd, state->parent_fd, state->name);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}
