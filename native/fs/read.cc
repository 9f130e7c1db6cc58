// The bytes of a guarded read (ops/read.cc). Right away they are read straight
// into the Buffer that is returned, which belongs to JavaScript from its
// creation on (a failure simply does not return it); queued, into memory of
// the call's own that the JavaScript thread copies into a Buffer afterwards.
#include "read.h"

#include <stdlib.h>
#include <string.h>

#include "../ops/limits.h"
#include "../ops/read.h"
#include "../support/call_args.h"

struct read_call {
  call_header header;
  napi_env env;
  native_resource* file;
  uint64_t limit;
  uint64_t offset;
  napi_value buffer;
  unsigned char* bytes;
  size_t count;
};

static bool allocate_buffer(void* context, size_t count, unsigned char** bytes) {
  read_call* self = static_cast<read_call*>(context);
  void* data = NULL;
  if (napi_create_buffer(self->env, count, &data, &self->buffer) != napi_ok) return false;
  self->count = count;
  *bytes = static_cast<unsigned char*>(data);
  return true;
}

static bool allocate_bytes(void* context, size_t count, unsigned char** bytes) {
  read_call* self = static_cast<read_call*>(context);
  // One byte at least, so that an empty read is told apart from a failure.
  self->bytes = static_cast<unsigned char*>(malloc(count == 0 ? 1 : count));
  self->count = count;
  *bytes = self->bytes;
  return self->bytes != NULL;
}

static byte_sink sink_of(read_call* self) {
  return byte_sink{self->header.mode == CALL_NOW ? allocate_buffer : allocate_bytes, self};
}

static op_outcome decode_read(napi_env env, const napi_value* argv, call_header* call) {
  read_call* self = reinterpret_cast<read_call*>(call);
  self->env = env;
  outcome_id outcome = call_hold(env, call, argv[0], RESOURCE_KIND_FS, &self->file);
  if (outcome == OUTCOME_OK) {
    outcome = read_integer_arg(env, argv[1], MAX_READ_BYTES, OUTCOME_INVALID_READ_LIMIT,
                               &self->limit);
  }
  return op_outcome_of(outcome);
}

static op_outcome decode_read_chunk(napi_env env, const napi_value* argv, call_header* call) {
  read_call* self = reinterpret_cast<read_call*>(call);
  self->env = env;
  outcome_id outcome = call_hold(env, call, argv[0], RESOURCE_KIND_FS, &self->file);
  if (outcome == OUTCOME_OK) {
    outcome = read_integer_arg(env, argv[1], MAX_FILE_OFFSET, OUTCOME_INVALID_CHUNK_LIMIT,
                               &self->offset);
  }
  if (outcome == OUTCOME_OK) {
    outcome = read_integer_arg(env, argv[2], MAX_CHUNK_BYTES, OUTCOME_INVALID_CHUNK_LIMIT,
                               &self->limit);
  }
  return op_outcome_of(outcome);
}

static void work_read(call_header* call) {
  read_call* self = reinterpret_cast<read_call*>(call);
  byte_sink sink = sink_of(self);
  call->outcome = ops_read(self->file->file, self->limit, &sink);
}

static void work_read_chunk(call_header* call) {
  read_call* self = reinterpret_cast<read_call*>(call);
  byte_sink sink = sink_of(self);
  call->outcome = ops_read_chunk(self->file->file, self->offset, self->limit, &sink);
}

static napi_value encode_read(napi_env env, call_header* call) {
  read_call* self = reinterpret_cast<read_call*>(call);
  if (call->mode == CALL_NOW) return self->buffer;
  napi_value buffer = NULL;
  void* data = NULL;
  if (napi_create_buffer(env, self->count, &data, &buffer) != napi_ok) {
    call->outcome = op_outcome_of(OUTCOME_NO_MEMORY);
    return NULL;
  }
  if (self->count > 0) memcpy(data, self->bytes, self->count);
  return buffer;
}

static void release_read(call_header* call) {
  read_call* self = reinterpret_cast<read_call*>(call);
  free(self->bytes);
  self->bytes = NULL;
}

const op_binding READ_OP = {2, sizeof(read_call), decode_read, work_read, encode_read, NULL,
                            release_read};
const op_binding READ_CHUNK_OP = {3, sizeof(read_call), decode_read_chunk, work_read_chunk,
                                  encode_read, NULL, release_read};

napi_value js_read(napi_env env, napi_callback_info info) {
  read_call call;
  return call_now(env, info, &READ_OP, &call.header);
}

napi_value js_readChunk(napi_env env, napi_callback_info info) {
  read_call call;
  return call_now(env, info, &READ_CHUNK_OP, &call.header);
}
