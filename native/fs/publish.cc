// Naming a temporary file and moving an entry, each guarded as a removal is:
// an entry that is replaced or moved is first opened as itself relative to
// its directory and compared with the caller's identity object, and the
// system's step is then confirmed against that held handle.
#include "publish.h"

#include "../support/call_args.h"
#include "../support/errors.h"
#include "../support/resource.h"
#include "component.h"
#include "remove.h"

static void throw_changed(napi_env env) {
  throw_coded_error(env, "Prepared native entry changed", "ESTALE");
}

// The outcome of a failed publication or move, when the system's step gave it.
static void throw_naming_error(napi_env env, const char* message, sys_error error) {
  switch (error.code) {
    case SYS_EXISTS:
      throw_coded_error(env, "Native entry already exists", "EEXIST");
      return;
    case SYS_CHANGED:
      throw_changed(env);
      return;
    case SYS_CROSS_DEVICE:
      throw_coded_error(env, "Native move crosses volumes", "EXDEV");
      return;
    case SYS_INTO_ITSELF:
      throw_coded_error(env, "Cannot move native directory into itself", "EINVAL");
      return;
    default:
      throw_sys_error(env, message, error);
      return;
  }
}

// Opens name of dir as itself (a link included, never what it points to) to
// be replaced or moved, and compares it with identity as remove compares;
// the open entry, or NULL after throwing. *live receives its identity.
static sys_file* open_compared(napi_env env, native_resource* dir, sys_text name,
                               napi_value identity, bool directory_allowed, sys_identity* live) {
  sys_file* entry = NULL;
  napi_valuetype identity_type = napi_undefined;
  sys_error error = sys_open_child(dir->file, name, false, SYS_CHILD_REMOVE, &entry);
  if (error.code == SYS_MOUNT) {
    throw_coded_error(env, "Native entry is a mount point", "EXDEV");
    return NULL;
  }
  if (sys_failed(error)) {
    throw_sys_error(env, "Cannot open native child", error);
    return NULL;
  }
  error = sys_identify(entry, live);
  if (sys_failed(error)) {
    sys_close_file(entry);
    throw_sys_error(env, "Cannot open native child", error);
    return NULL;
  }
  bool is_directory = live->kind == SYS_ENTRY_DIRECTORY;
  if (live->kind == SYS_ENTRY_OTHER || (is_directory && !directory_allowed)) {
    sys_close_file(entry);
    throw_coded_error(env, "Unsupported native child", "EINVAL");
    return NULL;
  }
  // Without an object there is nothing to compare, which is a mismatch; a
  // property that cannot be read has thrown already, and that error stands.
  if (napi_typeof(env, identity, &identity_type) != napi_ok || identity_type != napi_object ||
      !identity_matches(env, identity, live, is_directory)) {
    sys_close_file(entry);
    throw_changed(env);
    return NULL;
  }
  return entry;
}

napi_value js_publish(napi_env env, napi_callback_info info) {
  napi_value argv[4];
  napi_value result = NULL;
  napi_valuetype identity_type = napi_undefined;
  sys_text name = {NULL, 0};
  sys_file* target = NULL;
  sys_identity live;
  sys_error error = SYS_SUCCESS;
  if (!read_call_args(env, info, 4, argv)) return NULL;
  native_resource* file = unwrap_resource(env, argv[0], RESOURCE_KIND_FS);
  if (file == NULL) return NULL;
  native_resource* dir = unwrap_resource(env, argv[1], RESOURCE_KIND_FS);
  if (dir == NULL) return NULL;
  // Once published, a file has its name and can have no other by this call.
  if ((file->abilities & RESOURCE_TEMPORARY) == 0) {
    throw_coded_error(env, "Native resource is not an unpublished temporary", "EINVAL");
    return NULL;
  }
  if (!read_string_arg(env, argv[2], &name)) return NULL;
  if (!validate_component(name)) {
    throw_coded_error(env, "Invalid native path component", "EINVAL");
    goto done;
  }
  if (napi_typeof(env, argv[3], &identity_type) != napi_ok) identity_type = napi_undefined;
  if (identity_type == napi_null) {
    error = sys_publish_new(file->file, dir->file, name);
  } else {
    target = open_compared(env, dir, name, argv[3], false, &live);
    if (target == NULL) goto done;
    error = sys_publish_over(file->file, dir->file, name, target);
  }
  if (sys_failed(error)) {
    throw_naming_error(env, "Native publish failed", error);
    goto done;
  }
  file->abilities &= ~RESOURCE_TEMPORARY;
  napi_get_undefined(env, &result);

done:
  if (target != NULL) sys_close_file(target);
  release_string_arg(&name);
  return result;
}

napi_value js_rename(napi_env env, napi_callback_info info) {
  napi_value argv[5];
  napi_value result = NULL;
  sys_text name = {NULL, 0};
  sys_text to_name = {NULL, 0};
  sys_file* entry = NULL;
  native_resource* to_dir = NULL;
  sys_identity live;
  sys_error error = SYS_SUCCESS;
  if (!read_call_args(env, info, 5, argv)) return NULL;
  native_resource* dir = unwrap_resource(env, argv[0], RESOURCE_KIND_FS);
  if (dir == NULL) return NULL;
  if (!read_string_arg(env, argv[1], &name)) return NULL;
  to_dir = unwrap_resource(env, argv[2], RESOURCE_KIND_FS);
  if (to_dir == NULL) goto done;
  if (!read_string_arg(env, argv[3], &to_name)) goto done;
  if (!validate_component(name) || !validate_component(to_name)) {
    throw_coded_error(env, "Invalid native path component", "EINVAL");
    goto done;
  }
  entry = open_compared(env, dir, name, argv[4], true, &live);
  if (entry == NULL) goto done;
  error = sys_rename(entry, to_dir->file, to_name);
  if (sys_failed(error)) {
    throw_naming_error(env, "Native rename failed", error);
    goto done;
  }
  napi_get_undefined(env, &result);

done:
  if (entry != NULL) sys_close_file(entry);
  release_string_arg(&to_name);
  release_string_arg(&name);
  return result;
}
