// Guarded removal: one named entry of an open directory is deleted only if it
// is still the object that the caller examined. The entry is reopened relative
// to the directory with delete access, compared with the caller's identity
// object, and deleted through that very handle, so what is deleted is what was
// compared, whatever other processes rename meanwhile.
#include "remove.h"

#include <stdint.h>

#include "../support/call_args.h"
#include "../support/errors.h"
#include "../support/resource.h"
#include "identity.h"
#include "open.h"

// True when the identity object's property is, unit for unit, the decimal text
// of value. The caller's text is never parsed, so "01", "+1" or " 1" never
// match. When the property is missing or not an acceptable string,
// read_string_arg has thrown, and that error is the one JavaScript receives.
static bool identity_property_matches(napi_env env, napi_value identity, const char* property,
                                      uint64_t value) {
  napi_value text_value = NULL;
  sys_text text;
  char rendered[FORMAT_U64_BYTES];
  if (napi_get_named_property(env, identity, property, &text_value) != napi_ok) return false;
  if (!read_string_arg(env, text_value, &text)) return false;
  const char* digits = format_u64(value, rendered);
  size_t at = 0;
  while (at < text.count && digits[at] != '\0' && text.units[at] == static_cast<char16_t>(digits[at])) {
    at++;
  }
  bool same = at == text.count && digits[at] == '\0';
  release_string_arg(&text);
  return same;
}

// A directory is compared by volume and file index only; its size, time and
// link count change with its contents and say nothing about its identity.
bool identity_matches(napi_env env, napi_value identity, const sys_identity* live,
                             bool is_directory) {
  return identity_property_matches(env, identity, "dev", live->dev) &&
         identity_property_matches(env, identity, "ino", live->ino) &&
         (is_directory || (live->nlink == 1 &&
                           identity_property_matches(env, identity, "size", live->size) &&
                           identity_property_matches(env, identity, "mtime", live->mtime)));
}

bool identity_matches_as_itself(napi_env env, napi_value identity, const sys_identity* live) {
  return identity_property_matches(env, identity, "dev", live->dev) &&
         identity_property_matches(env, identity, "ino", live->ino) &&
         (live->kind != SYS_ENTRY_FILE ||
          (identity_property_matches(env, identity, "size", live->size) &&
           identity_property_matches(env, identity, "mtime", live->mtime)));
}

napi_value js_remove(napi_env env, napi_callback_info info) {
  napi_value argv[4];
  napi_value result = NULL;
  sys_text name;
  sys_file* child = NULL;
  bool is_directory = false;
  napi_valuetype identity_type = napi_undefined;
  sys_identity live;
  sys_error error = SYS_SUCCESS;
  if (!read_call_args(env, info, 4, argv)) return NULL;
  native_resource* root = unwrap_resource(env, argv[0], RESOURCE_KIND_FS);
  if (root == NULL) return NULL;
  if (!read_string_arg(env, argv[1], &name)) return NULL;

  if (napi_get_value_bool(env, argv[2], &is_directory) != napi_ok) {
    throw_coded_error(env, "Invalid entry kind", "EINVAL");
    goto done;
  }
  child = open_child_at(env, root, name,
                        is_directory ? ENTRY_EXPECT_DIRECTORY : ENTRY_EXPECT_FILE,
                        SYS_CHILD_DELETE);
  if (child == NULL) goto done;

  // Without an object there are no properties to compare, which is a
  // mismatch like any property that cannot be read.
  if (napi_typeof(env, argv[3], &identity_type) != napi_ok || identity_type != napi_object) {
    throw_coded_error(env, "Prepared native entry changed", "ESTALE");
    goto done;
  }
  if (sys_failed(take_snapshot(child, &live)) ||
      !identity_matches(env, argv[3], &live, is_directory)) {
    // Has no effect when a property has already thrown: the first error stands.
    throw_coded_error(env, "Prepared native entry changed", "ESTALE");
    goto done;
  }

  error = sys_delete(child);
  if (error.code == SYS_CHANGED) {
    // The name no longer led to the compared object when the deletion came.
    throw_coded_error(env, "Prepared native entry changed", "ESTALE");
    goto done;
  }
  if (sys_failed(error)) {
    throw_sys_error(env, "Native relative deletion failed", error);
    goto done;
  }
  napi_get_undefined(env, &result);

done:
  if (child != NULL) sys_close_file(child);
  release_string_arg(&name);
  return result;
}
