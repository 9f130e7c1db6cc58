#include "call_args.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "../ops/limits.h"
#include "../ops/text_units.h"

bool read_call_args(napi_env env, napi_callback_info info, size_t count, napi_value* argv) {
  size_t argc = count;
  // Node-API reports the number actually passed, also when it exceeds the room
  // given, so one comparison refuses both too few and too many.
  napi_status status = napi_get_cb_info(env, info, &argc, argv, NULL, NULL);
  return status == napi_ok && argc == count;
}

// The units of a string argument, checked as the string rule says; whether
// the platform can take them is left to the caller.
static outcome_id read_units(napi_env env, napi_value value, sys_text* text) {
  size_t units = 0;
  size_t copied = 0;
  char16_t* copy = NULL;
  text->units = NULL;
  text->count = 0;
  // Each unit takes at least one byte, so a string of more units than the
  // byte limit is refused before anything is copied.
  if (napi_get_value_string_utf16(env, value, NULL, 0, &units) != napi_ok ||
      units > MAX_STRING_BYTES) {
    return OUTCOME_INVALID_STRING;
  }
  copy = static_cast<char16_t*>(malloc((units + 1) * sizeof(char16_t)));
  if (copy == NULL) return OUTCOME_NO_MEMORY;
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
  text->units = copy;
  text->count = units;
  return OUTCOME_OK;

invalid:
  free(copy);
  return OUTCOME_INVALID_STRING;
}

static outcome_id outcome_of_acceptance(sys_code accepted) {
  if (accepted == SYS_ENOMEM) return OUTCOME_NO_MEMORY;
  return accepted == SYS_OK ? OUTCOME_OK : OUTCOME_INVALID_STRING;
}

outcome_id read_string_arg(napi_env env, napi_value value, sys_text* text) {
  outcome_id outcome = read_units(env, value, text);
  if (outcome != OUTCOME_OK) return outcome;
  outcome = outcome_of_acceptance(sys_text_acceptable(*text));
  if (outcome != OUTCOME_OK) release_string_arg(text);
  return outcome;
}

void release_string_arg(sys_text* text) {
  free(const_cast<char16_t*>(text->units));
  text->units = NULL;
  text->count = 0;
}

outcome_id read_name_arg(napi_env env, napi_value value, sys_name* name) {
  sys_text text;
  name->text = sys_text{NULL, 0};
  name->encoded = NULL;
  outcome_id outcome = read_units(env, value, &text);
  if (outcome != OUTCOME_OK) return outcome;
  outcome = outcome_of_acceptance(sys_name_prepare(text, name));
  if (outcome != OUTCOME_OK) {
    sys_name_release(name);
    release_string_arg(&text);
    name->text = sys_text{NULL, 0};
  }
  return outcome;
}

void release_name_arg(sys_name* name) {
  sys_name_release(name);
  release_string_arg(&name->text);
}

outcome_id read_integer_arg(napi_env env, napi_value value, uint64_t maximum,
                            outcome_id refusal, uint64_t* result) {
  // The type is tested here, before the conversion: some runtimes convert
  // values of other types to numbers rather than refusing them.
  napi_valuetype type = napi_undefined;
  double number = 0;
  if (napi_typeof(env, value, &type) != napi_ok || type != napi_number ||
      napi_get_value_double(env, value, &number) != napi_ok) {
    return refusal;
  }
  // Written so that NaN fails the first comparison; -0 and fractions above -1
  // cut to 0.
  double whole = trunc(number);
  if (!(whole >= 0) || whole > static_cast<double>(maximum)) return refusal;
  *result = static_cast<uint64_t>(whole);
  return OUTCOME_OK;
}

outcome_id read_bool_arg(napi_env env, napi_value value, outcome_id refusal, bool* result) {
  return napi_get_value_bool(env, value, result) == napi_ok ? OUTCOME_OK : refusal;
}
