// Every exported operation in three steps: decode on the JavaScript thread
// into a plain call record, the rule over sys.h on whichever thread runs it,
// encode on the JavaScript thread. The synchronous form runs the three in a
// row; the promise form queues the rule.
#ifndef CORVANE_SUPPORT_CALL_H
#define CORVANE_SUPPORT_CALL_H

#include <node_api.h>
#include <stddef.h>

#include "../ops/outcome.h"
#include "resource.h"

constexpr size_t MAX_CALL_ARGS = 8;
constexpr size_t MAX_CALL_HOLDS = 2;

// How the rule runs: right away on the JavaScript thread, or queued on a pool
// thread, where it may touch nothing but its record.
enum call_mode {
  CALL_NOW = 0,
  CALL_QUEUED = 1,
};

// The first member of every call record.
struct call_header {
  call_mode mode;
  op_outcome outcome;
  // The handle records the call uses, held from decoding to the end.
  native_resource* holds[MAX_CALL_HOLDS];
  size_t hold_count;
};

// One operation: its argument count, the size of its call record, and its
// steps. decode and encode run on the JavaScript thread, work anywhere.
// Each step reports failure in the record's outcome; encode returns NULL then.
// describe_error, when not NULL, adds what the Error of a failed call carries
// beyond its message and code. release frees what the record holds, on every
// path, whichever steps ran.
struct op_binding {
  size_t argc;
  size_t call_size;
  op_outcome (*decode)(napi_env env, const napi_value* argv, call_header* call);
  void (*work)(call_header* call);
  napi_value (*encode)(napi_env env, call_header* call);
  void (*describe_error)(napi_env env, call_header* call, napi_value error);
  void (*release)(call_header* call);
};

// The synchronous form: decode, work, encode in a row, in the caller's
// record (zeroed here), so that a call needs no allocation of its own; a
// failure is thrown.
napi_value call_now(napi_env env, napi_callback_info info, const op_binding* op,
                    call_header* call);

// The encoding of a call whose result is undefined.
napi_value encode_undefined(napi_env env, call_header* call);

// Decoding the handle value argument into its record, held for the call.
outcome_id call_hold(napi_env env, call_header* call, napi_value value, int32_t kind,
                     native_resource** record);

#endif
