#include "call_args.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "errors.h"
#include "text_units.h"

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

bool read_string_arg(napi_env env, napi_value value, sys_text* text) {
  size_t units = 0;
  size_t copied = 0;
  char16_t* copy = NULL;
  sys_code accepted = SYS_OK;
  text->units = NULL;
  text->count = 0;
  // Each unit takes at least one byte, so a string of more units than the
  // byte limit is refused before anything is copied.
  if (napi_get_value_string_utf16(env, value, NULL, 0, &units) != napi_ok ||
      units > MAX_STRING_BYTES) {
    goto invalid;
  }
  copy = static_cast<char16_t*>(malloc((units + 1) * sizeof(char16_t)));
  if (copy == NULL) {
    throw_coded_error(env, "Native allocation failed", "ENOMEM");
    return false;
  }
  // The units as they stand: Node-API's UTF-8 form would replace each unpaired
  // surrogate with U+FFFD, which would make different strings one name.
  if (napi_get_value_string_utf16(env, value, copy, units + 1, &copied) != napi_ok ||
      copied != units) {
    goto invalid;
  }
  // A U+0000 would end the text early on the way to the system, naming
  // something shorter.
  for (size_t i = 0; i < units; i++) {
    if (copy[i] == 0) goto invalid;
  }
  if (generalized_utf8_length(copy, units) > MAX_STRING_BYTES) goto invalid;
  accepted = sys_text_acceptable(sys_text{copy, units});
  if (accepted == SYS_ENOMEM) {
    free(copy);
    throw_coded_error(env, "Native allocation failed", "ENOMEM");
    return false;
  }
  if (accepted != SYS_OK) goto invalid;
  text->units = copy;
  text->count = units;
  return true;

invalid:
  free(copy);
  throw_coded_error(env, "Invalid native string", "EINVAL");
  return false;
}

void release_string_arg(sys_text* text) {
  free(const_cast<char16_t*>(text->units));
  text->units = NULL;
  text->count = 0;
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
