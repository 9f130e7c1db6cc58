#include "call_args.h"

#include <stdlib.h>
#include <string.h>

#include "errors.h"

bool read_call_args(napi_env env, napi_callback_info info, size_t count, napi_value* argv) {
  size_t argc = count;
  // Node-API reports the number actually passed, also when it exceeds the room
  // given, so one comparison refuses both too few and too many.
  napi_status status = napi_get_cb_info(env, info, &argc, argv, NULL, NULL);
  if (status != napi_ok || argc != count) {
    throw_coded_error(env, "Invalid native arguments", "EINVAL");
    return false;
  }
  return true;
}

char* read_string_arg(napi_env env, napi_value value) {
  size_t length = 0;
  size_t copied = 0;
  napi_status status = napi_get_value_string_utf8(env, value, NULL, 0, &length);
  if (status != napi_ok || length > MAX_STRING_BYTES) {
    throw_coded_error(env, "Invalid native string", "EINVAL");
    return NULL;
  }
  char* buffer = static_cast<char*>(calloc(length + 1, 1));
  if (buffer == NULL) {
    throw_coded_error(env, "Native allocation failed", "ENOMEM");
    return NULL;
  }
  napi_get_value_string_utf8(env, value, buffer, length + 1, &copied);
  // A U+0000 inside the string shortens the C text, and a short copy means the
  // string was not what was measured; both are refused.
  if (copied == length && strlen(buffer) == length) return buffer;
  free(buffer);
  throw_coded_error(env, "Invalid native string", "EINVAL");
  return NULL;
}
