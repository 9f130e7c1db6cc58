// Opening files and directories: CreateFileW by path and NtCreateFile relative
// to a directory handle, never following a symbolic link in the final
// component and never opening a FIFO or device for I/O.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "file_handle.h"
#include "status.h"
#include "unicode.h"

static void posix_file_release(posix_handle* handle) {
  posix_file_state* state = static_cast<posix_file_state*>(handle->state);
  if (state == NULL) return;
  if (state->io_fd != handle->fd) posix_close_quietly(state->io_fd);
  posix_close_quietly(state->parent_fd);
  free(state->name);
  free(state);
  handle->state = NULL;
}

posix_file_state* posix_file_state_of(posix_handle* handle) {
  return static_cast<posix_file_state*>(handle->state);
}

posix_handle* posix_file_handle_new(int fd, mode_t type, bool readable, int parent_fd,
                                    const char* name, bool with_delete) {
  posix_handle* handle =
      posix_handle_new(POSIX_HANDLE_FILE, fd, sizeof(posix_file_state), posix_file_release);
  if (handle == NULL) return NULL;
  posix_file_state* state = posix_file_state_of(handle);
  state->io_fd = readable ? fd : -1;
  state->type = type;
  state->parent_fd = -1;
  if (!with_delete) return handle;
  state->parent_fd = fcntl(parent_fd, F_DUPFD_CLOEXEC, 0);
  if (state->parent_fd < 0) {
    int error_number = errno;
    CloseHandle(handle);
    posix_set_last_error_from_errno(error_number);
    return NULL;
  }
  state->name = strdup(name);
  if (state->name == NULL) {
    CloseHandle(handle);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return NULL;
  }
  return handle;
}

void posix_file_note_status(posix_handle* handle, const struct stat* status) {
  posix_file_state_of(handle)->type = status->st_mode & S_IFMT;
}

mode_t posix_file_type(posix_handle* handle) {
  posix_file_state* state = posix_file_state_of(handle);
  if (state->type != 0) return state->type;
  struct stat status;
  if (fstat(handle->fd, &status) != 0) return 0;
  state->type = status.st_mode & S_IFMT;
  return state->type;
}

