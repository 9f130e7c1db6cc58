#include "resource.h"

#include <stdlib.h>

#include "call_args.h"
#include "errors.h"

napi_value wrap_resource(napi_env env, native_resource* record) {
  napi_value value = NULL;
  record->tag = RESOURCE_TAG;
  if (napi_create_external(env, record, finalize_resource, NULL, &value) == napi_ok) return value;
  close_resource_handle(record);
  free(record);
  throw_coded_error(env, "Cannot retain native resource", "ENOMEM");
  return NULL;
}

napi_value wrap_handle(napi_env env, int32_t kind, HANDLE handle) {
  native_resource* record = static_cast<native_resource*>(calloc(1, sizeof(native_resource)));
  if (record == NULL) {
    CloseHandle(handle);
    throw_coded_error(env, "Native allocation failed", "ENOMEM");
    return NULL;
  }
  record->kind = kind;
  record->handle = handle;
  return wrap_resource(env, record);
}

native_resource* unwrap_resource(napi_env env, napi_value value, int32_t expected_kind) {
  void* data = NULL;
  napi_status status = napi_get_value_external(env, value, &data);
  native_resource* record = static_cast<native_resource*>(data);
  if (status == napi_ok && record != NULL && record->tag == RESOURCE_TAG &&
      record->kind == expected_kind && record->closed == 0) {
    return record;
  }
  throw_coded_error(env, "Native resource is unavailable", "EINVAL");
  return NULL;
}

void close_resource_handle(native_resource* record) {
  if (record == NULL || record->closed != 0) return;
  // Marked first: the record counts as closed whatever CloseHandle says.
  record->closed = 1;
  CloseHandle(record->handle);
}

void finalize_resource(napi_env env, void* data, void* hint) {
  (void)env;
  (void)hint;
  native_resource* record = static_cast<native_resource*>(data);
  close_resource_handle(record);
  free(record);
}

napi_value js_close(napi_env env, napi_callback_info info) {
  napi_value argv[1];
  if (!read_call_args(env, info, 1, argv)) return NULL;
  void* data = NULL;
  napi_status status = napi_get_value_external(env, argv[0], &data);
  native_resource* record = static_cast<native_resource*>(data);
  if (status != napi_ok || record == NULL || record->tag != RESOURCE_TAG) {
    throw_coded_error(env, "Invalid native resource", "EINVAL");
    return NULL;
  }
  close_resource_handle(record);
  napi_value result = NULL;
  napi_get_undefined(env, &result);
  return result;
}
