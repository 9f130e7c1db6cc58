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
  // io_fd has been listed (or read) from, so a listing must seek back to the
  // start first; a fresh descriptor is at the start already.
  bool listed;
  // The object's S_IFMT bits once an fstat has seen them, 0 before. fd keeps
  // the same object, whose type never changes, so one reading lasts.
  mode_t type;
  // The object's device and inode, as st_dev and st_ino, once an fstat or
  // statx has seen them (status_seen): they never change for the pinned
  // object.
  bool status_seen;
  dev_t dev;
  ino_t ino;
  // The owner, mode bits and link count of the latest look, which for a handle opened
  // with SYS_CHILD_DELETE is the one its identity was compared on: the
  // deletion works from that very reading instead of taking another.
  uid_t uid;
  mode_t mode;
  nlink_t nlink;
  // Only for a handle opened with SYS_CHILD_DELETE: the descriptor of the
  // directory the entry was opened in (borrowed from parent, which outlives
  // this handle) and the entry's name there, since Linux cannot unlink by
  // descriptor. -1 and NULL otherwise.
  sys_file* parent;
  int parent_fd;
  char* name;
  // A temporary file under a name of its own (no O_TMPFILE) keeps a
  // duplicate of its directory's descriptor, which it closes: it may outlive
  // every handle of that directory.
  bool owns_parent_fd;
  // For a child that may be a regular file, opened to be read: a duplicate
  // of its directory's descriptor (this handle may outlive the directory's),
  // with name the entry's name there, since without /proc a file can be
  // reopened for reading only by its name. -1 otherwise.
  int reopen_fd;
  // The private directory that deletions through this handle as a parent
  // move their entries into (delete.cc), allocated at the first; NULL before.
  // kept_busy is taken atomically by the one deletion using it, so that
  // another one at the same time makes a directory of its own instead.
  struct linux_kept_directory* kept;
  bool kept_busy;
};

// A handle's private directory: made on the first deletion through it, kept
// while it is found as it was left (empty, ours, of its mode, under its
// name), removed on close. fd is -1 while there is none.
struct linux_kept_directory {
  int fd;
  char name[48];
  // Its look when the last deletion left it empty.
  struct stat status;
  // The next inner name, counted up from a random start.
  unsigned long long serial;
};

// Makes a file owning fd, an object of the S_IFMT type given (0 when not yet
// known), readable when fd was opened for reading, and when with_delete
// borrowing parent's descriptor and a copy of name; else, when for_reading, a
// duplicate of parent's descriptor and a copy of name, kept for a reopen by
// name where /proc is missing. On failure fd is closed.
sys_error linux_file_new(int fd, mode_t type, bool readable, sys_file* parent, const char* name,
                         bool with_delete, bool for_reading, sys_file** file);

// Lets go of the entry's directory and name, once the name is no longer the
// file's (a temporary file published or discarded).
void linux_file_forget_name(sys_file* file);

// Records the type, device, inode, owner and mode that a look at the file's
// fd has just shown.
void linux_file_note_status(sys_file* file, const struct stat* status);

// The object's type, from the record or else from one fstat that is then
// recorded.
sys_error linux_file_type(sys_file* file, mode_t* type);

// The descriptor that lists or reads the object, made on first use; an error
// carrying ENOTDIR for what is neither a directory nor a regular file.
sys_error linux_file_io_fd(sys_file* file, int* io_fd);

#endif
