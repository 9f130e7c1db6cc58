// The listing with identities: the records of FileIdBothDirectoryInformation
// carry each entry's file ID, size, last-write time and attributes, so no entry
// is opened; the volume serial comes from one query of the directory itself.
#include "win.h"

constexpr size_t ENTRIES_BUFFER_BYTES = 65536;

// The requests of one batched listing at most: some thousands of entries.
constexpr int REQUESTS_PER_BATCH = 2;

static_assert(alignof(FILE_ID_BOTH_DIR_INFO) <= 8, "the listing buffer is aligned for its records");

static bool is_dot_name(sys_text name) {
  if (name.count == 1) return name.units[0] == u'.';
  if (name.count == 2) return name.units[0] == u'.' && name.units[1] == u'.';
  return false;
}

static uint64_t large(LARGE_INTEGER value) { return static_cast<uint64_t>(value.QuadPart); }

// Every reparse point is a link, whatever its tag, as sys_identify says; the
// listing cannot tell a device from a file, and a directory holds none.
static sys_entry_kind kind_of(DWORD attributes) {
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return SYS_ENTRY_LINK;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return SYS_ENTRY_DIRECTORY;
  return SYS_ENTRY_FILE;
}

// Hands each record of one request's buffer to visit; false once it stopped.
static bool visit_records(const unsigned char* buffer, DWORD serial, sys_entry_visitor visit,
                          void* context) {
  size_t at = 0;
  for (;;) {
    const FILE_ID_BOTH_DIR_INFO* record = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer + at);
    sys_dir_entry entry;
    entry.name = sys_text{reinterpret_cast<const char16_t*>(record->FileName),
                          record->FileNameLength / 2};
    if (!is_dot_name(entry.name)) {
      entry.identity.dev = serial;
      entry.identity.ino = large(record->FileId);
      entry.identity.size = large(record->EndOfFile);
      entry.identity.mtime = win_ticks_to_unix_nanoseconds(large(record->LastWriteTime));
      // The record has no link count and Windows no numeric owner.
      entry.identity.nlink = 0;
      entry.identity.uid = 0;
      entry.identity.kind = kind_of(record->FileAttributes);
      entry.known = 0;
      // A mounted folder is a reparse point, a link, and never entered.
      entry.mount_root = false;
      if (!visit(context, &entry)) return false;
    }
    if (record->NextEntryOffset == 0) return true;
    at += record->NextEntryOffset;
  }
}

// The listed directory's own volume serial and file index.
static bool learn_self(HANDLE handle, sys_identity* self) {
  BY_HANDLE_FILE_INFORMATION volume;
  if (!GetFileInformationByHandle(handle, &volume)) return false;
  self->dev = volume.dwVolumeSerialNumber;
  self->ino = (static_cast<uint64_t>(volume.nFileIndexHigh) << 32) | volume.nFileIndexLow;
  return true;
}

sys_error sys_list_entries(sys_file* dir, sys_identity* self, sys_entry_visitor visit,
                           void* context) {
  HANDLE handle = win_handle(dir);
  if (!learn_self(handle, self)) return win_last_error();
  DWORD serial = static_cast<DWORD>(self->dev);
  alignas(8) unsigned char buffer[ENTRIES_BUFFER_BYTES];
  // The first request restarts the enumeration, as the listing of names does.
  BOOL listed = GetFileInformationByHandleEx(handle, FileIdBothDirectoryRestartInfo, buffer,
                                             ENTRIES_BUFFER_BYTES);
  while (listed) {
    if (!visit_records(buffer, serial, visit, context)) return SYS_SUCCESS;
    listed = GetFileInformationByHandleEx(handle, FileIdBothDirectoryInfo, buffer,
                                          ENTRIES_BUFFER_BYTES);
  }
  DWORD error = GetLastError();
  if (error == ERROR_NO_MORE_FILES) return SYS_SUCCESS;
  return win_error(error);
}

sys_error sys_list_entries_batch(sys_file* dir, bool from_start, bool kinds_only,
                                 sys_identity* self, sys_entry_visitor visit, void* context,
                                 bool* more) {
  // The records carry every value anyway.
  (void)kinds_only;
  HANDLE handle = win_handle(dir);
  *more = false;
  // Every batch gives its entries the directory's volume serial, which a
  // resumed enumeration does not carry.
  if (!learn_self(handle, self)) return win_last_error();
  alignas(8) unsigned char buffer[ENTRIES_BUFFER_BYTES];
  // The enumeration position is the handle's: a batch that does not restart
  // goes on where the previous request of this handle ended. Requests go on
  // until the end or a bounded number of them, so a directory that fits
  // takes the requests of a whole listing, the one that finds the end
  // included.
  for (int request = 0; request < REQUESTS_PER_BATCH; request++) {
    bool restart = from_start && request == 0;
    if (!GetFileInformationByHandleEx(handle,
                                      restart ? FileIdBothDirectoryRestartInfo
                                              : FileIdBothDirectoryInfo,
                                      buffer, ENTRIES_BUFFER_BYTES)) {
      DWORD error = GetLastError();
      if (error == ERROR_NO_MORE_FILES) return SYS_SUCCESS;
      return win_error(error);
    }
    if (!visit_records(buffer, static_cast<DWORD>(self->dev), visit, context)) return SYS_SUCCESS;
  }
  *more = true;
  return SYS_SUCCESS;
}
