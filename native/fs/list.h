// list(dir): the packed listing with identities (ops/list.h).
#ifndef CORVANE_FS_LIST_H
#define CORVANE_FS_LIST_H

#include "../support/call.h"

extern const op_binding LIST_OP;
napi_value js_list(napi_env env, napi_callback_info info);

#endif
