// The one way failures reach JavaScript: an Error with a fixed message and an
// own "code" property.
#ifndef CORVANE_SUPPORT_ERRORS_H
#define CORVANE_SUPPORT_ERRORS_H

#include <node_api.h>

#include "platform.h"

// The POSIX-style code for a Windows error value: "ENOENT", "EACCES" or "EIO".
const char* error_code_for(DWORD error);

void throw_coded_error(napi_env env, const char* message, const char* code);

// Throws message with the code that error maps to, and returns NULL for the
// callback to hand back. The error is the value captured right at the failing
// call, so that releases made since cannot have changed it.
napi_value throw_os_error(napi_env env, const char* message, DWORD error);

// throw_os_error with the thread's last error, for a throw that directly follows
// the failing call with nothing in between.
napi_value throw_last_error(napi_env env, const char* message);

#endif
