// The one way failures reach JavaScript: an Error with a fixed message and an
// own "code" property.
#ifndef CORVANE_SUPPORT_ERRORS_H
#define CORVANE_SUPPORT_ERRORS_H

#include <node_api.h>

#include "platform.h"

// The POSIX-style code for a Windows error value: "ENOENT", "EACCES" or "EIO".
const char* error_code_for(DWORD error);

void throw_coded_error(napi_env env, const char* message, const char* code);

// Reads the thread's last error before anything else, throws message with the
// code that error maps to, and returns NULL for the callback to hand back.
napi_value throw_last_error(napi_env env, const char* message);

#endif
