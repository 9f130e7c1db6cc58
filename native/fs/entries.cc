// Directory listing through an open handle: the names only, as the system
// gives them, in its order, without "." and "..".
#include "entries.h"

#include <stdint.h>

#include "../support/call_args.h"
#include "../support/errors.h"
#include "../support/resource.h"

constexpr uint32_t MAX_DIRECTORY_ENTRIES = 100000;

// What a listing has gathered, and why it stopped early if it did.
struct listing_state {
  napi_env env;
  napi_value array;
  uint32_t count;
  const char* message;
  const char* code;
};

// "." and ".." are the directory itself and its parent, not entries of it.
static bool is_dot_name(sys_text name) {
  if (name.count == 1) return name.units[0] == u'.';
  if (name.count == 2) return name.units[0] == u'.' && name.units[1] == u'.';
  return false;
}

static bool append_name(void* context, sys_text name) {
  listing_state* state = static_cast<listing_state*>(context);
  if (is_dot_name(name)) return true;
  // Tested before the name is appended, so the 100001st name fails the call
  // and a directory of exactly 100000 names is listed in full.
  if (state->count >= MAX_DIRECTORY_ENTRIES) {
    state->message = "Native directory exceeds limit";
    state->code = "E2BIG";
    return false;
  }
  // The units as they stand: a name that is not well-formed UTF-16 reaches
  // JavaScript unchanged.
  napi_value text = NULL;
  if (napi_create_string_utf16(state->env, name.units, name.count, &text) != napi_ok ||
      napi_set_element(state->env, state->array, state->count, text) != napi_ok) {
    state->message = "Native allocation failed";
    state->code = "ENOMEM";
    return false;
  }
  state->count++;
  return true;
}

napi_value js_entries(napi_env env, napi_callback_info info) {
  napi_value argv[1];
  listing_state state = {env, NULL, 0, NULL, NULL};
  if (!read_call_args(env, info, 1, argv)) return NULL;
  native_resource* record = unwrap_resource(env, argv[0], RESOURCE_KIND_FS);
  if (record == NULL) return NULL;

  if (napi_create_array(env, &state.array) != napi_ok) {
    throw_coded_error(env, "Native allocation failed", "ENOMEM");
    return NULL;
  }
  sys_error error = sys_list_names(record->file, append_name, &state);
  if (state.message != NULL) {
    throw_coded_error(env, state.message, state.code);
    return NULL;
  }
  if (sys_failed(error)) return throw_sys_error(env, "Native directory listing failed", error);
  return state.array;
}
