// stat(handle): the identity object of an open handle.
#ifndef CORVANE_FS_STAT_H
#define CORVANE_FS_STAT_H

#include "../support/call.h"

extern const op_binding STAT_OP;
napi_value js_stat(napi_env env, napi_callback_info info);

#endif
