// The one way outcomes reach JavaScript: an Error with the message and code of
// the outcome's row, and an own "code" property.
#ifndef CORVANE_SUPPORT_ERRORS_H
#define CORVANE_SUPPORT_ERRORS_H

#include <node_api.h>

#include "../ops/outcome.h"

// The Error of a failed outcome, or NULL when not even that could be made.
napi_value outcome_error(napi_env env, op_outcome outcome);

// Throws the Error of outcome. While an error is pending, Node-API refuses to
// throw, so the first error raised in a call is the one JavaScript receives;
// OUTCOME_EXCEPTION_PENDING throws nothing, since its error is thrown already.
void throw_outcome(napi_env env, op_outcome outcome);

#endif
