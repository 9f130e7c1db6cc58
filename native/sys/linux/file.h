// An open file-system object of the Linux side: a descriptor that pins it,
// and the descriptor for I/O made only when a listing or read first needs it,
// and only for a directory or a regular file, so that a link, FIFO, socket or
// device is never opened for I/O and an inspected handle costs one descriptor.
#ifndef CORVANE_SYS_LINUX_FILE_H
#define CORVANE_SYS_LINUX_FILE_H

#include <sys/stat.h>
#include <sys/types.h>

#include "../sys.h"

struct sys_file {
  // O_PATH (or, for a directory opened as one, O_RDONLY|O_DIRECTORY): the
  // object can be inspected and the handle never comes to stand for another.
  int fd;
  // The descriptor for listing or reading: fd itself when fd was opened
  // readable, a second descriptor once one was made, -1 until then.
  int io_fd;
  // The object's S_IFMT bits once an fstat has seen them, 0 before. fd keeps
  // the same object, whose type never changes, so one reading lasts.
  mode_t type;
  // The object's device and inode, as st_dev and st_ino, once an fstat has
  // seen them (status_seen): they never change for the pinned object.
  bool status_seen;
  dev_t dev;
  ino_t ino;
  // Only for a handle opened with SYS_CHILD_DELETE: a descriptor of the
  // directory the entry was opened in (a duplicate) and the entry's name
  // there, since Linux cannot unlink by descriptor. -1 and NULL otherwise.
  int parent_fd;
  char* name;
};

// Makes a file owning fd, an object of the S_IFMT type given (0 when not yet
// known), readable when fd was opened for reading, and when with_delete a
// duplicate of parent_fd and a copy of name. On failure fd is closed.
sys_error linux_file_new(int fd, mode_t type, bool readable, int parent_fd, const char* name,
                         bool with_delete, sys_file** file);

// Lets go of the entry's directory and name, once the name is no longer the
// file's (a temporary file published or discarded).
void linux_file_forget_name(sys_file* file);

// Records the type, device and inode that an fstat of the file's fd has just
// shown.
void linux_file_note_status(sys_file* file, const struct stat* status);

// The object's type, from the record or else from one fstat that is then
// recorded.
sys_error linux_file_type(sys_file* file, mode_t* type);

// The descriptor that lists or reads the object, made on first use; an error
// carrying ENOTDIR for what is neither a directory nor a regular file.
sys_error linux_file_io_fd(sys_file* file, int* io_fd);

#endif
