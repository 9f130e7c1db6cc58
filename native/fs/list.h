// The listing with identities, in the packed form the package's JavaScript
// turns into entry objects.
#ifndef CORVANE_FS_LIST_H
#define CORVANE_FS_LIST_H

#include <node_api.h>

// The bits of a packed entry's flag byte, beside its kind (the low three).
constexpr unsigned LIST_FLAG_MOUNT = 8;
constexpr unsigned LIST_FLAG_NLINK = 16;

napi_value js_list(napi_env env, napi_callback_info info);

// listBatch(dir, fromStart): one batch of the same packed listing, from the
// beginning or from where the handle's previous batch ended, of any size in
// all; the package's walk lists through it.
napi_value js_listBatch(napi_env env, napi_callback_info info);

#endif
