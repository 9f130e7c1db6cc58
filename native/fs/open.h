// Opening one path component relative to an open directory handle.
#ifndef CORVANE_FS_OPEN_H
#define CORVANE_FS_OPEN_H

#include <node_api.h>

#include "../support/resource.h"

enum entry_expectation {
  ENTRY_EXPECT_ANY = -1,
  ENTRY_EXPECT_FILE = 0,
  ENTRY_EXPECT_DIRECTORY = 1,
};

// Opens name, one validated component, relative to root's handle without
// following links, and accepts it only if it is of the expected kind. Returns
// the open file, which the caller closes or hands to wrap_file, or NULL after
// throwing; nothing is left open then. The caller keeps ownership of name.
sys_file* open_child_at(napi_env env, native_resource* root, sys_text name,
                        entry_expectation expectation, sys_child_access access);

napi_value js_openRoot(napi_env env, napi_callback_info info);
// Also the callback of openOutputChild.
napi_value js_openChild(napi_env env, napi_callback_info info);
napi_value js_openEntry(napi_env env, napi_callback_info info);

#endif
