#include "call_args.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "errors.h"
#include "platform.h"
#include "wide_text.h"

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

// The longest string whose units are copied into the frame, with the NUL.
constexpr size_t STACK_STRING_UNITS = 256;

char* read_string_arg(napi_env env, napi_value value) {
  size_t units = 0;
  size_t copied = 0;
  size_t bytes = 0;
  char16_t stack_units[STACK_STRING_UNITS];
  char16_t* wide = NULL;
  char* text = NULL;
  DWORD accepted = ERROR_SUCCESS;
  bool no_memory = false;
  // Each unit takes at least one byte, so a string of more units than the
  // byte limit is refused before anything is copied.
  if (napi_get_value_string_utf16(env, value, NULL, 0, &units) != napi_ok ||
      units > MAX_STRING_BYTES) {
    goto fail;
  }
  // Names are short: those fit in the frame, and only longer strings take a
  // copy on the heap.
  wide = units < STACK_STRING_UNITS
             ? stack_units
             : static_cast<char16_t*>(calloc(units + 1, sizeof(char16_t)));
  if (wide == NULL) {
    no_memory = true;
    goto fail;
  }
  // The units as they stand: Node-API's UTF-8 form would replace each unpaired
  // surrogate with U+FFFD, which would make different strings one name.
  if (napi_get_value_string_utf16(env, value, wide, units + 1, &copied) != napi_ok ||
      copied != units) {
    goto fail;
  }
  // A U+0000 would end the C text early, naming something shorter.
  for (size_t i = 0; i < units; i++) {
    if (wide[i] == 0) goto fail;
  }
  bytes = wide_units_to_text(wide, units, NULL);
  if (bytes > MAX_STRING_BYTES) goto fail;
  accepted = platform_check_text(wide, units);
  if (accepted == ERROR_NOT_ENOUGH_MEMORY) {
    no_memory = true;
    goto fail;
  }
  if (accepted != ERROR_SUCCESS) goto fail;
  text = static_cast<char*>(malloc(bytes + 1));
  if (text == NULL) {
    no_memory = true;
    goto fail;
  }
  wide_units_to_text(wide, units, text);
  text[bytes] = '\0';
  if (wide != stack_units) free(wide);
  return text;

fail:
  if (wide != stack_units) free(wide);
  if (no_memory) {
    throw_coded_error(env, "Native allocation failed", "ENOMEM");
  } else {
    throw_coded_error(env, "Invalid native string", "EINVAL");
  }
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
