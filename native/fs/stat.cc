// The identity object that JavaScript keeps and later hands back to remove.
#include "stat.h"

#include "../support/call_args.h"
#include "../support/errors.h"
#include "../support/resource.h"

// The seven properties in their order, defined in one call: a property made
// one set at a time walks the object through a new shape for each.
static const char* const IDENTITY_KEYS[7] = {"dev", "ino", "size", "mtime", "nlink", "uid", "kind"};

// A decimal text of at most 20 digits, written from the end of the caller's
// buffer without a copy; returns where it starts.
static char* render_decimal(uint64_t value, char* end) {
  char* at = end;
  do {
    *--at = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  return at;
}

napi_value snapshot_to_object(napi_env env, const sys_identity* snapshot) {
  napi_value object = NULL;
  napi_property_descriptor properties[7];
  const uint64_t fields[6] = {snapshot->dev,   snapshot->ino,   snapshot->size,
                              snapshot->mtime, snapshot->nlink, snapshot->uid};
  const char* kind = "other";
  if (snapshot->kind == SYS_ENTRY_DIRECTORY) {
    kind = "directory";
  } else if (snapshot->kind == SYS_ENTRY_FILE) {
    kind = "file";
  }
  bool made = napi_create_object(env, &object) == napi_ok;
  for (size_t at = 0; made && at < 7; at++) {
    // Decimal strings, never numbers, so that 64-bit values survive intact.
    char text[FORMAT_U64_BYTES];
    const char* digits = at < 6 ? render_decimal(fields[at], text + sizeof(text)) : kind;
    size_t length = at < 6 ? static_cast<size_t>(text + sizeof(text) - digits) : NAPI_AUTO_LENGTH;
    properties[at] = napi_property_descriptor{IDENTITY_KEYS[at], NULL, NULL, NULL, NULL, NULL,
                                              napi_default_jsproperty, NULL};
    made = napi_create_string_latin1(env, digits, length, &properties[at].value) == napi_ok;
  }
  // An object missing a property would be a wrong identity, not a smaller one.
  if (!made || napi_define_properties(env, object, 7, properties) != napi_ok) {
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
  if (sys_failed(error)) return throw_sys_error(env, "Cannot inspect native resource", error);
  return snapshot_to_object(env, &snapshot);
}
