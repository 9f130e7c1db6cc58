// The promise form of an operation: decoded on the JavaScript thread, its rule
// queued on the libuv thread pool, its outcome encoded back on the JavaScript
// thread as the promise's value or rejection. It never throws.
#ifndef CORVANE_SUPPORT_QUEUE_H
#define CORVANE_SUPPORT_QUEUE_H

#include <node_api.h>

#include "call.h"

// The callback of every promise form: its data is the operation's op_binding.
napi_value call_later(napi_env env, napi_callback_info info);

#endif
