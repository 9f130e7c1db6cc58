// Removal of a whole tree: each entry is opened relative to its parent's
// handle as itself (FILE_OPEN_REPARSE_POINT) with delete access and deleted
// through that handle, POSIX semantics first, else the classic disposition,
// read-only entries included. An entry another program holds for a moment is
// retried with growing pauses. A mounted folder, the junction whose target is
// a volume, is refused.
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <new>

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
// The threads of a removal with several share the record, and any of them
// may learn it while the others read it; it only ever turns true, and it is
// a hint, not a guard of other memory: a thread that reads false late asks
// for POSIX semantics once more and is refused as the first was, so relaxed
// order is enough.
struct sys_tree {
  std::atomic<bool> classic_only;
  sys_file* file;
};

// The pauses between the attempts at an entry that another program holds
// open without sharing its deletion (an editor, an indexer, a virus scanner),
// or a directory whose entries are still pending deletion: growing, about a
// second in all, as rimraf waits on Windows.
constexpr DWORD RETRY_PAUSES_MS[] = {10, 20, 40, 80, 160, 320, 370};
constexpr size_t RETRY_PAUSES = sizeof(RETRY_PAUSES_MS) / sizeof(RETRY_PAUSES_MS[0]);

sys_error sys_tree_begin(sys_file* file, sys_tree** tree) {
  sys_tree* made = static_cast<sys_tree*>(calloc(1, sizeof(sys_tree)));
  if (made == NULL) return sys_error{SYS_ENOMEM, ERROR_NOT_ENOUGH_MEMORY};
  new (&made->classic_only) std::atomic<bool>(false);
  made->file = file;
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

// The classic disposition refuses a read-only entry: its attribute is
// cleared through the compared handle (opened with FILE_WRITE_ATTRIBUTES)
// and put back when the deletion still fails. Times of 0 leave the times.
static DWORD delete_read_only(HANDLE handle) {
  FILE_BASIC_INFO basic;
  if (!GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof(basic)) ||
      (basic.FileAttributes & FILE_ATTRIBUTE_READONLY) == 0) {
    return ERROR_ACCESS_DENIED;
  }
  FILE_BASIC_INFO cleared;
  memset(&cleared, 0, sizeof(cleared));
  cleared.FileAttributes = basic.FileAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
  if (cleared.FileAttributes == 0) cleared.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  if (!SetFileInformationByHandle(handle, FileBasicInfo, &cleared, sizeof(cleared))) {
    return ERROR_ACCESS_DENIED;
  }
  FILE_DISPOSITION_INFO disposition;
  disposition.DeleteFile = TRUE;
  DWORD error = SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                           sizeof(disposition))
                    ? ERROR_SUCCESS
                    : GetLastError();
  if (error != ERROR_SUCCESS) {
    cleared.FileAttributes = basic.FileAttributes;
    SetFileInformationByHandle(handle, FileBasicInfo, &cleared, sizeof(cleared));
  }
  return error;
}

// Deletes through the handle as sys_delete does, but also what is read-only.
// A directory still holding entries is a failure of its own. *classic says
// whether the classic disposition decided, as this thread asked it.
static sys_error tree_delete(sys_tree* tree, HANDLE handle, bool* classic) {
  *classic = tree->classic_only.load(std::memory_order_relaxed);
  bool learnt = *classic;
  DWORD error = win_set_disposition(handle, classic,
                                    FILE_DISPOSITION_FLAG_IGNORE_READONLY_ATTRIBUTE);
  if (*classic && !learnt) tree->classic_only.store(true, std::memory_order_relaxed);
  if (error == ERROR_ACCESS_DENIED && *classic) error = delete_read_only(handle);
  if (error == ERROR_DIR_NOT_EMPTY) return sys_error{SYS_NOT_EMPTY, error};
  if (error == ERROR_FILE_INVALID) return sys_error{SYS_CHANGED, error};
  return win_error(error);
}

// Opens an entry of the tree to delete it: a directory also to list it.
// Write access to its attributes is asked too, for a read-only entry, and
// left out where it is denied. A sharing violation is retried.
static NTSTATUS open_for_removal(HANDLE dir, sys_text name, bool as_directory, HANDLE* handle,
                                 DWORD* error) {
  ACCESS_MASK desired = SYNCHRONIZE | FILE_READ_ATTRIBUTES | DELETE |
                        (as_directory ? FILE_LIST_DIRECTORY : 0);
  ULONG options = WIN_CHILD_OPTIONS | (as_directory ? FILE_DIRECTORY_FILE : 0);
  for (size_t attempt = 0;; attempt++) {
    NTSTATUS status =
        win_open_relative(dir, name, desired | FILE_WRITE_ATTRIBUTES, options, handle, error);
    if (status == WIN_STATUS_ACCESS_DENIED) {
      status = win_open_relative(dir, name, desired, options, handle, error);
    }
    if (status != WIN_STATUS_SHARING_VIOLATION || attempt == RETRY_PAUSES) return status;
    Sleep(RETRY_PAUSES_MS[attempt]);
  }
}

