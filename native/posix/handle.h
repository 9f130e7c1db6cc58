// A HANDLE of this layer points at a posix_handle: one object per open handle,
// holding the descriptor it stands for and whatever state its kind needs.
#ifndef CORVANE_POSIX_HANDLE_H
#define CORVANE_POSIX_HANDLE_H

#include "win32_api.h"

#define POSIX_HANDLE_MAGIC 0x48584E50u

enum posix_handle_type {
  POSIX_HANDLE_FILE = 1,
  POSIX_HANDLE_JOB = 2,
  POSIX_HANDLE_PROCESS = 3
};

struct posix_handle {
  uint32_t magic;
  int type;
  // The descriptor the handle stands for, or -1.
  int fd;
  // State of the handle's kind, owned by the handle and freed by release.
  void* state;
  // Frees state and any descriptors beyond fd; called once, by CloseHandle.
  void (*release)(posix_handle* handle);
};

// Makes a handle that owns fd (which may be -1) and a zero-filled state of
// state_size bytes, which release frees when the handle is closed. NULL with
// ERROR_NOT_ENOUGH_MEMORY set when either cannot be allocated; fd is then closed.
posix_handle* posix_handle_new(int type, int fd, size_t state_size,
                               void (*release)(posix_handle* handle));

// The handle behind a HANDLE of the given type, or NULL with
// ERROR_INVALID_HANDLE set.
posix_handle* posix_handle_of(HANDLE handle, int type);

// Closes a descriptor and keeps errno as it was, for clean-up paths that must
// not disturb the error being reported.
void posix_close_quietly(int fd);

#endif
