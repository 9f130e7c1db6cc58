// The private directory that a deletion moves its entry into: made fresh in
// the entry's parent, of mode 0300, so that no other user can enter it and
// its owner can neither list nor watch it; and the steps around it.
#ifndef CORVANE_SYS_LINUX_PRIVATE_DIR_H
#define CORVANE_SYS_LINUX_PRIVATE_DIR_H

#include <stddef.h>
#include <sys/stat.h>

#include "../sys.h"

constexpr size_t LINUX_PRIVATE_NAME_BYTES = 48;
constexpr int LINUX_PRIVATE_NAME_ATTEMPTS = 8;

// The same object, of the same type, as the other status shows.
bool linux_same_object(const struct stat* left, const struct stat* right);

// True while the private directory is still the one made, owned by euid, of
// its mode, and neither changed in mode nor renamed in or out since the
// moment of before.
bool linux_private_unchanged(const struct stat* before, const struct stat* now, uid_t euid);

// A rename to a fresh random name that nobody else can know: RENAME_NOREPLACE,
// or plain renameat where renameat2 is refused (ENOSYS before Linux 3.15,
// EPERM from a filter; a real EPERM fails the same way again).
int linux_rename_fresh(int from_fd, const char* from_name, int to_fd, const char* to_name);

// Two fresh random names: one for the private directory (or, on a full file
// system, for the entry in its parent), one for the entry inside it. False
// with errno set when no randomness could be had.
bool linux_random_names(char* outer, char* inner);

// A fresh random name beginning with ".corvane-tmp-" for a temporary file,
// or for a new file waiting to take an entry's place. False with errno set
// when no randomness could be had.
bool linux_temporary_name(char* name);

// Deletes the entry name of parent_fd only if it is the object behind fd,
// which must have exactly one link: moved into a private directory (parent's
// kept one where parent, the handle of that directory, is given), checked
// there, unlinked and confirmed (delete.cc). SYS_CHANGED when it was another
// object, which then goes back under its name.
sys_error linux_delete_entry(int fd, sys_file* parent, int parent_fd, const char* name);

// Makes the private directory in the parent and opens it as a path: success
// with *private_fd and *status set, or an error with nothing left behind.
// *no_room is set when the file system has no room for it.
sys_error linux_make_private_directory(int parent_fd, char* name, char* inner, int* private_fd,
                                       struct stat* status, bool* no_room);

// Readies parent's kept private directory for one deletion and gives the
// entry's fresh name inside it: the one kept when it is exactly as the last
// deletion left it (so empty, ours, of its mode, not renamed), else a new one,
// the old one removed by its name while still empty and there. The caller
// has taken parent->kept_busy. *private_fd is its descriptor, still the
// handle's. *no_room as for the making.
sys_error linux_kept_directory_ready(sys_file* parent, uid_t euid, char* inner, int* private_fd,
                                     bool* no_room);

// Ends one deletion's use of parent's kept directory: when the entry left it
// (empty), its state now is what the next use must find; otherwise it is no
// longer kept (what stayed inside stays). Gives kept_busy back.
void linux_kept_directory_release(sys_file* parent, bool empty);

// Removes parent's kept directory (there is one), while still empty and
// under its name, and forgets it.
void linux_drop_kept_directory(sys_file* parent);

// Removes an empty directory by name only while the name still leads to the
// directory behind fd; a failed step is tried once more.
sys_error linux_remove_own_directory(int parent_fd, int fd, const char* name);

// Moves the entry back under its name, never over anything that took the name
// meanwhile; when that fails twice, it stays where it is, untouched. Without
// renameat2 a file goes back by link and unlink and a directory stays. errno
// is kept as it was. False when the entry stayed.
bool linux_move_back(int from_fd, const char* from_name, int parent_fd, const char* name);

// Whether anybody but this process's user could rename entries of the
// directory; unknown counts as yes.
bool linux_others_may_write(int parent_fd);

// The error of a failed unlink: a directory that is not empty is a failure of
// its own, never a missing name or a denial.
sys_error linux_unlink_error(int error_number);

#endif
