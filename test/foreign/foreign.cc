// A test-only add-on that hands out externals of its own, as another module
// loaded into the same process would: one over a small heap block and one over
// an address where nothing is mapped. corvane must refuse both without reading
// what they point to. It also reports how the running runtime handles type tags
// on externals, which decides whether corvane can tell its own handles apart.
#include <node_api.h>
#include <stdint.h>
#include <stdlib.h>

#include "../../native/module/module_export.h"

// Smaller than any record of corvane, so that reading one overruns it.
constexpr size_t SMALL_BLOCK_BYTES = 1;
// The first page is never mapped in a user process on either platform.
static void* const UNMAPPED_ADDRESS = reinterpret_cast<void*>(static_cast<uintptr_t>(0x10));

static const napi_type_tag PROBE_TAG = {0x6a1f1cc2a3d94d11u, 0x8e0f5a1b7c3d2e90u};
static const napi_type_tag OTHER_TAG = {0x6a1f1cc2a3d94d11u, 0x8e0f5a1b7c3d2e91u};

static void free_block(napi_env env, void* data, void* hint) {
  (void)env;
  (void)hint;
  free(data);
}

static napi_value small_external(napi_env env, napi_callback_info info) {
  (void)info;
  void* block = calloc(1, SMALL_BLOCK_BYTES);
  napi_value value = NULL;
  if (block == NULL || napi_create_external(env, block, free_block, NULL, &value) != napi_ok) {
    free(block);
    return NULL;
  }
  return value;
}

static napi_value invalid_external(napi_env env, napi_callback_info info) {
  (void)info;
  napi_value value = NULL;
  napi_create_external(env, UNMAPPED_ADDRESS, NULL, NULL, &value);
  return value;
}

static void set_number(napi_env env, napi_value object, const char* name, uint32_t number) {
  napi_value value = NULL;
  napi_create_uint32(env, number, &value);
  napi_set_named_property(env, object, name, value);
}

static void set_flag(napi_env env, napi_value object, const char* name, bool flag) {
  napi_value value = NULL;
  napi_get_boolean(env, flag, &value);
  napi_set_named_property(env, object, name, value);
}

// { version } on a runtime without type tags; otherwise also the status of
// tagging a new external, and of checking it against its own tag and another.
static napi_value tag_probe(napi_env env, napi_callback_info info) {
  (void)info;
  napi_value result = NULL;
  napi_create_object(env, &result);
  uint32_t version = 0;
  napi_get_version(env, &version);
  set_number(env, result, "version", version);
  if (version < 8) return result;
  napi_value external = NULL;
  napi_create_external(env, NULL, NULL, NULL, &external);
  set_number(env, result, "tagStatus", napi_type_tag_object(env, external, &PROBE_TAG));
  bool matches = false;
  set_number(env, result, "checkStatus",
             napi_check_object_type_tag(env, external, &PROBE_TAG, &matches));
  set_flag(env, result, "matches", matches);
  bool other = true;
  set_number(env, result, "otherStatus",
             napi_check_object_type_tag(env, external, &OTHER_TAG, &other));
  set_flag(env, result, "otherMatches", other);
  return result;
}

static void export_function(napi_env env, napi_value exports, const char* name,
                            napi_callback callback) {
  napi_value function = NULL;
  napi_create_function(env, name, NAPI_AUTO_LENGTH, callback, NULL, &function);
  napi_set_named_property(env, exports, name, function);
}

CORVANE_MODULE_EXPORT napi_value napi_register_module_v1(napi_env env, napi_value exports) {
  export_function(env, exports, "smallExternal", small_external);
  export_function(env, exports, "invalidExternal", invalid_external);
  export_function(env, exports, "tagProbe", tag_probe);
  return exports;
}
