// Deleting one named entry only while it is the object that was compared.
#ifndef CORVANE_FS_REMOVE_H
#define CORVANE_FS_REMOVE_H

#include <node_api.h>

napi_value js_remove(napi_env env, napi_callback_info info);

#endif
