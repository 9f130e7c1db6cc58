// Guarded removal: one named entry of an open directory is deleted only if it
// is still the object that the caller examined. The entry is reopened relative
// to the directory with delete access, compared with the caller's identity
// object, and deleted through that very handle, so what is deleted is what was
// compared, whatever other processes rename meanwhile.
#include "remove.h"

#include <node_api.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "../support/call_args.h"
#include "../support/errors.h"
#include "../support/platform.h"
#include "../support/resource.h"
#include "identity.h"
#include "open.h"

// True when the identity object's property is, byte for byte, the decimal text
// of value. The caller's text is never parsed, so "01", "+1" or " 1" never
// match. When the property is missing or not an acceptable string,
// read_string_arg has thrown, and that error is the one JavaScript receives.
static bool identity_property_matches(napi_env env, napi_value identity, const char* property,
                                      uint64_t value) {
  napi_value text_value = NULL;
  if (napi_get_named_property(env, identity, property, &text_value) != napi_ok) return false;
  char* text = read_string_arg(env, text_value);
  if (text == NULL) return false;
  char rendered[FORMAT_U64_BYTES];
  bool same = strcmp(text, format_u64(value, rendered)) == 0;
  free(text);
  return same;
}

napi_value js_remove(napi_env env, napi_callback_info info) {
  napi_value argv[4];
  if (!read_call_args(env, info, 4, argv)) return NULL;
  native_resource* root = unwrap_resource(env, argv[0], RESOURCE_KIND_FS);
  if (root == NULL) return NULL;
  char* name = read_string_arg(env, argv[1]);
  if (name == NULL) return NULL;

  napi_value result = NULL;
  HANDLE child = NULL;
  bool is_directory = false;
  file_snapshot live;
  FILE_DISPOSITION_INFO_EX disposition;
  if (napi_get_value_bool(env, argv[2], &is_directory) != napi_ok) {
    throw_coded_error(env, "Invalid entry kind", "EINVAL");
    goto done;
  }
  child = open_child_at(env, root, name,
                        is_directory ? ENTRY_EXPECT_DIRECTORY : ENTRY_EXPECT_FILE, 1);
  if (child == NULL) goto done;

  // A directory is compared by volume and file index only; its size, time and
  // link count change with its contents and say nothing about its identity.
  if (!take_snapshot(child, &live) ||
      !identity_property_matches(env, argv[3], "dev", live.dev) ||
      !identity_property_matches(env, argv[3], "ino", live.ino) ||
      (!is_directory && (live.nlink != 1 ||
                         !identity_property_matches(env, argv[3], "size", live.size) ||
                         !identity_property_matches(env, argv[3], "mtime", live.mtime)))) {
    // Has no effect when a property has already thrown: the first error stands.
    throw_coded_error(env, "Prepared native entry changed", "ESTALE");
    goto done;
  }

  // With POSIX semantics the name leaves the directory when this handle
  // closes, even while other handles keep the file open.
  disposition.Flags = FILE_DISPOSITION_FLAG_DELETE | FILE_DISPOSITION_FLAG_POSIX_SEMANTICS;
  if (!SetFileInformationByHandle(child, FileDispositionInfoEx, &disposition,
                                  sizeof(disposition))) {
    // Thrown before the close, which must not be what the code is derived from.
    throw_last_error(env, "Native relative deletion failed");
    goto done;
  }
  napi_get_undefined(env, &result);

done:
  // Closing the child completes a deletion that was asked for.
  if (child != NULL) CloseHandle(child);
  free(name);
  return result;
}
