// The binding of the writing extensions' making and writing: createDirectory,
// createFile, createTemporary, write and sync. The rules are ops/write.cc.
// Only handles from createFile and createTemporary are writable, which their
// records carry from their making.
#include "write.h"

#include <stdlib.h>
#include <string.h>

#include "../ops/limits.h"
#include "../ops/write.h"
#include "../support/call_args.h"

// Makes directories, files and temporary files inside a held directory, and writes to or flushes
// the handles made that way. The three creations share one record and differ by the kind their
// decode step stores, which selects the rule to run, the abilities of the new handle and the
// cleanup. Write and sync share a second record and start by demanding the writable ability that
// encode_create hands out. In both groups decoding gathers the arguments, the work step stores an
// outcome, and the release step frees what the record still owns.
enum create_kind {
  CREATE_DIRECTORY,
  CREATE_FILE,
  CREATE_TEMPORARY,
};

struct create_call {
  // This has to stay the first member: the steps receive a pointer to the header and cast it to
  // the whole record.
  call_header header;
  create_kind kind;
  native_resource* dir;
  sys_name name;
  // Allocated while decoding, before the entry exists: a failed allocation
  // then leaves nothing made.
  native_resource* record;
  // Set by work_create and cleared by encode_create. A value still here at release is an object
  // that no handle took over.
  sys_file* made;
};

static op_outcome decode_create(napi_env env, const napi_value* argv, call_header* call,
                                create_kind kind) {
  create_call* self = reinterpret_cast<create_call*>(call);
  self->kind = kind;
  outcome_id outcome = call_hold(env, call, argv[0], RESOURCE_KIND_FS, &self->dir);
  // A temporary file takes no name from the caller, so argv[1] is not read for it; its binding
  // declares a single argument.
  if (outcome == OUTCOME_OK && kind != CREATE_TEMPORARY) {
    outcome = read_name_arg(env, argv[1], &self->name);
  }
  if (outcome == OUTCOME_OK) {
    // Reserved after the other checks, so a bad directory or name costs no allocation.
    self->record = reserve_file_record();
    if (self->record == NULL) outcome = OUTCOME_NO_MEMORY;
  }
  return op_outcome_of(outcome);
}

static op_outcome decode_create_directory(napi_env env, const napi_value* argv,
                                          call_header* call) {
  return decode_create(env, argv, call, CREATE_DIRECTORY);
}

static op_outcome decode_create_file(napi_env env, const napi_value* argv, call_header* call) {
  return decode_create(env, argv, call, CREATE_FILE);
}

static op_outcome decode_create_temporary(napi_env env, const napi_value* argv,
                                          call_header* call) {
  return decode_create(env, argv, call, CREATE_TEMPORARY);
}

// The new object goes into the record and not to JavaScript: this step has no environment, so
// wrapping waits for encode_create.
static void work_create(call_header* call) {
  create_call* self = reinterpret_cast<create_call*>(call);
  sys_file* dir = self->dir->file;
  switch (self->kind) {
    case CREATE_DIRECTORY:
      call->outcome = ops_create_directory(dir, &self->name, &self->made);
      break;
    case CREATE_FILE:
      call->outcome = ops_create_file(dir, &self->name, &self->made);
      break;
    case CREATE_TEMPORARY:
      call->outcome = ops_create_temporary(dir, &self->made);
      break;
  }
}

// From here the handle value owns the object; on failure the record was
// freed and the object closed (a temporary file discarded first).
static napi_value encode_create(napi_env env, call_header* call) {
  create_call* self = reinterpret_cast<create_call*>(call);
  napi_value value = NULL;
  // A directory gets no abilities, so hold_writable refuses it later. A temporary file is writable
  // like a created file and is marked as temporary besides.
  int32_t abilities = self->kind == CREATE_DIRECTORY ? 0
                      : self->kind == CREATE_FILE    ? RESOURCE_WRITABLE
                                                     : RESOURCE_WRITABLE | RESOURCE_TEMPORARY;
  native_resource* record = self->record;
  sys_file* made = self->made;
  // Both fields are cleared before the wrapping, because wrap_reserved_file disposes of the record
  // and the object itself when it fails. Left set, they would be freed and closed a second time by
  // release_create.
  self->record = NULL;
  self->made = NULL;
  call->outcome = wrap_reserved_file(env, record, made, abilities, &value);
  return value;
}

// Cleans up after a call that stopped before encode_create took the record and the object, for
// example when the reservation succeeded but making the entry failed.
static void release_create(call_header* call) {
  create_call* self = reinterpret_cast<create_call*>(call);
  release_name_arg(&self->name);
  if (self->made != NULL) {
    // The discard works through the open object, so it has to come before the close.
    if (self->kind == CREATE_TEMPORARY) sys_discard_temporary(self->made);
    sys_close_file(self->made);
  }
  free_reserved_file_record(self->record);
  self->made = NULL;
  self->record = NULL;
}

// The three creation bindings differ only in their argument count and decode step; the decode step
// fixes the kind that the shared steps go by.
const op_binding CREATE_DIRECTORY_OP = {2, sizeof(create_call), decode_create_directory,
                                        work_create, encode_create, NULL, release_create,
                                        NULL, false, NULL, NULL};
const op_binding CREATE_FILE_OP = {2, sizeof(create_call), decode_create_file, work_create,
                                   encode_create, NULL, release_create, NULL, false, NULL,
                                   NULL};
const op_binding CREATE_TEMPORARY_OP = {1, sizeof(create_call), decode_create_temporary,
                                        work_create, encode_create, NULL, release_create,
                                        NULL, false, NULL, NULL};

napi_value js_createDirectory(napi_env env, napi_callback_info info) {
  create_call call;
  return call_now(env, info, &CREATE_DIRECTORY_OP, &call.header);
}

