// Every exported operation in three steps: decode on the JavaScript thread
// into a plain call record, the rule over sys.h on whichever thread runs it,
// encode on the JavaScript thread. The synchronous form runs the three in a
// row; the promise form queues the rule.
#ifndef CORVANE_SUPPORT_CALL_H
#define CORVANE_SUPPORT_CALL_H

#include <node_api.h>
#include <stddef.h>
#include <string.h>

#include "../ops/outcome.h"
#include "call_args.h"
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
// path, whichever steps ran. stop, when not NULL, asks a queued rule that is
// running to end at its next step; it runs on the JavaScript thread while the
// rule runs on its own. The rule runs with the lock of the first handle it
// holds taken (resource.h), unless locks_itself says that it takes that lock
// for the steps that need it.
struct op_binding {
  size_t argc;
  size_t call_size;
  op_outcome (*decode)(napi_env env, const napi_value* argv, call_header* call);
  void (*work)(call_header* call);
  napi_value (*encode)(napi_env env, call_header* call);
  void (*describe_error)(napi_env env, call_header* call, napi_value error);
  void (*release)(call_header* call);
  void (*stop)(call_header* call);
  bool locks_itself;
  // Queued only: how many more pool threads help the rule (helpers, when not
  // NULL), and what each of them runs (help). The promise settles when the
  // rule and every helper are done.
  uint32_t (*helpers)(call_header* call);
  void (*help)(call_header* call);
};

// Whether the call must take the lock of record around its use of the
// object: always on the pool, and on the JavaScript thread only while another
// call holds the record, since no call can start meanwhile there.
bool call_must_lock(const call_header* call, const native_resource* record);

// Gives back every record the call holds.
void call_release_holds(call_header* call);

// The handle whose lock the rule runs under, or NULL (call_work).
native_resource* call_lock_of(const op_binding* op, const call_header* call);

// Runs the operation's rule, with the lock of its handle taken around it
// unless the rule takes it itself; on the thread the mode says. Inline, like
// call_now, so that each exported function calls its own steps directly.
inline void call_work(const op_binding* op, call_header* call) {
  native_resource* locked = call_lock_of(op, call);
  if (locked != NULL) sys_lock_take(&locked->lock);
  op->work(call);
  if (locked != NULL) sys_lock_give(&locked->lock);
}

// Throws the Error of the call's failed outcome (call.cc).
void call_throw_failure(napi_env env, const op_binding* op, call_header* call);

// The synchronous form: decode, work, encode in a row, in the caller's
// record (zeroed here), so that a call needs no allocation of its own; a
// failure is thrown.
inline napi_value call_now(napi_env env, napi_callback_info info, const op_binding* op,
                           call_header* call) {
  napi_value argv[MAX_CALL_ARGS];
  napi_value result = NULL;
  memset(call, 0, op->call_size);
  call->mode = CALL_NOW;
  if (op->argc > MAX_CALL_ARGS || !read_call_args(env, info, op->argc, argv)) {
    call->outcome = op_outcome_of(OUTCOME_INVALID_ARGUMENTS);
  } else {
    call->outcome = op->decode(env, argv, call);
  }
  if (!op_failed(call->outcome)) call_work(op, call);
  if (!op_failed(call->outcome)) result = op->encode(env, call);
  if (op_failed(call->outcome)) {
    result = NULL;
    call_throw_failure(env, op, call);
  }
  op->release(call);
  call_release_holds(call);
  return result;
}


// The encoding of a call whose result is undefined.
napi_value encode_undefined(napi_env env, call_header* call);

// Decoding the handle value argument into its record, held for the call.
outcome_id call_hold(napi_env env, call_header* call, napi_value value, int32_t kind,
                     native_resource** record);

#endif
