// Directory listing through an open handle: the names only, as the UTF-16 units
// the file system stores, in its order, without "." and "..".
#include "entries.h"

#include <node_api.h>
#include <stdint.h>

#include "../support/call_args.h"
#include "../support/errors.h"
#include "../support/platform.h"
#include "../support/resource.h"

constexpr size_t LISTING_BUFFER_BYTES = 65536;
constexpr uint32_t MAX_DIRECTORY_ENTRIES = 100000;

// The records hold 64-bit fields, so the buffer is aligned for them.
constexpr size_t LISTING_BUFFER_ALIGNMENT = 8;
static_assert(alignof(FILE_ID_BOTH_DIR_INFO) <= LISTING_BUFFER_ALIGNMENT,
              "the listing buffer is aligned for its records");
static_assert(sizeof(WCHAR) == sizeof(char16_t), "names are handed over as UTF-16 units");

// "." and ".." are the directory itself and its parent, not entries of it.
static bool is_dot_name(const WCHAR* name, size_t units) {
  if (units == 1) return name[0] == 0x2E;
  if (units == 2) return name[0] == 0x2E && name[1] == 0x2E;
  return false;
}

napi_value js_entries(napi_env env, napi_callback_info info) {
  napi_value argv[1];
  if (!read_call_args(env, info, 1, argv)) return NULL;
  native_resource* record = unwrap_resource(env, argv[0], RESOURCE_KIND_FS);
  if (record == NULL) return NULL;

  napi_value array = NULL;
  if (napi_create_array(env, &array) != napi_ok) {
    throw_coded_error(env, "Native allocation failed", "ENOMEM");
    return NULL;
  }
  uint32_t count = 0;
  // One buffer in this frame serves every request of the call; nothing is
  // allocated on the heap, and each name goes from its record straight into a
  // JavaScript string.
  alignas(LISTING_BUFFER_ALIGNMENT) unsigned char buffer[LISTING_BUFFER_BYTES];
  // The first request restarts the enumeration, so every call lists the
  // directory from its beginning, whatever an earlier call left behind.
  BOOL listed = GetFileInformationByHandleEx(record->handle, FileIdBothDirectoryRestartInfo,
                                             buffer, LISTING_BUFFER_BYTES);
  while (listed) {
    size_t at = 0;
    for (;;) {
      const FILE_ID_BOTH_DIR_INFO* entry =
          reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer + at);
      const WCHAR* name = entry->FileName;
      size_t units = entry->FileNameLength / 2;
      if (!is_dot_name(name, units)) {
        // Tested before the name is appended, so the 100001st name fails the
        // call and a directory of exactly 100000 names is listed in full.
        if (count >= MAX_DIRECTORY_ENTRIES) {
          throw_coded_error(env, "Native directory exceeds limit", "E2BIG");
          return NULL;
        }
        // The units as they stand: a name that is not well-formed UTF-16
        // reaches JavaScript unchanged.
        napi_value text = NULL;
        if (napi_create_string_utf16(env, reinterpret_cast<const char16_t*>(name), units,
                                     &text) != napi_ok ||
            napi_set_element(env, array, count, text) != napi_ok) {
          throw_coded_error(env, "Native allocation failed", "ENOMEM");
          return NULL;
        }
        count++;
      }
      if (entry->NextEntryOffset == 0) break;
      at += entry->NextEntryOffset;
    }
    listed = GetFileInformationByHandleEx(record->handle, FileIdBothDirectoryInfo, buffer,
                                          LISTING_BUFFER_BYTES);
  }
  // The request that ended the loop set the last error; nothing has run since.
  DWORD error = GetLastError();
  if (error != ERROR_NO_MORE_FILES) return throw_os_error(env, "Native directory listing failed", error);
  return array;
}
