// list(dir): the packed listing with identities (ops/list.h).
#ifndef CORVANE_FS_LIST_H
#define CORVANE_FS_LIST_H

#include "../ops/list.h"
#include "../support/call.h"

extern const op_binding LIST_OP;
napi_value js_list(napi_env env, napi_callback_info info);

// listBatch(dir, fromStart): one batch of the same packed listing, from the
// beginning or from where the handle's previous batch ended, of any size in
// all; the package's walk lists through it.
extern const op_binding LIST_BATCH_OP;
napi_value js_listBatch(napi_env env, napi_callback_info info);

// The packed listing of result as a JavaScript array, or NULL when it cannot
// be made; also for the walk's openings (enter.cc).
napi_value pack_listing(napi_env env, const list_result* result);

#endif
