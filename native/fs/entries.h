// entries(dir): the names in an open directory.
#ifndef CORVANE_FS_ENTRIES_H
#define CORVANE_FS_ENTRIES_H

#include "../support/call.h"

extern const op_binding ENTRIES_OP;
napi_value js_entries(napi_env env, napi_callback_info info);

#endif
