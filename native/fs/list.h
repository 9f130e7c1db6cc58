// list(dir): the packed listing with identities (ops/list.h).
#ifndef CORVANE_FS_LIST_H
#define CORVANE_FS_LIST_H

#include "../support/call.h"

extern const op_binding LIST_OP;
napi_value js_list(napi_env env, napi_callback_info info);

// listBatch(dir, fromStart): one batch of the same packed listing, from the
// beginning or from where the handle's previous batch ended, of any size in
// all; the package's walk lists through it.
extern const op_binding LIST_BATCH_OP;
napi_value js_listBatch(napi_env env, napi_callback_info info);

#endif
