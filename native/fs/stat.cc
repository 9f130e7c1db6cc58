// The identity object that JavaScript keeps and later hands back to remove.
#include "stat.h"

#include "../support/call_args.h"
#include "../support/errors.h"
#include "../support/resource.h"

// Turns a native identity snapshot into a plain JavaScript object. js_stat checks its argument,
// takes the snapshot through the handle in the resource record, and passes it to
// snapshot_to_object, which sets each property through set_string_property. A failure at any step
// leaves a JavaScript exception pending and returns NULL, so a caller never receives a partly
// filled object.
static bool set_string_property(napi_env env, napi_value object, const char* name,
                                const char* text) {
  napi_value value = NULL;
  return napi_create_string_utf8(env, text, NAPI_AUTO_LENGTH, &value) == napi_ok &&
         napi_set_named_property(env, object, name, value) == napi_ok;
}

napi_value snapshot_to_object(napi_env env, const sys_identity* snapshot) {
  napi_value object = NULL;
  // Decimal strings, never numbers, so that 64-bit values survive intact.
  char text[FORMAT_U64_BYTES];
  // Stays "other" for whatever is neither a directory nor a regular file, such as a symbolic link.
  const char* kind = "other";
  if (snapshot->kind == SYS_ENTRY_DIRECTORY) {
    kind = "directory";
  } else if (snapshot->kind == SYS_ENTRY_FILE) {
    kind = "file";
  }
  // An object missing a property would be a wrong identity, not a smaller one.
  if (napi_create_object(env, &object) != napi_ok ||
      !set_string_property(env, object, "dev", format_u64(snapshot->dev, text)) ||
      !set_string_property(env, object, "ino", format_u64(snapshot->ino, text)) ||
      !set_string_property(env, object, "size", format_u64(snapshot->size, text)) ||
      !set_string_property(env, object, "mtime", format_u64(snapshot->mtime, text)) ||
      !set_string_property(env, object, "nlink", format_u64(snapshot->nlink, text)) ||
      !set_string_property(env, object, "uid", format_u64(snapshot->uid, text)) ||
      !set_string_property(env, object, "kind", kind)) {
    // One failed call ends the || chain, which also lets the six numbers share text: Node-API
    // copies each string before the next is formatted.
    throw_coded_error(env, "Native allocation failed", "ENOMEM");
    return NULL;
  }
  return object;
}

napi_value js_stat(napi_env env, napi_callback_info info) {
  napi_value argv[1];
  if (!read_call_args(env, info, 1, argv)) return NULL;
  native_resource* record = unwrap_resource(env, argv[0], RESOURCE_KIND_FS);
  if (record == NULL) return NULL;
  sys_identity snapshot;
  sys_error error = take_snapshot(record->file, &snapshot);
  // The snapshot is read only past this check.
  if (sys_failed(error)) return throw_sys_error(env, "Cannot inspect native resource", error);
  return snapshot_to_object(env, &snapshot);
}
