// Opening roots by path and children by one component relative to an open
// directory handle, never following or accepting a link.
#include "open.h"

#include "../support/call_args.h"
#include "../support/errors.h"
#include "component.h"
#include "identity.h"

static bool expectation_accepts(entry_expectation expectation, const sys_identity* snapshot) {
  if (expectation == ENTRY_EXPECT_DIRECTORY) return snapshot->kind == SYS_ENTRY_DIRECTORY;
  if (expectation == ENTRY_EXPECT_FILE) return snapshot->kind == SYS_ENTRY_FILE;
  return snapshot->kind == SYS_ENTRY_DIRECTORY || snapshot->kind == SYS_ENTRY_FILE;
}

// Opens path as a root directory, or returns NULL after throwing; nothing is
// left open then.
static sys_file* open_root(napi_env env, sys_text path) {
  sys_file* file = NULL;
  sys_identity snapshot;
  sys_error error = sys_open_root(path, &file);
  if (sys_failed(error)) {
    throw_sys_error(env, "Cannot open native directory", error);
    return NULL;
  }
  // The final component was opened as itself, so a link there is seen here.
  if (sys_failed(take_snapshot(file, &snapshot)) || snapshot.kind != SYS_ENTRY_DIRECTORY) {
    sys_close_file(file);
    throw_coded_error(env, "Unsafe native directory", "EINVAL");
    return NULL;
  }
  return file;
}

napi_value js_openRoot(napi_env env, napi_callback_info info) {
  napi_value argv[1];
  sys_text path;
  if (!read_call_args(env, info, 1, argv)) return NULL;
  if (!read_string_arg(env, argv[0], &path)) return NULL;
  sys_file* file = open_root(env, path);
  release_string_arg(&path);
  if (file == NULL) return NULL;
  return wrap_file(env, file);
}

sys_file* open_child_at(napi_env env, native_resource* root, sys_text name,
                        entry_expectation expectation, sys_child_access access) {
  sys_file* file = NULL;
  sys_identity snapshot;
  sys_error error = SYS_SUCCESS;
  if (!validate_component(name)) {
    throw_coded_error(env, "Invalid native path component", "EINVAL");
    return NULL;
  }
  error = sys_open_child(root->file, name, expectation == ENTRY_EXPECT_DIRECTORY, access, &file);
  // The root of another mount is refused as a link is.
  if (error.code == SYS_MOUNT) {
    throw_coded_error(env, "Unsupported native child", "EINVAL");
    return NULL;
  }
  // A second name of an entry (a Windows short name) would let a caller's
  // own rules about names be passed by: it is no component of that entry.
  if (error.code == SYS_ALIAS) {
    throw_coded_error(env, "Invalid native path component", "EINVAL");
    return NULL;
  }
  if (sys_failed(error)) {
    throw_sys_error(env, "Cannot open native child", error);
    return NULL;
  }
  // A look at the opened object that fails says nothing of its kind: the
  // open did not complete, with that look's error.
  error = sys_identify(file, &snapshot);
  if (sys_failed(error)) {
    sys_close_file(file);
    throw_sys_error(env, "Cannot open native child", error);
    return NULL;
  }
  if (!expectation_accepts(expectation, &snapshot)) {
    sys_close_file(file);
    throw_coded_error(env, "Unsupported native child", "EINVAL");
    return NULL;
  }
  return file;
}

napi_value js_openChild(napi_env env, napi_callback_info info) {
  napi_value argv[3];
  sys_text name;
  bool is_directory = false;
  sys_file* child = NULL;
  if (!read_call_args(env, info, 3, argv)) return NULL;
  native_resource* root = unwrap_resource(env, argv[0], RESOURCE_KIND_FS);
  if (root == NULL) return NULL;
  if (!read_string_arg(env, argv[1], &name)) return NULL;
  if (napi_get_value_bool(env, argv[2], &is_directory) != napi_ok) {
    throw_coded_error(env, "Invalid entry kind", "EINVAL");
  } else {
    child = open_child_at(env, root, name,
                          is_directory ? ENTRY_EXPECT_DIRECTORY : ENTRY_EXPECT_FILE,
                          SYS_CHILD_READ);
  }
  release_string_arg(&name);
  if (child == NULL) return NULL;
  return wrap_file(env, child);
}

napi_value js_openEntry(napi_env env, napi_callback_info info) {
  napi_value argv[2];
  sys_text name;
  if (!read_call_args(env, info, 2, argv)) return NULL;
  native_resource* root = unwrap_resource(env, argv[0], RESOURCE_KIND_FS);
  if (root == NULL) return NULL;
  if (!read_string_arg(env, argv[1], &name)) return NULL;
  sys_file* child = open_child_at(env, root, name, ENTRY_EXPECT_ANY, SYS_CHILD_READ);
  release_string_arg(&name);
  if (child == NULL) return NULL;
  return wrap_file(env, child);
}
