// The conventions every exported function follows for its arguments.
#ifndef CORVANE_SUPPORT_CALL_ARGS_H
#define CORVANE_SUPPORT_CALL_ARGS_H

#include <node_api.h>
#include <stddef.h>
#include <stdint.h>

#include "../sys/sys.h"

constexpr size_t MAX_STRING_BYTES = 32768;

// The argument-count rule: fills argv with exactly count arguments, or throws
// "Invalid native arguments" and returns false when fewer or more were passed.
bool read_call_args(napi_env env, napi_callback_info info, size_t count, napi_value* argv);

// The string rule: a new NUL-terminated copy of a string's UTF-16 units, which
// the caller frees (text->units); false after it has thrown. The string is
// taken exactly or refused, never altered: at most MAX_STRING_BYTES bytes in
// generalized UTF-8 (text_units.h), no U+0000, and a text the platform can
// take as it stands ("Invalid native string" otherwise).
bool read_string_arg(napi_env env, napi_value value, sys_text* text);

// Releases what read_string_arg made; nothing for a text it did not fill.
void release_string_arg(sys_text* text);

// The integer rule: a number, cut toward zero, from 0 up to maximum (at most
// 2^53 - 1, where every integer is still a distinct number). Anything else (not
// a number, NaN, an infinity, a negative number or one above maximum) throws
// message with "EINVAL" and returns false; nothing is ever wrapped or clamped.
bool read_integer_arg(napi_env env, napi_value value, uint64_t maximum, const char* message,
                      uint64_t* result);

#endif
