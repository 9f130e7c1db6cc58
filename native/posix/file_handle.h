// File-system handles of the layer: a posix_handle of type POSIX_HANDLE_FILE
// whose fd is the opened object itself. Directories and regular files are
// reopened for reading (O_RDONLY), so fd can list or read them; every other
// object (a symbolic link, FIFO, socket or device) keeps its O_PATH descriptor,
// which can be inspected with fstat but never read.
#ifndef CORVANE_POSIX_FILE_HANDLE_H
#define CORVANE_POSIX_FILE_HANDLE_H

#include "handle.h"

struct posix_file_state {
  // Kept only for a handle opened with DELETE access: a descriptor of the
  // directory the entry was opened in (its own, duplicated) and the entry's
  // UTF-8 name there, which the deletion through this handle needs because
  // Linux cannot unlink by descriptor. -1 and NULL otherwise.
  int parent_fd;
  char* name;
};

// The state of a file handle; never NULL for a handle made by this layer.
posix_file_state* posix_file_state_of(posix_handle* handle);

// Makes a file handle owning fd (and, when with_delete, a duplicate of
// parent_fd and a copy of name). NULL with the last error set on failure, in
// which case fd is closed.
posix_handle* posix_file_handle_new(int fd, int parent_fd, const char* name, bool with_delete);

#endif
