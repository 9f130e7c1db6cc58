// Removal of a whole tree: each entry is opened relative to its parent's
// handle as itself (FILE_OPEN_REPARSE_POINT) with delete access and deleted
// through that handle, POSIX semantics first, else the classic disposition.
// A mounted folder, the junction whose target is a volume, is refused.
#include <stddef.h>
#include <stdlib.h>

#include "win.h"

#include <winioctl.h>

constexpr size_t REPARSE_BUFFER_BYTES = 16384;

// The mount-point form of the reparse data (a junction or a mounted folder),
// by its published layout.
struct mount_point_reparse {
  ULONG tag;
  USHORT data_length;
  USHORT reserved;
  USHORT substitute_offset;
  USHORT substitute_length;
  USHORT print_offset;
  USHORT print_length;
  WCHAR path[1];
};
static_assert(offsetof(mount_point_reparse, path) == 16, "the path buffer follows 16 bytes");

// What one removal has learnt: a volume that refused POSIX semantics once
// refuses them for every entry, so the classic disposition is asked at once.
struct sys_tree {
  bool classic_only;
};

sys_error sys_tree_begin(sys_file* file, sys_tree** tree) {
  (void)file;
  sys_tree* made = static_cast<sys_tree*>(calloc(1, sizeof(sys_tree)));
  if (made == NULL) return sys_error{SYS_ENOMEM, ERROR_NOT_ENOUGH_MEMORY};
  *tree = made;
  return SYS_SUCCESS;
}

// A volume's target reads "\??\Volume{...}"; a junction's, a directory's path.
bool win_leads_to_volume(HANDLE handle) {
  static const WCHAR prefix[] = L"\\??\\Volume{";
  constexpr size_t prefix_units = sizeof(prefix) / sizeof(WCHAR) - 1;
  alignas(8) unsigned char buffer[REPARSE_BUFFER_BYTES];
  DWORD returned = 0;
  // Unreadable reparse data is taken for a volume: refused, never removed.
  if (!DeviceIoControl(handle, FSCTL_GET_REPARSE_POINT, NULL, 0, buffer, sizeof(buffer), &returned,
                       NULL) ||
      returned < offsetof(mount_point_reparse, path)) {
    return true;
  }
  const mount_point_reparse* data = reinterpret_cast<const mount_point_reparse*>(buffer);
  size_t end = offsetof(mount_point_reparse, path) + data->substitute_offset + data->substitute_length;
  if (data->tag != IO_REPARSE_TAG_MOUNT_POINT || end > returned ||
      data->substitute_length < prefix_units * sizeof(WCHAR)) {
    return data->tag == IO_REPARSE_TAG_MOUNT_POINT;
  }
  const WCHAR* target = reinterpret_cast<const WCHAR*>(buffer + offsetof(mount_point_reparse, path) +
                                                       data->substitute_offset);
  for (size_t at = 0; at < prefix_units; at++) {
    if (target[at] != prefix[at]) return false;
  }
  return true;
}

// Deletes through the handle as sys_delete does. A directory still holding
// entries is a failure of its own.
static sys_error tree_delete(sys_tree* tree, sys_file* file) {
  DWORD error = win_set_disposition(win_handle(file), &tree->classic_only);
  if (error == ERROR_DIR_NOT_EMPTY) return sys_error{SYS_NOT_EMPTY, error};
  if (error == ERROR_FILE_INVALID) return sys_error{SYS_CHANGED, error};
  return win_error(error);
}

sys_error sys_tree_unlink(sys_tree* tree, sys_file* dir, sys_text name) {
  sys_file* entry = NULL;
  FILE_ATTRIBUTE_TAG_INFO information;
  // Windows takes the listed units as they are.
  sys_name child = {name, NULL};
  sys_error error = sys_open_child(dir, &child, false, SYS_CHILD_REMOVE, &entry);
  // Gone already: nothing of it is left to remove.
  if (error.code == SYS_ENOENT) return SYS_SUCCESS;
  if (sys_failed(error)) return error;
  HANDLE handle = win_handle(entry);
  if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &information,
                                    sizeof(information))) {
    error = win_last_error();
  } else if ((information.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 &&
             (information.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    // A directory took the name since the listing: another object.
    error = sys_error{SYS_CHANGED, 0};
  } else if ((information.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
             information.ReparseTag == IO_REPARSE_TAG_MOUNT_POINT && win_leads_to_volume(handle)) {
    error = sys_error{SYS_MOUNT, 0};
  } else {
    error = tree_delete(tree, entry);
  }
  sys_close_file(entry);
  return error;
}

sys_error sys_tree_remove_directory(sys_tree* tree, sys_file* dir) { return tree_delete(tree, dir); }

sys_error sys_tree_end(sys_tree* tree, bool removed) {
  (void)removed;
  free(tree);
  return SYS_SUCCESS;
}
