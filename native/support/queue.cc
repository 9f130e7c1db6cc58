// A queued call owns its record on the heap from decoding to completion. The
// handle records it uses are held for it (resource.h), so a close meanwhile
// refuses later calls at once while this one finishes on the object it was
// given. An environment clean-up hook covers a worker thread that ends with
// the call in flight: the hook asks the rule to stop where it can, and the
// completion then only releases what the call holds, touching no JavaScript.
#include "queue.h"

#include <stdlib.h>
#include <string.h>

#include "call_args.h"
#include "errors.h"

// What the promise form keeps beside the operation's own record, which
// follows it in the same allocation.
struct queued_call;

// One helper of a rule that takes more than one pool thread.
struct queued_helper {
  queued_call* queued;
  napi_async_work work;
};

struct queued_call {
  const op_binding* op;
  napi_env env;
  napi_deferred deferred;
  napi_async_work work;
  bool hooked;
  bool ending;
  // The rule's work and its helpers that have not completed yet; the last
  // one to complete settles the promise.
  uint32_t pending;
  napi_status status;
  queued_helper* helpers;
  call_header* call;
};

static void execute_call(napi_env env, void* data) {
  (void)env;
  queued_call* queued = static_cast<queued_call*>(data);
  call_work(queued->op, queued->call);
}

static void release_call(queued_call* queued) {
  queued->op->release(queued->call);
  call_release_holds(queued->call);
  free(queued->helpers);
  free(queued);
}

// Settles the promise with the call's outcome: the value, or the Error of a
// failure, or the exception that decoding left pending.
static void settle(napi_env env, queued_call* queued) {
  call_header* call = queued->call;
  napi_value result = NULL;
  if (!op_failed(call->outcome)) result = queued->op->encode(env, call);
  if (!op_failed(call->outcome)) {
    napi_resolve_deferred(env, queued->deferred, result);
    return;
  }
  napi_value error = NULL;
  if (call->outcome.id == OUTCOME_EXCEPTION_PENDING) {
    napi_get_and_clear_last_exception(env, &error);
  } else {
    error = outcome_error(env, call->outcome);
    if (error != NULL && queued->op->describe_error != NULL) {
      queued->op->describe_error(env, call, error);
    }
  }
  if (error == NULL) napi_get_undefined(env, &error);
  napi_reject_deferred(env, queued->deferred, error);
}

// The environment is ending: its promises can no longer be settled, and the
// rule is asked to stop at its next step where it has one.
static void end_with_environment(void* data) {
  queued_call* queued = static_cast<queued_call*>(data);
  queued->hooked = false;
  queued->ending = true;
  if (queued->op->stop != NULL) queued->op->stop(queued->call);
}

// The last of the rule's work and its helpers to complete ends the call.
static void complete_one(napi_env env, queued_call* queued) {
  if (--queued->pending != 0) return;
  if (queued->hooked) napi_remove_env_cleanup_hook(env, end_with_environment, queued);
  queued->hooked = false;
  // Cancelled or ending: nothing is settled, but everything is released.
  if (queued->status == napi_ok && !queued->ending) settle(env, queued);
  release_call(queued);
}

static void complete_call(napi_env env, napi_status status, void* data) {
  queued_call* queued = static_cast<queued_call*>(data);
  queued->status = status;
  napi_delete_async_work(env, queued->work);
  complete_one(env, queued);
}

static void execute_helper(napi_env env, void* data) {
  (void)env;
  queued_helper* helper = static_cast<queued_helper*>(data);
  helper->queued->op->help(helper->queued->call);
}

static void complete_helper(napi_env env, napi_status status, void* data) {
  (void)status;
  queued_helper* helper = static_cast<queued_helper*>(data);
  napi_delete_async_work(env, helper->work);
  complete_one(env, helper->queued);
}

// Queues the helpers the rule asks for after the rule itself. One that
// cannot be queued leaves its share of the work to the others: a helper
// that never runs holds nothing up, as a helper only takes what is left.
static void queue_helpers(napi_env env, queued_call* queued, napi_value name) {
  uint32_t count = queued->op->helpers != NULL ? queued->op->helpers(queued->call) : 0;
  if (count == 0) return;
  queued->helpers = static_cast<queued_helper*>(calloc(count, sizeof(queued_helper)));
  if (queued->helpers == NULL) return;
  for (uint32_t at = 0; at < count; at++) {
    queued_helper* helper = &queued->helpers[at];
    helper->queued = queued;
    if (napi_create_async_work(env, NULL, name, execute_helper, complete_helper, helper,
                               &helper->work) != napi_ok) {
      return;
    }
    if (napi_queue_async_work(env, helper->work) != napi_ok) {
      napi_delete_async_work(env, helper->work);
      return;
    }
    queued->pending++;
  }
}

// Rejects at once, for a call that never reached the pool.
static void reject_now(napi_env env, queued_call* queued) {
  settle(env, queued);
  release_call(queued);
}

napi_value call_later(napi_env env, napi_callback_info info) {
  napi_value argv[MAX_CALL_ARGS];
  napi_value promise = NULL;
  napi_value name = NULL;
  void* data = NULL;
  size_t argc = MAX_CALL_ARGS;
  if (napi_get_cb_info(env, info, &argc, argv, NULL, &data) != napi_ok || data == NULL) {
    return NULL;
  }
  const op_binding* op = static_cast<const op_binding*>(data);
  queued_call* queued =
      static_cast<queued_call*>(calloc(1, sizeof(queued_call) + op->call_size));
  napi_deferred deferred = NULL;
  if (napi_create_promise(env, &deferred, &promise) != napi_ok) {
    free(queued);
    return NULL;
  }
  if (queued == NULL) {
    napi_value error = outcome_error(env, op_outcome_of(OUTCOME_NO_MEMORY));
    napi_reject_deferred(env, deferred, error);
    return promise;
  }
  queued->op = op;
  queued->env = env;
  queued->deferred = deferred;
  queued->call = reinterpret_cast<call_header*>(queued + 1);
  call_header* call = queued->call;
  call->mode = CALL_QUEUED;

  // The argument-count rule, as the synchronous form applies it: fewer and
  // more are both refused.
  if (argc != op->argc) {
    call->outcome = op_outcome_of(OUTCOME_INVALID_ARGUMENTS);
  } else {
    call->outcome = op->decode(env, argv, call);
  }
  if (op_failed(call->outcome)) {
    reject_now(env, queued);
    return promise;
  }
  if (napi_create_string_utf8(env, "corvane", NAPI_AUTO_LENGTH, &name) != napi_ok ||
      napi_create_async_work(env, NULL, name, execute_call, complete_call, queued,
                             &queued->work) != napi_ok) {
    call->outcome = op_outcome_of(OUTCOME_NO_MEMORY);
    reject_now(env, queued);
    return promise;
  }
  if (napi_add_env_cleanup_hook(env, end_with_environment, queued) == napi_ok) {
    queued->hooked = true;
  }
  if (napi_queue_async_work(env, queued->work) != napi_ok) {
    if (queued->hooked) napi_remove_env_cleanup_hook(env, end_with_environment, queued);
    queued->hooked = false;
    napi_delete_async_work(env, queued->work);
    call->outcome = op_outcome_of(OUTCOME_NO_MEMORY);
    reject_now(env, queued);
    return promise;
  }
  queued->pending = 1;
  queue_helpers(env, queued, name);
  return promise;
}