// Only /proc reopens the very object behind an O_PATH descriptor: a reopen by
// name could meet whatever was renamed there meanwhile, a FIFO or device
// included. The identity check guards against a /proc that is not the kernel's.
static int posix_reopen_regular_file(int path_fd) {
  char proc_path[64];
  snprintf(proc_path, sizeof(proc_path), "/proc/self/fd/%d", path_fd);
  int io_fd = open(proc_path, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (io_fd < 0) {
    // Without /proc a regular file cannot be read safely at all.
    if (errno == ENOENT) errno = EOPNOTSUPP;
    return -1;
  }
  struct stat first;
  struct stat second;
  if (fstat(path_fd, &first) != 0 || fstat(io_fd, &second) != 0 ||
      second.st_dev != first.st_dev || second.st_ino != first.st_ino ||
      !S_ISREG(second.st_mode)) {
    posix_close_quietly(io_fd);
    errno = ESTALE;
    return -1;
  }
  return io_fd;
}

int posix_file_io_fd(posix_handle* handle) {
  posix_file_state* state = posix_file_state_of(handle);
  if (state->io_fd >= 0) return state->io_fd;
  mode_t type = posix_file_type(handle);
  int io_fd = -1;
  if (type == 0) return -1;
  if (type == S_IFDIR) {
    // "." never leaves the directory it is resolved in, so this is the same
    // directory, opened for listing.
    io_fd = openat(handle->fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } else if (type == S_IFREG) {
    io_fd = posix_reopen_regular_file(handle->fd);
  } else {
    errno = ENOTDIR;
  }
  if (io_fd < 0) return -1;
  state->io_fd = io_fd;
  return io_fd;
}

// A handle of this layer opens with read access, as the add-on asks; the
// descriptor for reading is made later, so whether reading is allowed is asked
// of the object now, through the pinned descriptor, so that a denied read
// fails the open as on Windows. Kernels without faccessat2 make the reading
// descriptor at once instead. 0, or -1 with errno set.
static int posix_check_read_access(posix_handle* handle) {
  if (syscall(SYS_faccessat2, handle->fd, "", R_OK, AT_EMPTY_PATH | AT_EACCESS) == 0) return 0;
  if (errno != ENOSYS) return -1;
  if (posix_file_io_fd(handle) >= 0) return 0;
  return errno == ENOTDIR ? 0 : -1;
}

// Windows resolves "." and ".." and repeated or trailing separators in the path
// text before it opens anything; so does this, against the current directory
// for a relative path. The result is absolute, without a trailing separator
// except for the root itself.
static char* posix_normalize_path(const char* path) {
  size_t length = strlen(path);
  char* base = NULL;
  size_t base_length = 0;
  if (path[0] != '/') {
    base = getcwd(NULL, 0);
    if (base == NULL) return NULL;
    base_length = strlen(base);
  }
  char* result = static_cast<char*>(malloc(base_length + length + 3));
  if (result == NULL) {
    free(base);
    errno = ENOMEM;
    return NULL;
  }
  size_t out = 0;
  result[out++] = '/';
  for (int pass = 0; pass < 2; pass++) {
    const char* text = pass == 0 ? base : path;
    if (text == NULL) continue;
    size_t at = 0;
    while (text[at] != '\0') {
      while (text[at] == '/') at++;
      size_t start = at;
      while (text[at] != '\0' && text[at] != '/') at++;
      size_t size = at - start;
      if (size == 0 || (size == 1 && text[start] == '.')) continue;
      if (size == 2 && text[start] == '.' && text[start + 1] == '.') {
        while (out > 1 && result[out - 1] != '/') out--;
        if (out > 1) out--;
        continue;
      }
      if (out > 1) result[out++] = '/';
      memcpy(result + out, text + start, size);
      out += size;
    }
  }
  result[out] = '\0';
  free(base);
  return result;
}

// The add-on opens every root the same way: the final component as itself,
// directories included.
constexpr DWORD POSIX_ROOT_FLAGS = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;

HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                   DWORD disposition, DWORD flags, HANDLE template_file) {
  (void)access;
  (void)share;
  (void)security;
  HANDLE result = INVALID_HANDLE_VALUE;
  char* utf8_path = NULL;
  char* normalized = NULL;
  int parent_fd = -1;
  int fd = -1;
  mode_t type = 0;
  posix_handle* handle = NULL;
  if (path == NULL || disposition != OPEN_EXISTING || flags != POSIX_ROOT_FLAGS ||
      template_file != NULL) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  utf8_path = posix_wide_to_utf8(path, posix_wide_length(path));
  if (utf8_path == NULL) return INVALID_HANDLE_VALUE;
  if (utf8_path[0] == '\0') {
    free(utf8_path);
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  normalized = posix_normalize_path(utf8_path);
  if (normalized == NULL) goto failed_errno;
  if (strcmp(normalized, "/") == 0) {
    fd = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    type = S_IFDIR;
  } else {
    // Every component but the last resolves as usual; the last is opened as
    // itself, so that a symbolic link there is seen and refused by the caller.
    char* slash = strrchr(normalized, '/');
    const char* last = slash + 1;
    if (slash == normalized) {
      parent_fd = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    } else {
      *slash = '\0';
      parent_fd = open(normalized, O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
    if (parent_fd < 0) goto failed_errno;
    fd = openat(parent_fd, last, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  }
  if (fd < 0) goto failed_errno;
  handle = posix_file_handle_new(fd, type, false, -1, NULL, false);
  fd = -1;
  if (handle == NULL) goto done;
  if (posix_check_read_access(handle) != 0) {
    int error_number = errno;
    CloseHandle(handle);
    errno = error_number;
    goto failed_errno;
  }
  result = handle;
  goto done;
failed_errno:
  posix_set_last_error_from_errno(errno);
done:
  posix_close_quietly(fd);
  posix_close_quietly(parent_fd);
  free(normalized);
  free(utf8_path);
  return result;
}

// What the add-on passes: it opens one component as itself (a link is never
// followed, nor accepted later), optionally only as a directory.
constexpr ULONG POSIX_CHILD_OPTIONS = FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT;

// The status of a directory open that failed with ENOTDIR or ELOOP: the entry
// is no directory (a link is none either), unless the root itself is none.
static NTSTATUS posix_not_a_directory_status(posix_handle* root, int error_number) {
  mode_t root_type = posix_file_type(root);
  if (error_number == ENOTDIR && root_type != S_IFDIR) return STATUS_OBJECT_PATH_NOT_FOUND;
  return STATUS_NOT_A_DIRECTORY;
}

NTSTATUS NTAPI NtCreateFile(PHANDLE file_handle, ACCESS_MASK access, POBJECT_ATTRIBUTES attributes,
                            PIO_STATUS_BLOCK io_status, PLARGE_INTEGER allocation_size,
                            ULONG file_attributes, ULONG share_access, ULONG create_disposition,
                            ULONG create_options, PVOID ea_buffer, ULONG ea_length) {
  (void)allocation_size;
  (void)file_attributes;
  (void)share_access;
  (void)ea_buffer;
  (void)ea_length;
  NTSTATUS status = STATUS_SUCCESS;
  posix_handle* root = NULL;
  posix_handle* handle = NULL;
  char* name = NULL;
  bool as_directory = (create_options & FILE_DIRECTORY_FILE) != 0;
  bool with_delete = (access & DELETE) != 0;
  if (file_handle == NULL || attributes == NULL || io_status == NULL ||
      attributes->ObjectName == NULL || create_disposition != FILE_OPEN ||
      (create_options & ~FILE_DIRECTORY_FILE) != POSIX_CHILD_OPTIONS ||
      (attributes->Attributes & OBJ_DONT_REPARSE) == 0) {
    return STATUS_INVALID_PARAMETER;
  }
  root = posix_handle_of(attributes->RootDirectory, POSIX_HANDLE_FILE);
  if (root == NULL) return STATUS_INVALID_HANDLE;
  name = posix_wide_to_utf8(attributes->ObjectName->Buffer, attributes->ObjectName->Length / 2);
  if (name == NULL) {
    return GetLastError() == ERROR_NOT_ENOUGH_MEMORY ? STATUS_NO_MEMORY
                                                     : STATUS_OBJECT_NAME_INVALID;
  }
  // A relative name here is one component: nothing may step out of the
  // directory or through it, nor name the directory itself.
  if (name[0] == '\0' || strchr(name, '/') != NULL || strcmp(name, ".") == 0 ||
      strcmp(name, "..") == 0) {
    status = STATUS_OBJECT_NAME_INVALID;
    goto done;
  }
  if (as_directory) {
    // O_DIRECTORY refuses anything else before it is opened, so this one call
    // opens the directory for listing and never opens a FIFO or device.
    int fd = openat(root->fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      int error_number = errno;
      status = error_number == ENOTDIR || error_number == ELOOP
                   ? posix_not_a_directory_status(root, error_number)
                   : posix_status_from_errno(error_number);
      goto done;
    }
    handle = posix_file_handle_new(fd, S_IFDIR, true, root->fd, name, with_delete);
  } else {
    int fd = openat(root->fd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      status = posix_status_from_errno(errno);
      goto done;
    }
    handle = posix_file_handle_new(fd, 0, false, root->fd, name, with_delete);
    if (handle != NULL && posix_check_read_access(handle) != 0) {
      status = posix_status_from_errno(errno);
      CloseHandle(handle);
      goto done;
    }
  }
  if (handle == NULL) {
    status = GetLastError() == ERROR_NOT_ENOUGH_MEMORY ? STATUS_NO_MEMORY : STATUS_UNSUCCESSFUL;
    goto done;
  }
  *file_handle = handle;
  io_status->Information = 1;  // FILE_OPENED
done:
  io_status->u.Status = status;
  free(name);
  return status;
}
