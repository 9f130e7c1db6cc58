// Removing a directory and everything below it, only while the directory is
// the object that was compared, and never beyond it.
#ifndef CORVANE_FS_REMOVE_TREE_H
#define CORVANE_FS_REMOVE_TREE_H

#include <node_api.h>

napi_value js_removeTree(napi_env env, napi_callback_info info);

#endif
