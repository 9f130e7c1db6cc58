// Deleting one named entry only while it is the object that was compared.
#ifndef CORVANE_FS_REMOVE_H
#define CORVANE_FS_REMOVE_H

#include <node_api.h>

#include "../sys/sys.h"

// True when the caller's identity object names the live object: a directory
// by dev and ino, anything else also by size and mtime with exactly one link.
// False also after a property has thrown.
bool identity_matches(napi_env env, napi_value identity, const sys_identity* live,
                      bool is_directory);

// The same for an entry removed as itself, whatever its link count: dev and
// ino, and for a regular file also size and mtime.
bool identity_matches_as_itself(napi_env env, napi_value identity, const sys_identity* live);

napi_value js_remove(napi_env env, napi_callback_info info);

#endif
