// Deletion through a handle, as FileDispositionInfoEx with POSIX semantics asks.
//
// Linux cannot unlink by descriptor, and comparing the name's identity before
// an unlinkat of the name deletes whatever another process renamed into its
// place in between. So the entry is first taken out of reach: it is moved, with
// RENAME_NOREPLACE, into a fresh directory of mode 0700 made in the same
// parent, where no other user can reach or replace it. Only there is it
// compared with the handle's own object and unlinked; an object that turns out
// to be another one is moved back under its name untouched. The deletion takes
// effect at the request, not when the handle closes; the add-on closes the
// handle right after.
#include <errno.h>
#include <fcntl.h>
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

// The name of the entry inside the private directory.
constexpr char POSIX_MOVED_NAME[] = "entry";

constexpr int POSIX_PRIVATE_NAME_ATTEMPTS = 8;
constexpr size_t POSIX_PRIVATE_NAME_BYTES = 48;

static bool posix_same_object(const struct stat* left, const struct stat* right) {
  return left->st_dev == right->st_dev && left->st_ino == right->st_ino &&
         (left->st_mode & S_IFMT) == (right->st_mode & S_IFMT);
}

// Makes a fresh directory of mode 0700 in the parent and opens it. The name is
// random so that nobody can take it in advance; the opened directory must be
// ours and closed to everybody else, or another user could have put their own
// in its place between the two calls. Returns its descriptor, or -1 with
// errno set (EACCES for a directory that is not ours).
static int posix_make_private_directory(int parent_fd, char* name) {
  for (int attempt = 0; attempt < POSIX_PRIVATE_NAME_ATTEMPTS; attempt++) {
    unsigned long long bits = 0;
    if (getrandom(&bits, sizeof(bits), 0) != static_cast<ssize_t>(sizeof(bits))) return -1;
    snprintf(name, POSIX_PRIVATE_NAME_BYTES, ".corvane-delete-%016llx", bits);
    if (mkdirat(parent_fd, name, 0700) != 0) {
      if (errno == EEXIST) continue;
      return -1;
    }
    int fd = openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat status;
    if (fstat(fd, &status) != 0 || status.st_uid != geteuid() ||
        (status.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
      posix_close_quietly(fd);
      errno = EACCES;
      return -1;
    }
    return fd;
  }
  errno = EEXIST;
  return -1;
}

// Removes the private directory again; it is empty unless an entry could not
// be moved back, in which case it stays and keeps that entry safe.
static void posix_remove_private_directory(int parent_fd, int private_fd, const char* name) {
  int saved = errno;
  unlinkat(parent_fd, name, AT_REMOVEDIR);
  close(private_fd);
  errno = saved;
}

// For a directory that cannot be moved (overlay refuses lower-layer directories
// with EXDEV; a directory of mode 0555 cannot be given a new parent, EACCES):
// compare it under its name and remove it there. rmdir only ever removes an
// empty directory, so what a racing rename could put in its place loses no data.
static BOOL posix_remove_directory_in_place(int parent_fd, const char* name,
                                            const struct stat* self) {
  struct stat named;
  if (fstatat(parent_fd, name, &named, AT_SYMLINK_NOFOLLOW) != 0) {
    posix_set_last_error_from_errno(errno);
    return FALSE;
  }
  if (!posix_same_object(self, &named)) {
    // The name no longer leads to the handle's object.
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  if (unlinkat(parent_fd, name, AT_REMOVEDIR) != 0) {
    if (errno == ENOTEMPTY || errno == EEXIST) {
      SetLastError(ERROR_DIR_NOT_EMPTY);
    } else {
      posix_set_last_error_from_errno(errno);
    }
    return FALSE;
  }
  return TRUE;
}

static BOOL posix_delete_entry(int fd, int parent_fd, const char* name) {
  struct stat self;
  if (fstat(fd, &self) != 0) {
    posix_set_last_error_from_errno(errno);
    return FALSE;
  }
  char private_name[POSIX_PRIVATE_NAME_BYTES];
  int private_fd = posix_make_private_directory(parent_fd, private_name);
  if (private_fd < 0) {
    posix_set_last_error_from_errno(errno);
    return FALSE;
  }
  if (renameat2(parent_fd, name, private_fd, POSIX_MOVED_NAME, RENAME_NOREPLACE) != 0) {
    int error_number = errno;
    posix_remove_private_directory(parent_fd, private_fd, private_name);
    if (S_ISDIR(self.st_mode) && (error_number == EXDEV || error_number == EACCES)) {
      return posix_remove_directory_in_place(parent_fd, name, &self);
    }
    posix_set_last_error_from_errno(error_number);
    return FALSE;
  }
  // From here on the entry is out of every other user's reach.
  DWORD error = ERROR_SUCCESS;
  struct stat moved;
  if (fstatat(private_fd, POSIX_MOVED_NAME, &moved, AT_SYMLINK_NOFOLLOW) != 0) {
    error = RtlNtStatusToDosError(posix_status_from_errno(errno));
  } else if (!posix_same_object(&self, &moved)) {
    // Another object had taken the name since the handle was opened; the
    // handle's own object is no longer under it.
    error = ERROR_FILE_NOT_FOUND;
  } else if (unlinkat(private_fd, POSIX_MOVED_NAME, S_ISDIR(self.st_mode) ? AT_REMOVEDIR : 0) !=
             0) {
    error = (errno == ENOTEMPTY || errno == EEXIST)
                ? ERROR_DIR_NOT_EMPTY
                : RtlNtStatusToDosError(posix_status_from_errno(errno));
  }
  if (error != ERROR_SUCCESS) {
    // Back under its name, never over anything that took the name meanwhile:
    // if the name is taken, the entry stays in the private directory.
    renameat2(private_fd, POSIX_MOVED_NAME, parent_fd, name, RENAME_NOREPLACE);
  }
  posix_remove_private_directory(parent_fd, private_fd, private_name);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}

BOOL SetFileInformationByHandle(HANDLE handle, FILE_INFO_BY_HANDLE_CLASS information_class,
                                LPVOID buffer, DWORD buffer_size) {
  posix_handle* file = posix_handle_of(handle, POSIX_HANDLE_FILE);
  if (file == NULL) return FALSE;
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
  return posix_delete_entry(file->fd, state->parent_fd, state->name);
}
