#include "call_args.h"

#include <math.h>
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

bool read_integer_arg(napi_env env, napi_value value, uint64_t maximum, const char* message,
                      uint64_t* result) {
  // The type is tested here, before the conversion: some runtimes convert
  // values of other types to numbers rather than refusing them.
  napi_valuetype type = napi_undefined;
  double number = 0;
  if (napi_typeof(env, value, &type) != napi_ok || type != napi_number ||
      napi_get_value_double(env, value, &number) != napi_ok) {
    throw_coded_error(env, message, "EINVAL");
    return false;
  }
  // Written so that NaN fails the first comparison; -0 and fractions above -1
  // cut to 0.
  double whole = trunc(number);
  if (!(whole >= 0) || whole > static_cast<double>(maximum)) {
    throw_coded_error(env, message, "EINVAL");
    return false;
  }
  *result = static_cast<uint64_t>(whole);
  return true;
}
