// Listing a directory handle with GetFileInformationByHandleEx: one buffer in
// the frame serves every request of the listing, and each name goes from its
// record straight to the visitor.
#include "win.h"

constexpr size_t LISTING_BUFFER_BYTES = 65536;

// The records hold 64-bit fields, so the buffer is aligned for them.
constexpr size_t LISTING_BUFFER_ALIGNMENT = 8;
static_assert(alignof(FILE_ID_BOTH_DIR_INFO) <= LISTING_BUFFER_ALIGNMENT,
              "the listing buffer is aligned for its records");

sys_error sys_list_names(sys_file* dir, sys_name_visitor visit, void* context) {
  HANDLE handle = win_handle(dir);
  alignas(LISTING_BUFFER_ALIGNMENT) unsigned char buffer[LISTING_BUFFER_BYTES];
  // The first request restarts the enumeration, so every listing starts from
  // the beginning, whatever an earlier one left behind.
  BOOL listed = GetFileInformationByHandleEx(handle, FileIdBothDirectoryRestartInfo, buffer,
                                             LISTING_BUFFER_BYTES);
  while (listed) {
    size_t at = 0;
    for (;;) {
      const FILE_ID_BOTH_DIR_INFO* entry =
          reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer + at);
      sys_text name = {reinterpret_cast<const char16_t*>(entry->FileName),
                       entry->FileNameLength / 2};
      if (!visit(context, name)) return SYS_SUCCESS;
      if (entry->NextEntryOffset == 0) break;
      at += entry->NextEntryOffset;
    }
    listed = GetFileInformationByHandleEx(handle, FileIdBothDirectoryInfo, buffer,
                                          LISTING_BUFFER_BYTES);
  }
  // The request that ended the loop set the last error; nothing has run since.
  DWORD error = GetLastError();
  if (error == ERROR_NO_MORE_FILES) return SYS_SUCCESS;
  return win_error(error);
}
