// The close happens while decoding, on the JavaScript thread, in both forms:
// the record is closed at once for every later call, and its object goes when
// no call in flight holds it any more (resource.h).
#include "close.h"

struct close_call {
  call_header header;
};

static op_outcome decode_close(napi_env env, const napi_value* argv, call_header* call) {
  (void)call;
  return op_outcome_of(close_handle_value(env, argv[0]));
}

static void work_close(call_header* call) { (void)call; }

static void release_close(call_header* call) { (void)call; }

const op_binding CLOSE_OP = {1, sizeof(close_call), decode_close, work_close, encode_undefined,
                             NULL, release_close, NULL, false, NULL, NULL};

napi_value js_close(napi_env env, napi_callback_info info) {
  close_call call;
  return call_now(env, info, &CLOSE_OP, &call.header);
}