napi_value js_createFile(napi_env env, napi_callback_info info) {
  create_call call;
  return call_now(env, info, &CREATE_FILE_OP, &call.header);
}

napi_value js_createTemporary(napi_env env, napi_callback_info info) {
  create_call call;
  return call_now(env, info, &CREATE_TEMPORARY_OP, &call.header);
}

// Sync uses this record too, but decodes only the file.
struct write_call {
  call_header header;
  native_resource* file;
  // Points at the caller's memory, or at the copy once decode_write has made one. The work step
  // reads through this pointer in both modes.
  const unsigned char* bytes;
  size_t count;
  uint64_t offset;
  // Queued, the bytes are the call's own copy: the caller's buffer may change
  // or go before the rule runs.
  unsigned char* copy;
};

// The handle, held, and only when this module made it writable: any other is
// refused before anything else is looked at, with nothing written.
static outcome_id hold_writable(napi_env env, call_header* call, napi_value value,
                                native_resource** record) {
  outcome_id outcome = call_hold(env, call, value, RESOURCE_KIND_FS, record);
  if (outcome == OUTCOME_OK && ((*record)->abilities & RESOURCE_WRITABLE) == 0) {
    outcome = OUTCOME_NOT_WRITABLE;
  }
  return outcome;
}

// A Buffer is a Uint8Array; no other view is taken, so that what is written
// is exactly the bytes the caller sees.
static outcome_id read_bytes_arg(napi_env env, napi_value value, const unsigned char** bytes,
                                 size_t* count) {
  bool is_typed_array = false;
  napi_typedarray_type type = napi_int8_array;
  void* data = NULL;
  // For a Uint8Array the element count stored here is also the byte count. An Int8Array passes the
  // first test and is refused by the last, although its elements are one byte wide as well.
  if (napi_is_typedarray(env, value, &is_typed_array) != napi_ok || !is_typed_array ||
      napi_get_typedarray_info(env, value, &type, count, &data, NULL, NULL) != napi_ok ||
      type != napi_uint8_array) {
    return OUTCOME_INVALID_WRITE_DATA;
  }
  *bytes = static_cast<const unsigned char*>(data);
  return OUTCOME_OK;
}

// The handle is checked first, so a handle that is not writable is reported whatever the data and
// offset are.
static op_outcome decode_write(napi_env env, const napi_value* argv, call_header* call) {
  write_call* self = reinterpret_cast<write_call*>(call);
  outcome_id outcome = hold_writable(env, call, argv[0], &self->file);
  if (outcome == OUTCOME_OK) outcome = read_bytes_arg(env, argv[1], &self->bytes, &self->count);
  if (outcome == OUTCOME_OK) {
    outcome = read_integer_arg(env, argv[2], MAX_FILE_OFFSET, OUTCOME_INVALID_WRITE_OFFSET,
                               &self->offset);
  }
  // The end of the write must be a distinct number too.
  if (outcome == OUTCOME_OK && self->count > MAX_FILE_OFFSET - self->offset) {
    // The comparison subtracts instead of adding, so a huge count cannot wrap round and pass. With
    // the offset at MAX_FILE_OFFSET, a count of 0 is accepted and a count of 1 ends up here.
    outcome = OUTCOME_INVALID_WRITE_OFFSET;
  }
  // The copy comes after every check, so a refused call does not allocate it. An empty write skips
  // it, since malloc(0) may return NULL and that would be taken for a lack of memory.
  if (outcome == OUTCOME_OK && call->mode == CALL_QUEUED && self->count > 0) {
    self->copy = static_cast<unsigned char*>(malloc(self->count));
    if (self->copy == NULL) {
      outcome = OUTCOME_NO_MEMORY;
    } else {
      memcpy(self->copy, self->bytes, self->count);
      // From here on the work step reads the copy, so later changes to the caller's array do not
      // reach the file.
      self->bytes = self->copy;
    }
  }
  return op_outcome_of(outcome);
}

static void work_write(call_header* call) {
  write_call* self = reinterpret_cast<write_call*>(call);
  call->outcome = ops_write(self->file->file, self->offset, self->bytes, self->count);
}

// Flushing asks for the same writable ability as writing, so a directory handle from
// createDirectory is refused with OUTCOME_NOT_WRITABLE.
static op_outcome decode_sync(napi_env env, const napi_value* argv, call_header* call) {
  write_call* self = reinterpret_cast<write_call*>(call);
  return op_outcome_of(hold_writable(env, call, argv[0], &self->file));
}

static void work_sync(call_header* call) {
  write_call* self = reinterpret_cast<write_call*>(call);
  call->outcome = ops_sync(self->file->file);
}

// Only the copy belongs to the call. The bytes pointer may refer to the caller's array, so it must
// not be freed here.
static void release_write(call_header* call) {
  write_call* self = reinterpret_cast<write_call*>(call);
  free(self->copy);
  self->copy = NULL;
}

const op_binding WRITE_OP = {3, sizeof(write_call), decode_write, work_write, encode_undefined,
                             NULL, release_write, NULL, false, NULL, NULL};
// Shares the record and the release step with WRITE_OP, although a sync makes no copy.
const op_binding SYNC_OP = {1, sizeof(write_call), decode_sync, work_sync, encode_undefined, NULL,
                            release_write, NULL, false, NULL, NULL};

// A call that runs at once writes straight from the caller's array; decode_write copies for queued
// calls only.
napi_value js_write(napi_env env, napi_callback_info info) {
  write_call call;
  return call_now(env, info, &WRITE_OP, &call.header);
}

napi_value js_sync(napi_env env, napi_callback_info info) {
  write_call call;
  return call_now(env, info, &SYNC_OP, &call.header);
}
