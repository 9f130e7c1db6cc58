// Every outcome that reaches a caller, each with its one message and code.
// The rules and the binding name an outcome by its row; nothing else in the
// module writes a message or a code.
#ifndef CORVANE_OPS_OUTCOME_H
#define CORVANE_OPS_OUTCOME_H

#include <stdint.h>

#include "../sys/sys.h"

enum outcome_id : int32_t {
  OUTCOME_OK = 0,
  // The call frame: arguments, strings, handle values, registration.
  OUTCOME_INVALID_ARGUMENTS,
  OUTCOME_INVALID_STRING,
  OUTCOME_NO_MEMORY,
  OUTCOME_RESOURCE_UNAVAILABLE,
  OUTCOME_CANNOT_RETAIN,
  OUTCOME_INVALID_RESOURCE,
  OUTCOME_CANNOT_REGISTER,
  // Files.
  OUTCOME_CANNOT_INSPECT,
  OUTCOME_CANNOT_OPEN_DIRECTORY,
  OUTCOME_UNSAFE_DIRECTORY,
  OUTCOME_INVALID_COMPONENT,
  OUTCOME_CANNOT_OPEN_CHILD,
  OUTCOME_UNSUPPORTED_CHILD,
  OUTCOME_INVALID_ENTRY_KIND,
  OUTCOME_LISTING_FAILED,
  OUTCOME_DIRECTORY_EXCEEDS_LIMIT,
  OUTCOME_INVALID_READ_LIMIT,
  OUTCOME_UNSAFE_READ,
  OUTCOME_INVALID_CHUNK_LIMIT,
  OUTCOME_UNSAFE_CHUNK_READ,
  OUTCOME_CANNOT_SEEK,
  OUTCOME_READ_FAILED,
  OUTCOME_FILE_CHANGED,
  OUTCOME_ENTRY_CHANGED,
  OUTCOME_DELETION_FAILED,
  // Trees.
  OUTCOME_TREE_MOUNT,
  OUTCOME_TREE_DEPTH,
  OUTCOME_TREE_REMOVAL_FAILED,
  OUTCOME_TREE_BUSY,
  // A removal stopped on the caller's request; the package turns it into the
  // runtime's AbortError.
  OUTCOME_ABORTED,
  // Reading into the caller's buffer.
  OUTCOME_INVALID_BUFFER,
  // Writing.
  OUTCOME_ENTRY_EXISTS,
  OUTCOME_CANNOT_CREATE_ENTRY,
  OUTCOME_CANNOT_CREATE_TEMPORARY,
  OUTCOME_NOT_WRITABLE,
  OUTCOME_INVALID_WRITE_DATA,
  OUTCOME_INVALID_WRITE_OFFSET,
  OUTCOME_WRITE_FAILED,
  OUTCOME_SYNC_FAILED,
  OUTCOME_NOT_UNPUBLISHED_TEMPORARY,
  OUTCOME_PUBLISH_FAILED,
  OUTCOME_RENAME_FAILED,
  OUTCOME_CROSSES_VOLUMES,
  OUTCOME_ENTRY_IS_MOUNT,
  OUTCOME_INTO_ITSELF,
  // Jobs.
  OUTCOME_INVALID_JOB_NAME,
  OUTCOME_CANNOT_CREATE_JOB,
  OUTCOME_JOB_EXISTS,
  OUTCOME_CANNOT_CONSTRAIN_JOB,
  OUTCOME_CANNOT_OPEN_JOB,
  OUTCOME_CANNOT_JOIN_JOB,
  OUTCOME_INVALID_PID,
  OUTCOME_CANNOT_INSPECT_PROCESS,
  OUTCOME_CANNOT_INSPECT_MEMBERSHIP,
  OUTCOME_CANNOT_QUERY_JOB,
  OUTCOME_CANNOT_STOP_JOB,
  // Not an outcome of the module's own: a JavaScript exception (a getter of
  // the caller's object that threw) is pending and is the call's error.
  OUTCOME_EXCEPTION_PENDING,
  OUTCOME_COUNT,
};

// A row of the table. A NULL code means the code of the system error that
// came with the outcome.
struct outcome_row {
  const char* message;
  const char* code;
};

// What an operation came to: the row, and for the rows that take their code
// from the system, the error captured at the failing call.
struct op_outcome {
  outcome_id id;
  sys_error error;
};

constexpr op_outcome OP_SUCCEEDED = {OUTCOME_OK, {SYS_OK, 0}};

inline bool op_failed(op_outcome outcome) { return outcome.id != OUTCOME_OK; }

inline op_outcome op_outcome_of(outcome_id id) { return op_outcome{id, SYS_SUCCESS}; }

// A failed system call as the outcome id stands for; a failed allocation is
// reported as such whatever the step.
op_outcome op_system_failure(outcome_id id, sys_error error);

const outcome_row* outcome_row_of(outcome_id id);

// The POSIX-style code of a system error: "ENOENT", "EACCES", "ENOMEM",
// "ENOSPC" (a full file system), "EXDEV" (another volume) or "EIO", which
// also stands for every outcome that has no code of its own.
const char* error_code_for(sys_code code);

// The message and the code the caller receives for outcome.
const char* outcome_message(op_outcome outcome);
const char* outcome_code(op_outcome outcome);

#endif
