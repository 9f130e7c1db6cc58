// The bytes of a guarded read (ops/read.cc). Right away they are read straight
// into the Buffer that is returned, which belongs to JavaScript from its
// creation on (a failure simply does not return it), or for readInto into the
// caller's own Uint8Array; queued, into memory of the call's own that the
// JavaScript thread copies into a Buffer, or the caller's array, afterwards.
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
  // readInto: the caller's array and its memory, as decoding found them.
  unsigned char* into;
  size_t into_length;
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

// The caller's memory: the rule asks for at most the length it was given,
// which is at most the array's.
static bool allocate_into(void* context, size_t count, unsigned char** bytes) {
  read_call* self = static_cast<read_call*>(context);
  self->count = count;
  *bytes = self->into;
  return count <= self->into_length;
}

// A Uint8Array, a Buffer included: one byte per element, so its length is its
// byte count. Other typed arrays would take the bytes in another layout.
static outcome_id read_byte_array_arg(napi_env env, napi_value value, unsigned char** data,
                                      size_t* length) {
  napi_typedarray_type type = napi_int8_array;
  void* bytes = NULL;
  size_t elements = 0;
  if (napi_get_typedarray_info(env, value, &type, &elements, &bytes, NULL, NULL) != napi_ok ||
      type != napi_uint8_array) {
    return OUTCOME_INVALID_BUFFER;
  }
  *data = static_cast<unsigned char*>(bytes);
  *length = elements;
  return OUTCOME_OK;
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

static op_outcome decode_read_into(napi_env env, const napi_value* argv, call_header* call) {
  read_call* self = reinterpret_cast<read_call*>(call);
  self->env = env;
  self->buffer = argv[1];
  outcome_id outcome = call_hold(env, call, argv[0], RESOURCE_KIND_FS, &self->file);
  if (outcome == OUTCOME_OK) {
    outcome = read_byte_array_arg(env, argv[1], &self->into, &self->into_length);
  }
  if (outcome == OUTCOME_OK) {
    outcome = read_integer_arg(env, argv[2], MAX_FILE_OFFSET, OUTCOME_INVALID_CHUNK_LIMIT,
                               &self->offset);
  }
  // As much as the array holds, and no more than one chunk.
  self->limit = self->into_length < MAX_CHUNK_BYTES ? self->into_length : MAX_CHUNK_BYTES;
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

// Queued, the bytes go into the call's own memory first: the caller's array is
// filled on the JavaScript thread, where its memory is known to be there.
static void work_read_into(call_header* call) {
  read_call* self = reinterpret_cast<read_call*>(call);
  byte_sink sink = {call->mode == CALL_NOW ? allocate_into : allocate_bytes, self};
  call->outcome = ops_read_chunk(self->file->file, self->offset, self->limit, &sink);
}

// The number of bytes read into the array, from its first element.
static napi_value encode_read_into(napi_env env, call_header* call) {
  read_call* self = reinterpret_cast<read_call*>(call);
  napi_value count = NULL;
  if (call->mode != CALL_NOW) {
    unsigned char* into = NULL;
    size_t length = 0;
    if (read_byte_array_arg(env, self->buffer, &into, &length) != OUTCOME_OK ||
        length < self->count) {
      call->outcome = op_outcome_of(OUTCOME_INVALID_BUFFER);
      return NULL;
    }
    if (self->count > 0) memcpy(into, self->bytes, self->count);
  }
  if (napi_create_uint32(env, static_cast<uint32_t>(self->count), &count) != napi_ok) {
    call->outcome = op_outcome_of(OUTCOME_NO_MEMORY);
    return NULL;
  }
  return count;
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
const op_binding READ_INTO_OP = {3, sizeof(read_call), decode_read_into, work_read_into,
                                 encode_read_into, NULL, release_read};

napi_value js_read(napi_env env, napi_callback_info info) {
  read_call call;
  return call_now(env, info, &READ_OP, &call.header);
}

napi_value js_readChunk(napi_env env, napi_callback_info info) {
  read_call call;
  return call_now(env, info, &READ_CHUNK_OP, &call.header);
}

napi_value js_readInto(napi_env env, napi_callback_info info) {
  read_call call;
  return call_now(env, info, &READ_INTO_OP, &call.header);
}