// A name that is gone, or whose object is pending deletion already, is
// nothing left to remove.
static bool gone(NTSTATUS status) {
  return status == WIN_STATUS_NAME_NOT_FOUND || status == WIN_STATUS_PATH_NOT_FOUND ||
         status == WIN_STATUS_DELETE_PENDING;
}

sys_error sys_tree_open_entry(sys_file* dir, const sys_name* name, bool as_directory,
                              sys_file** file) {
  for (size_t attempt = 0;; attempt++) {
    sys_error error = sys_open_child(dir, name, as_directory,
                                     as_directory ? SYS_CHILD_CLEAR : SYS_CHILD_REMOVE, file);
    if (error.system != ERROR_SHARING_VIOLATION) return error;
    if (attempt == RETRY_PAUSES) return sys_error{SYS_BUSY, error.system};
    Sleep(RETRY_PAUSES_MS[attempt]);
  }
}

sys_error sys_tree_open_directory(sys_tree* tree, sys_file* dir, sys_text name, sys_file** file) {
  (void)tree;
  HANDLE handle = NULL;
  DWORD error = ERROR_SUCCESS;
  NTSTATUS status = open_for_removal(win_handle(dir), name, true, &handle, &error);
  if (gone(status)) return sys_error{SYS_ENOENT, error};
  if (status == WIN_STATUS_SHARING_VIOLATION) return sys_error{SYS_BUSY, error};
  if (status < 0) return win_error(error);
  *file = reinterpret_cast<sys_file*>(handle);
  return SYS_SUCCESS;
}

// Whether the reparse point behind handle is a mounted folder.
static sys_error refuse_mounted_folder(HANDLE handle) {
  FILE_ATTRIBUTE_TAG_INFO information;
  if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &information,
                                    sizeof(information))) {
    return win_last_error();
  }
  if ((information.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
      information.ReparseTag == IO_REPARSE_TAG_MOUNT_POINT && win_leads_to_volume(handle)) {
    return sys_error{SYS_MOUNT, 0};
  }
  return SYS_SUCCESS;
}

sys_error sys_tree_unlink(sys_tree* tree, sys_file* dir, sys_text name) {
  HANDLE handle = NULL;
  DWORD error_number = ERROR_SUCCESS;
  FILE_ATTRIBUTE_TAG_INFO information;
  NTSTATUS status = open_for_removal(win_handle(dir), name, false, &handle, &error_number);
  if (gone(status)) return SYS_SUCCESS;
  if (status == WIN_STATUS_SHARING_VIOLATION) return sys_error{SYS_BUSY, error_number};
  if (status < 0) return win_error(error_number);
  sys_error error = SYS_SUCCESS;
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
    bool classic = false;
    error = tree_delete(tree, handle, &classic);
  }
  CloseHandle(handle);
  return error;
}

sys_error sys_tree_remove_directory(sys_tree* tree, sys_file* dir) {
  HANDLE handle = win_handle(dir);
  // The tree's own entry may be a link of any kind, never a mounted folder.
  if (dir == tree->file) {
    sys_error refused = refuse_mounted_folder(handle);
    if (sys_failed(refused)) return refused;
  }
  for (size_t attempt = 0;; attempt++) {
    bool classic = false;
    sys_error error = tree_delete(tree, handle, &classic);
    // With the classic disposition the entries deleted last are still
    // pending while other programs hold them; with POSIX semantics they left
    // at once, and entries that came in are listed again by the caller.
    if (error.code != SYS_NOT_EMPTY || !classic) return error;
    if (attempt == RETRY_PAUSES) return sys_error{SYS_BUSY, error.system};
    Sleep(RETRY_PAUSES_MS[attempt]);
  }
}

sys_error sys_tree_confirm_removed(sys_file* dir, sys_text name, const sys_identity* was) {
  HANDLE handle = NULL;
  DWORD error = ERROR_SUCCESS;
  NTSTATUS status = win_open_relative(win_handle(dir), name, SYNCHRONIZE | FILE_READ_ATTRIBUTES,
                                      WIN_CHILD_OPTIONS, &handle, &error);
  // Pending deletion: it goes as the last other handle to it closes, and
  // nothing can open it meanwhile.
  if (gone(status)) return SYS_SUCCESS;
  if (status < 0) return win_error(error);
  BY_HANDLE_FILE_INFORMATION information;
  bool known = GetFileInformationByHandle(handle, &information) != FALSE;
  error = known ? ERROR_SUCCESS : GetLastError();
  CloseHandle(handle);
  if (!known) return win_error(error);
  uint64_t index = (static_cast<uint64_t>(information.nFileIndexHigh) << 32) |
                   information.nFileIndexLow;
  // The deletion did not take effect (a deferred one whose directory kept a
  // name never listed, say): the entry stayed.
  if (information.dwVolumeSerialNumber == was->dev && index == was->ino) {
    return sys_error{SYS_NOT_EMPTY, 0};
  }
  return SYS_SUCCESS;
}

sys_error sys_tree_end(sys_tree* tree, bool removed) {
  (void)removed;
  free(tree);
  return SYS_SUCCESS;
}
