// remove(dir, name, isDirectory, identity).
#ifndef CORVANE_FS_REMOVE_H
#define CORVANE_FS_REMOVE_H

#include "../support/call.h"

// The synchronous js_remove and the promise form both run this binding.
extern const op_binding REMOVE_OP;
napi_value js_remove(napi_env env, napi_callback_info info);

#endif
