/*
 * Turns an outcome id and the system error carried with it into a message and a code string. The
 * id picks a row of one constant table, which supplies the message; a row whose code is NULL
 * leaves the code to the system error. The strings are literals and the table is constant, so
 * returned pointers stay valid and must not be freed.
 */
#include "outcome.h"

// One row per outcome, in the order of outcome_id; the static_assert below
// keeps the two the same length.
static const outcome_row OUTCOME_TABLE[] = {
    {NULL, NULL},
    {"Invalid native arguments", "EINVAL"},
    {"Invalid native string", "EINVAL"},
    {"Native allocation failed", "ENOMEM"},
    {"Native resource is unavailable", "EINVAL"},
    {"Cannot retain native resource", "ENOMEM"},
    {"Invalid native resource", "EINVAL"},
    {"Cannot register native function", "ENOMEM"},
    {"Cannot inspect native resource", NULL},
    {"Cannot open native directory", NULL},
    {"Unsafe native directory", "EINVAL"},
    {"Invalid native path component", "EINVAL"},
    {"Cannot open native child", NULL},
    {"Unsupported native child", "EINVAL"},
    {"Invalid entry kind", "EINVAL"},
    {"Native directory listing failed", NULL},
    {"Native directory exceeds limit", "E2BIG"},
    {"Invalid native read limit", "EINVAL"},
    {"Unsafe native read", "EINVAL"},
    {"Invalid native chunk limit", "EINVAL"},
    {"Unsafe native chunk read", "EINVAL"},
    {"Cannot seek native file", NULL},
    {"Native read failed", NULL},
    {"Native file changed during read", "ESTALE"},
    {"Prepared native entry changed", "ESTALE"},
    {"Native relative deletion failed", NULL},
    {"Native tree holds a mount point", "EXDEV"},
    {"Native tree exceeds depth limit", "E2BIG"},
    {"Native tree removal failed", NULL},
    {"Native tree entry is busy", "EBUSY"},
    {"Native tree removal aborted", "ABORT_ERR"},
    {"Invalid native buffer", "EINVAL"},
    {"Native entry already exists", "EEXIST"},
    {"Cannot create native entry", NULL},
    {"Cannot create native temporary", NULL},
    {"Native resource is not writable", "EINVAL"},
    {"Invalid native write data", "EINVAL"},
    {"Invalid native write offset", "EINVAL"},
    {"Native write failed", NULL},
    {"Native sync failed", NULL},
    {"Native resource is not an unpublished temporary", "EINVAL"},
    {"Native publish failed", NULL},
    {"Native rename failed", NULL},
    {"Native move crosses volumes", "EXDEV"},
    {"Native entry is a mount point", "EXDEV"},
    {"Cannot move native directory into itself", "EINVAL"},
    {"Invalid job name", "EINVAL"},
    {"Cannot create managed job", NULL},
    {"Managed job already exists", "EEXIST"},
    {"Cannot constrain managed job", NULL},
    {"Cannot open managed job", NULL},
    {"Cannot join managed job before backend startup", NULL},
    {"Invalid managed PID", "EINVAL"},
    {"Cannot inspect managed process", NULL},
    {"Cannot inspect job membership", NULL},
    {"Cannot query managed job", NULL},
    {"Cannot stop managed job", NULL},
    {NULL, NULL},
};

// Only the length is checked: two swapped rows still compile and report each other's text, so a
// new id needs its row at the same position.
static_assert(sizeof(OUTCOME_TABLE) / sizeof(OUTCOME_TABLE[0]) == OUTCOME_COUNT,
              "one row per outcome");

// Running out of memory outranks the operation that met it: with SYS_ENOMEM,
// OUTCOME_CANNOT_OPEN_CHILD becomes OUTCOME_NO_MEMORY. The error is kept either way.
op_outcome op_system_failure(outcome_id id, sys_error error) {
  if (error.code == SYS_ENOMEM) return op_outcome{OUTCOME_NO_MEMORY, error};
  return op_outcome{id, error};
}

// An id outside the table gets the row of OUTCOME_OK, so the result is never NULL, though its
// message and code may be.
const outcome_row* outcome_row_of(outcome_id id) {
  if (id < 0 || id >= OUTCOME_COUNT) id = OUTCOME_OK;
  return &OUTCOME_TABLE[id];
}

// Codes without a case here, SYS_EXISTS among them, come out as "EIO".
const char* error_code_for(sys_code code) {
  switch (code) {
    case SYS_ENOENT:
      return "ENOENT";
    case SYS_EACCES:
      return "EACCES";
    case SYS_ENOMEM:
      return "ENOMEM";
    case SYS_NO_SPACE:
      return "ENOSPC";
    case SYS_CROSS_DEVICE:
      return "EXDEV";
    default:
      return "EIO";
  }
}

const char* outcome_message(op_outcome outcome) { return outcome_row_of(outcome.id)->message; }

// A fixed code in the row wins over the system error: "Managed job already exists" always gives
// "EEXIST", while "Cannot open native child" has none and gives "EACCES" for SYS_EACCES.
const char* outcome_code(op_outcome outcome) {
  const char* code = outcome_row_of(outcome.id)->code;
  return code != NULL ? code : error_code_for(outcome.error.code);
}
