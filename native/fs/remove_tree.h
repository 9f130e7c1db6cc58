// removeTree(dir, name, identity), and its promise form with a fourth
// argument: undefined, or the control the package makes for the removal.
#ifndef CORVANE_FS_REMOVE_TREE_H
#define CORVANE_FS_REMOVE_TREE_H

#include "../support/call.h"

extern const op_binding REMOVE_TREE_OP;
extern const op_binding REMOVE_TREE_QUEUED_OP;
napi_value js_removeTree(napi_env env, napi_callback_info info);

// The package's side of a removal in flight: a new control, a request that
// the removal stop, and the count of entries it removed so far.
napi_value js_removalControl(napi_env env, napi_callback_info info);
napi_value js_stopRemoval(napi_env env, napi_callback_info info);
napi_value js_removedCount(napi_env env, napi_callback_info info);

#endif
