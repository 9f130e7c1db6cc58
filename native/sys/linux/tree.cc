// Removal of a whole tree: the tree is moved once into a fresh private
// directory of its parent (the protections of a single deletion, delete.cc),
// so that no other user's path reaches into it, and cleared there; every
// unlink is made relative to a held descriptor of its parent directory.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "errors.h"
#include "file.h"
#include "names.h"
#include "private_dir.h"

struct sys_tree {
  sys_file* file;
  int private_fd;
  char private_name[LINUX_PRIVATE_NAME_BYTES];
  char inner_name[LINUX_PRIVATE_NAME_BYTES];
};

static sys_error changed(int error_number) { return linux_error_of(SYS_CHANGED, error_number); }

// The failure of an unlink in the tree: a mount point refuses as busy, a
// directory still holding entries is not empty.
static sys_error tree_unlink_error(int error_number) {
  if (error_number == EBUSY) return linux_error_of(SYS_MOUNT, error_number);
  if (error_number == ENOTEMPTY || error_number == EEXIST) {
    return linux_error_of(SYS_NOT_EMPTY, error_number);
  }
  return linux_error(error_number);
}

sys_error sys_tree_begin(sys_file* file, sys_tree** tree) {
  struct stat self;
  struct stat made;
  struct stat moved;
  bool no_room = false;
  *tree = NULL;
  if (file->parent_fd < 0 || file->name == NULL) return linux_error_of(SYS_EACCES, EBADF);
  if (fstat(file->fd, &self) != 0) return linux_error(errno);
  sys_tree* taken = static_cast<sys_tree*>(calloc(1, sizeof(sys_tree)));
  if (taken == NULL) return linux_error(ENOMEM);
  taken->file = file;
  sys_error error = linux_make_private_directory(file->parent_fd, taken->private_name,
                                                 taken->inner_name, &taken->private_fd, &made,
                                                 &no_room);
  if (sys_failed(error)) {
    free(taken);
    return error;
  }
  if (renameat2(file->parent_fd, file->name, taken->private_fd, taken->inner_name,
                RENAME_NOREPLACE) != 0) {
    // A directory that cannot move (overlay lower layers, a parent or tree
    // without write permission) is refused, never cleared where others reach.
    error = errno == ENOENT ? changed(ENOENT) : linux_error(errno);
  } else if (fstatat(taken->private_fd, taken->inner_name, &moved, AT_SYMLINK_NOFOLLOW) != 0) {
    error = linux_error(errno);
    linux_move_back(taken->private_fd, taken->inner_name, file->parent_fd, file->name);
  } else if (!linux_same_object(&self, &moved)) {
    error = changed(0);
    linux_move_back(taken->private_fd, taken->inner_name, file->parent_fd, file->name);
  }
  if (sys_failed(error)) {
    linux_remove_own_directory(file->parent_fd, taken->private_fd, taken->private_name);
    linux_close_quietly(taken->private_fd);
    free(taken);
    return error;
  }
  *tree = taken;
  return SYS_SUCCESS;
}

sys_error sys_tree_unlink(sys_tree* tree, sys_file* dir, sys_text name) {
  (void)tree;
  char* bytes = NULL;
  sys_error error = linux_name_of(name, &bytes);
  if (sys_failed(error)) return error.code == SYS_INVALID ? linux_error_of(SYS_EIO, EINVAL) : error;
  // Without AT_REMOVEDIR nothing but a non-directory goes, and unlinkat never
  // follows a link: a link goes as itself, a file loses this one name.
  if (unlinkat(dir->fd, bytes, 0) != 0) {
    int error_number = errno;
    // Gone already: nothing of it is left to remove. A directory that took
    // the name since the listing is another object than the one listed.
    if (error_number == EISDIR) {
      error = changed(error_number);
    } else if (error_number != ENOENT) {
      error = tree_unlink_error(error_number);
    }
  }
  free(bytes);
  return error;
}

// Removes the empty directory behind fd by its name in parent_fd, only while
// that name still leads to it; the tree's own entry, when it is no
// directory, goes the same way as itself.
static sys_error remove_directory_at(int parent_fd, const char* name, int fd) {
  struct stat own;
  struct stat named;
  if (fstat(fd, &own) != 0) return linux_error(errno);
  if (fstatat(parent_fd, name, &named, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? changed(ENOENT) : linux_error(errno);
  }
  if (!linux_same_object(&own, &named)) return changed(0);
  if (unlinkat(parent_fd, name, S_ISDIR(own.st_mode) ? AT_REMOVEDIR : 0) != 0) {
    return tree_unlink_error(errno);
  }
  return SYS_SUCCESS;
}

sys_error sys_tree_open_entry(sys_file* dir, const sys_name* name, bool as_directory,
                              sys_file** file) {
  // Nothing on Linux holds an entry against its removal for a moment.
  return sys_open_child(dir, name, as_directory, as_directory ? SYS_CHILD_CLEAR : SYS_CHILD_REMOVE,
                        file);
}

sys_error sys_tree_open_directory(sys_tree* tree, sys_file* dir, sys_text name, sys_file** file) {
  (void)tree;
  sys_name prepared;
  // A listed name is always one the system can take back; should it not be,
  // nothing by that name can be opened.
  sys_code code = sys_name_prepare(name, &prepared);
  if (code != SYS_OK) {
    sys_name_release(&prepared);
    return sys_error{code == SYS_ENOMEM ? SYS_ENOMEM : SYS_EIO, 0};
  }
  sys_error error = sys_open_child(dir, &prepared, true, SYS_CHILD_CLEAR, file);
  sys_name_release(&prepared);
  return error;
}

sys_error sys_tree_confirm_removed(sys_file* dir, sys_text name, const sys_identity* was) {
  // rmdir and unlink take effect before they return, and the tree's own
  // entry was removed inside the private directory, where no name of dir
  // leads: what they reported is what happened.
  (void)dir;
  (void)name;
  (void)was;
  return SYS_SUCCESS;
}

sys_error sys_tree_remove_directory(sys_tree* tree, sys_file* dir) {
  // The tree's own directory lives in the private directory now.
  if (dir == tree->file) return remove_directory_at(tree->private_fd, tree->inner_name, dir->fd);
  if (dir->parent_fd < 0 || dir->name == NULL) return linux_error_of(SYS_EACCES, EBADF);
  return remove_directory_at(dir->parent_fd, dir->name, dir->fd);
}

sys_error sys_tree_end(sys_tree* tree, bool removed) {
  sys_file* file = tree->file;
  // What is left goes back under its name, so that nothing stays in the
  // private directory, which can then go too. Once the tree is gone, the
  // private directory may be gone already (a racer of the same user removed
  // it when it was empty) or hold a file a racer put there, which stays with
  // it: neither undoes the removal.
  if (!removed) linux_move_back(tree->private_fd, tree->inner_name, file->parent_fd, file->name);
  sys_error error =
      linux_remove_own_directory(file->parent_fd, tree->private_fd, tree->private_name);
  linux_close_quietly(tree->private_fd);
  free(tree);
  return error;
}
