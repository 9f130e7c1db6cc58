// close(handle), for handle values of every kind.
#ifndef CORVANE_SUPPORT_CLOSE_H
#define CORVANE_SUPPORT_CLOSE_H

#include "call.h"

extern const op_binding CLOSE_OP;
napi_value js_close(napi_env env, napi_callback_info info);

#endif
