// The one way failures reach JavaScript: an Error with a fixed message and an
// own "code" property.
#ifndef CORVANE_SUPPORT_ERRORS_H
#define CORVANE_SUPPORT_ERRORS_H

#include <node_api.h>

#include "../sys/sys.h"

// The POSIX-style code of a system error: "ENOENT", "EACCES", "ENOMEM" or
// "EIO", which also stands for every outcome that has no code of its own.
const char* error_code_for(sys_code code);

void throw_coded_error(napi_env env, const char* message, const char* code);

// Throws message with the code of error, the value captured at the failing
// call; a failed allocation is reported as such, whatever the step. Returns
// NULL for the callback to hand back.
napi_value throw_sys_error(napi_env env, const char* message, sys_error error);

#endif
