// File-system handles of the layer: a posix_handle of type POSIX_HANDLE_FILE.
//
// fd is the object itself, opened as O_PATH (or, for a directory opened as
// one, O_RDONLY | O_DIRECTORY): it can be inspected with fstat, and it pins the
// object, so the handle never comes to stand for another one. The descriptor
// that lists or reads is made from it when a listing or a read first needs it,
// and only for a directory (through "." of the directory itself) or a regular
// file (through /proc/self/fd, which reopens the very object): a symbolic link,
// FIFO, socket or device is never opened for I/O. An open is so the O_PATH
// open and a check that the object may be read, and a handle that is only
// inspected, as in a walk, never pays for a second descriptor.
#ifndef CORVANE_POSIX_FILE_HANDLE_H
#define CORVANE_POSIX_FILE_HANDLE_H

#include <sys/stat.h>
#include <sys/types.h>

#include "handle.h"

struct posix_file_state {
  // The descriptor for listing or reading: fd itself when fd was opened
  // readable, a second descriptor once one was made, -1 until then.
  int io_fd;
  // The object's S_IFMT bits once an fstat has seen them, 0 before. The type
  // of an object never changes, and fd keeps the same object, so one reading
  // answers every GetFileType of the handle.
  mode_t type;
  // The file position that SetFilePointerEx sets and ReadFile reads at and
  // advances, as a synchronous Windows handle keeps it.
  uint64_t position;
  // Kept only for a handle opened with DELETE access: a descriptor of the
  // directory the entry was opened in (its own, duplicated) and the entry's
  // UTF-8 name there, which the deletion through this handle needs because
  // Linux cannot unlink by descriptor. -1 and NULL otherwise.
  int parent_fd;
  char* name;
};

// The state of a file handle; never NULL for a handle made by this layer.
posix_file_state* posix_file_state_of(posix_handle* handle);

// Makes a file handle owning fd, an object of the S_IFMT type given (0 when
// not yet known), readable when fd was opened for reading, and (when
// with_delete) a duplicate of parent_fd and a copy of name. NULL with the last
// error set on failure, in which case fd is closed.
posix_handle* posix_file_handle_new(int fd, mode_t type, bool readable, int parent_fd,
                                    const char* name, bool with_delete);

// The object's type, from the record or else from one fstat that is then
// recorded; 0 with errno set when fstat fails.
mode_t posix_file_type(posix_handle* handle);

// Records the type that an fstat of the handle's fd has just shown.
void posix_file_note_status(posix_handle* handle, const struct stat* status);

// The descriptor that lists or reads the object, made on first use as the
// header comment says; -1 with errno set when the object cannot be listed or
// read that way (ENOTDIR for what is neither a directory nor a regular file).
int posix_file_io_fd(posix_handle* handle);

#endif
