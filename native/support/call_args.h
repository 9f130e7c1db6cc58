// The decoding of arguments on the JavaScript thread into plain values: each
// reader gives OUTCOME_OK or the outcome that refuses the argument, and
// throws nothing.
#ifndef CORVANE_SUPPORT_CALL_ARGS_H
#define CORVANE_SUPPORT_CALL_ARGS_H

#include <node_api.h>
#include <stddef.h>
#include <stdint.h>

#include "../ops/outcome.h"
#include "../sys/sys.h"

// The argument-count rule: fills argv with exactly count arguments, or false
// when fewer or more were passed ("Invalid native arguments").
bool read_call_args(napi_env env, napi_callback_info info, size_t count, napi_value* argv);

// The string rule: a new NUL-terminated copy of a string's UTF-16 units, which
// the caller releases with release_string_arg. The string is taken exactly or
// refused, never altered: at most MAX_STRING_BYTES bytes in generalized UTF-8
// (ops/text_units.h), no U+0000, and a text the platform can take as it
// stands (OUTCOME_INVALID_STRING otherwise).
outcome_id read_string_arg(napi_env env, napi_value value, sys_text* text);
void release_string_arg(sys_text* text);

// A string that goes to the system as a name or path: read by the string rule
// and converted to the system's form once, here. release_name_arg frees both.
outcome_id read_name_arg(napi_env env, napi_value value, sys_name* name);
void release_name_arg(sys_name* name);

// The integer rule: a number, cut toward zero, from 0 up to maximum (at most
// 2^53 - 1, where every integer is still a distinct number). Anything else (not
// a number, NaN, an infinity, a negative number or one above maximum) is
// refused with refusal; nothing is ever wrapped or clamped.
outcome_id read_integer_arg(napi_env env, napi_value value, uint64_t maximum,
                            outcome_id refusal, uint64_t* result);

// A boolean, or refusal for any other value.
outcome_id read_bool_arg(napi_env env, napi_value value, outcome_id refusal, bool* result);

#endif
