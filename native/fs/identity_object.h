// The identity object: what stat gives JavaScript, and what remove and
// removeTree read back, once, into a caller_identity.
#ifndef CORVANE_FS_IDENTITY_OBJECT_H
#define CORVANE_FS_IDENTITY_OBJECT_H

#include <node_api.h>

#include "../ops/identity.h"

// Six decimal-string properties and the kind, in a fixed order; NULL when the
// object could not be made whole.
napi_value identity_to_object(napi_env env, const sys_identity* snapshot);

// Decodes the caller's identity object. Right away (now), only its type is
// looked at here, and identity reads each property from value when the
// comparison needs it, on this thread; value must stay alive for the call.
// Queued, "dev" and "ino", and unless is_directory "size" and "mtime", are
// read here, each by the string rule: a property that cannot be read is kept
// as its failure, for the comparison to meet in its order, and only a
// JavaScript exception (a getter that threw) ends the decoding, as
// OUTCOME_EXCEPTION_PENDING.
struct identity_source {
  napi_env env;
  napi_value value;
};

outcome_id read_identity_arg(napi_env env, napi_value value, bool is_directory, bool now,
                             identity_source* source, caller_identity* identity);

#endif
