// Writing inside a held directory: new directories, new files and temporary
// files made relative to the directory's handle, each atomically against an
// existing name and never through a link, and writes and flushes through the
// handles made so. Only those handles are writable.
#include "write.h"

#include <stdint.h>
#include <stdlib.h>

#include "../support/call_args.h"
#include "../support/errors.h"
#include "../support/resource.h"
#include "component.h"

// Every integer up to here is a distinct JavaScript number, as for reads.
constexpr uint64_t MAX_WRITE_END = 0x1FFFFFFFFFFFFFull;

// The outcome of a failed creation.
static napi_value throw_create_error(napi_env env, const char* message, sys_error error) {
  if (error.code == SYS_EXISTS) {
    throw_coded_error(env, "Native entry already exists", "EEXIST");
    return NULL;
  }
  return throw_sys_error(env, message, error);
}

// The shared steps of createDirectory and createFile: the directory, the one
// component, then the creation; the new handle, or NULL after throwing.
static napi_value create_named(napi_env env, napi_callback_info info, bool as_directory) {
  napi_value argv[2];
  sys_text name;
  sys_file* made = NULL;
  sys_error error = SYS_SUCCESS;
  if (!read_call_args(env, info, 2, argv)) return NULL;
  native_resource* dir = unwrap_resource(env, argv[0], RESOURCE_KIND_FS);
  if (dir == NULL) return NULL;
  if (!read_string_arg(env, argv[1], &name)) return NULL;
  if (!validate_component(name)) {
    release_string_arg(&name);
    throw_coded_error(env, "Invalid native path component", "EINVAL");
    return NULL;
  }
  native_resource* record = reserve_file_record(env);
  if (record == NULL) {
    release_string_arg(&name);
    return NULL;
  }
  error = as_directory ? sys_create_directory(dir->file, name, &made)
                       : sys_create_file(dir->file, name, &made);
  release_string_arg(&name);
  if (sys_failed(error)) {
    free(record);
    return throw_create_error(env, "Cannot create native entry", error);
  }
  return wrap_reserved_file(env, record, made, as_directory ? 0 : RESOURCE_WRITABLE);
}

napi_value js_createDirectory(napi_env env, napi_callback_info info) {
  return create_named(env, info, true);
}

napi_value js_createFile(napi_env env, napi_callback_info info) {
  return create_named(env, info, false);
}

napi_value js_createTemporary(napi_env env, napi_callback_info info) {
  napi_value argv[1];
  sys_file* made = NULL;
  if (!read_call_args(env, info, 1, argv)) return NULL;
  native_resource* dir = unwrap_resource(env, argv[0], RESOURCE_KIND_FS);
  if (dir == NULL) return NULL;
  native_resource* record = reserve_file_record(env);
  if (record == NULL) return NULL;
  sys_error error = sys_create_temporary(dir->file, &made);
  if (sys_failed(error)) {
    free(record);
    return throw_sys_error(env, "Cannot create native temporary", error);
  }
  return wrap_reserved_file(env, record, made, RESOURCE_WRITABLE | RESOURCE_TEMPORARY);
}

// The open record behind a handle value that this module made writable, or
// NULL after throwing: any other handle is refused before anything is done.
static native_resource* unwrap_writable(napi_env env, napi_value value) {
  native_resource* record = unwrap_resource(env, value, RESOURCE_KIND_FS);
  if (record == NULL) return NULL;
  if ((record->abilities & RESOURCE_WRITABLE) == 0) {
    throw_coded_error(env, "Native resource is not writable", "EINVAL");
    return NULL;
  }
  return record;
}

napi_value js_write(napi_env env, napi_callback_info info) {
  napi_value argv[3];
  napi_value result = NULL;
  bool is_typed_array = false;
  napi_typedarray_type type = napi_int8_array;
  size_t length = 0;
  void* data = NULL;
  uint64_t offset = 0;
  size_t done = 0;
  if (!read_call_args(env, info, 3, argv)) return NULL;
  native_resource* record = unwrap_writable(env, argv[0]);
  if (record == NULL) return NULL;
  // A Buffer is a Uint8Array; no other view is taken, so that what is written
  // is exactly the bytes the caller sees.
  if (napi_is_typedarray(env, argv[1], &is_typed_array) != napi_ok || !is_typed_array ||
      napi_get_typedarray_info(env, argv[1], &type, &length, &data, NULL, NULL) != napi_ok ||
      type != napi_uint8_array) {
    throw_coded_error(env, "Invalid native write data", "EINVAL");
    return NULL;
  }
  if (!read_integer_arg(env, argv[2], MAX_WRITE_END, "Invalid native write offset", &offset)) {
    return NULL;
  }
  if (length > MAX_WRITE_END - offset) {
    throw_coded_error(env, "Invalid native write offset", "EINVAL");
    return NULL;
  }
  // The system may take fewer bytes than asked; the rest is asked for until
  // every byte is written or a request fails. A request that takes nothing
  // and reports nothing would loop forever, so it counts as a full disk.
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  while (done < length) {
    size_t put = 0;
    sys_error error = sys_write_at(record->file, offset + done, bytes + done, length - done, &put);
    if (!sys_failed(error) && put == 0) error = sys_error{SYS_NO_SPACE, 0};
    if (sys_failed(error)) return throw_sys_error(env, "Native write failed", error);
    done += put;
  }
  napi_get_undefined(env, &result);
  return result;
}

napi_value js_sync(napi_env env, napi_callback_info info) {
  napi_value argv[1];
  napi_value result = NULL;
  if (!read_call_args(env, info, 1, argv)) return NULL;
  native_resource* record = unwrap_writable(env, argv[0]);
  if (record == NULL) return NULL;
  sys_error error = sys_sync(record->file);
  if (sys_failed(error)) return throw_sys_error(env, "Native sync failed", error);
  napi_get_undefined(env, &result);
  return result;
}
