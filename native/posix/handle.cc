#include "handle.h"

#include <errno.h>
#include <stdlib.h>
#include <unistd.h>

posix_handle* posix_handle_new(int type, int fd, size_t state_size,
                               void (*release)(posix_handle* handle)) {
  posix_handle* handle = static_cast<posix_handle*>(calloc(1, sizeof(posix_handle)));
  void* state = calloc(1, state_size);
  if (handle == NULL || state == NULL) {
    free(handle);
    free(state);
    posix_close_quietly(fd);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return NULL;
  }
  handle->magic = POSIX_HANDLE_MAGIC;
  handle->type = type;
  handle->fd = fd;
  handle->state = state;
  handle->release = release;
  return handle;
}

posix_handle* posix_handle_of(HANDLE handle, int type) {
  // INVALID_HANDLE_VALUE doubles as the current process's pseudo-handle, so it
  // is never an object of ours.
  if (handle == NULL || handle == INVALID_HANDLE_VALUE) {
    SetLastError(ERROR_INVALID_HANDLE);
    return NULL;
  }
  posix_handle* object = static_cast<posix_handle*>(handle);
  if (object->magic != POSIX_HANDLE_MAGIC || object->type != type) {
    SetLastError(ERROR_INVALID_HANDLE);
    return NULL;
  }
  return object;
}

void posix_close_quietly(int fd) {
  if (fd < 0) return;
  int saved = errno;
  close(fd);
  errno = saved;
}

BOOL CloseHandle(HANDLE handle) {
  if (handle == NULL || handle == INVALID_HANDLE_VALUE) {
    // The pseudo-handle of the current process is not closed, and closing it
    // succeeds, as on Windows.
    if (handle == INVALID_HANDLE_VALUE) return TRUE;
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  posix_handle* object = static_cast<posix_handle*>(handle);
  if (object->magic != POSIX_HANDLE_MAGIC) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // A successful close leaves the last error as it was, so errno is kept too.
  int saved = errno;
  if (object->release != NULL) object->release(object);
  if (object->fd >= 0) close(object->fd);
  object->magic = 0;
  free(object);
  errno = saved;
  return TRUE;
}
