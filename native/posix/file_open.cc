// Opening files and directories: CreateFileW by path and NtCreateFile relative
// to a directory handle, never following a symbolic link in the final
// component and never opening a FIFO or device for I/O.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "file_handle.h"
#include "status.h"
#include "unicode.h"

static void posix_file_release(posix_handle* handle) {
  posix_file_state* state = static_cast<posix_file_state*>(handle->state);
  if (state == NULL) return;
  posix_close_quietly(state->parent_fd);
  free(state->name);
  free(state);
  handle->state = NULL;
}

posix_file_state* posix_file_state_of(posix_handle* handle) {
  return static_cast<posix_file_state*>(handle->state);
}

posix_handle* posix_file_handle_new(int fd, int parent_fd, const char* name, bool with_delete) {
  posix_handle* handle =
      posix_handle_new(POSIX_HANDLE_FILE, fd, sizeof(posix_file_state), posix_file_release);
  if (handle == NULL) return NULL;
  posix_file_state* state = posix_file_state_of(handle);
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

// Turns an O_PATH descriptor of a directory or regular file into one that can
// be listed or read, and proves that it is still the same object. Everything
// else keeps its O_PATH descriptor, so a FIFO or device is never opened for
// I/O. Returns the descriptor to keep (path_fd itself, or the reopened one,
// with path_fd closed) or -1 with errno set and path_fd closed.
static int posix_reopen_for_io(int path_fd, int parent_fd, const char* name) {
  struct stat first;
  if (fstat(path_fd, &first) != 0) goto failed;
  if (S_ISDIR(first.st_mode) || S_ISREG(first.st_mode)) {
    int io_fd = -1;
    if (S_ISDIR(first.st_mode)) {
      io_fd = openat(path_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } else {
      // Only /proc reopens the very object behind an O_PATH descriptor; the
      // by-name reopen is a fallback for systems without /proc, and the
      // identity check below catches a swap in between.
      char proc_path[64];
      snprintf(proc_path, sizeof(proc_path), "/proc/self/fd/%d", path_fd);
      io_fd = open(proc_path, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
      if (io_fd < 0 && errno == ENOENT && name != NULL) {
        io_fd = openat(parent_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
      }
    }
    if (io_fd < 0) goto failed;
    struct stat second;
    if (fstat(io_fd, &second) != 0 || second.st_dev != first.st_dev ||
        second.st_ino != first.st_ino || (second.st_mode & S_IFMT) != (first.st_mode & S_IFMT)) {
      posix_close_quietly(io_fd);
      errno = ESTALE;
      goto failed;
    }
    posix_close_quietly(path_fd);
    return io_fd;
  }
  return path_fd;
failed:
  posix_close_quietly(path_fd);
  return -1;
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
  const char* last = NULL;
  int follow = (flags & FILE_FLAG_OPEN_REPARSE_POINT) ? O_NOFOLLOW : 0;
  struct stat status;
  posix_handle* handle = NULL;
  if (path == NULL || disposition != OPEN_EXISTING || template_file != NULL) {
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
  } else {
    // Every component but the last resolves as usual; the last is opened as
    // itself, so that a symbolic link there is seen and refused by the caller.
    char* slash = strrchr(normalized, '/');
    last = slash + 1;
    if (slash == normalized) {
      parent_fd = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    } else {
      *slash = '\0';
      parent_fd = open(normalized, O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
    if (parent_fd < 0) goto failed_errno;
    fd = openat(parent_fd, last, O_PATH | follow | O_CLOEXEC);
  }
  if (fd < 0) goto failed_errno;
  if (fstat(fd, &status) != 0) goto failed_errno;
  // Without backup semantics Windows refuses to open a directory at all.
  if (S_ISDIR(status.st_mode) && (flags & FILE_FLAG_BACKUP_SEMANTICS) == 0) {
    posix_close_quietly(fd);
    fd = -1;
    SetLastError(ERROR_ACCESS_DENIED);
    goto done;
  }
  fd = posix_reopen_for_io(fd, parent_fd, last);
  if (fd < 0) goto failed_errno;
  handle = posix_file_handle_new(fd, -1, NULL, false);
  fd = -1;
  if (handle != NULL) result = handle;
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
  int fd = -1;
  int follow = O_NOFOLLOW;
  struct stat information;
  if (file_handle == NULL || attributes == NULL || io_status == NULL ||
      attributes->ObjectName == NULL || create_disposition != FILE_OPEN) {
    return STATUS_INVALID_PARAMETER;
  }
  root = posix_handle_of(attributes->RootDirectory, POSIX_HANDLE_FILE);
  if (root == NULL) return STATUS_INVALID_HANDLE;
  if (attributes->ObjectName->Length == 0) {
    // An empty relative name opens the directory itself, as on Windows.
    name = strdup(".");
    if (name == NULL) return STATUS_NO_MEMORY;
  } else {
    name = posix_wide_to_utf8(attributes->ObjectName->Buffer, attributes->ObjectName->Length / 2);
    if (name == NULL) {
      return GetLastError() == ERROR_NOT_ENOUGH_MEMORY ? STATUS_NO_MEMORY
                                                       : STATUS_OBJECT_NAME_INVALID;
    }
    // A relative name here is one component: nothing may step out of the
    // directory or through it.
    if (strchr(name, '/') != NULL || strcmp(name, ".") == 0 || strcmp(name, "..") == 0) {
      status = STATUS_OBJECT_NAME_INVALID;
      goto done;
    }
  }
  // Without FILE_OPEN_REPARSE_POINT a link would be followed, which
  // OBJ_DONT_REPARSE forbids; with it the link itself is opened.
  if ((create_options & FILE_OPEN_REPARSE_POINT) == 0 &&
      (attributes->Attributes & OBJ_DONT_REPARSE) == 0) {
    follow = 0;
  }
  fd = openat(root->fd, name, O_PATH | follow | O_CLOEXEC);
  if (fd < 0) {
    status = posix_status_from_errno(errno);
    goto done;
  }
  if (fstat(fd, &information) != 0) {
    status = posix_status_from_errno(errno);
    goto done;
  }
  if (S_ISLNK(information.st_mode) && (create_options & FILE_OPEN_REPARSE_POINT) == 0) {
    status = STATUS_REPARSE_POINT_ENCOUNTERED;
    goto done;
  }
  if ((create_options & FILE_DIRECTORY_FILE) != 0 && !S_ISDIR(information.st_mode)) {
    status = STATUS_NOT_A_DIRECTORY;
    goto done;
  }
  if ((create_options & FILE_NON_DIRECTORY_FILE) != 0 && S_ISDIR(information.st_mode)) {
    status = STATUS_FILE_IS_A_DIRECTORY;
    goto done;
  }
  fd = posix_reopen_for_io(fd, root->fd, name);
  if (fd < 0) {
    status = posix_status_from_errno(errno);
    goto done;
  }
  handle = posix_file_handle_new(fd, root->fd, name, (access & DELETE) != 0);
  fd = -1;
  if (handle == NULL) {
    status = GetLastError() == ERROR_NOT_ENOUGH_MEMORY ? STATUS_NO_MEMORY : STATUS_UNSUCCESSFUL;
    goto done;
  }
  *file_handle = handle;
  io_status->Information = 1;  // FILE_OPENED
done:
  io_status->u.Status = status;
  posix_close_quietly(fd);
  free(name);
  return status;
}
