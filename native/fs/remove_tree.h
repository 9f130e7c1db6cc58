// removeTree(dir, name, identity).
#ifndef CORVANE_FS_REMOVE_TREE_H
#define CORVANE_FS_REMOVE_TREE_H

#include "../support/call.h"

// js_removeTree runs this binding; the promise form is registered with REMOVE_TREE_QUEUED_OP
// instead.
extern const op_binding REMOVE_TREE_OP;
napi_value js_removeTree(napi_env env, napi_callback_info info);

#endif
