// Bounded reads of a regular file through its open handle. The file is read
// between two identity snapshots, and no byte is returned when they differ, so
// the caller never receives a torn or substituted file.
#include "read.h"

#include <stdint.h>

#include "../support/call_args.h"
#include "../support/errors.h"
#include "../support/resource.h"
#include "identity.h"

constexpr uint64_t MAX_READ_BYTES = 0x4000000;
constexpr uint64_t MAX_CHUNK_BYTES = 0x10000;
// Every integer up to here is a distinct JavaScript number, so any byte of a
// file that size can be named by its offset.
constexpr uint64_t MAX_FILE_OFFSET = 0x1FFFFFFFFFFFFFull;

enum read_requests {
  // Asks again for what is still missing; the end of the file is a change.
  READ_UNTIL_COUNT,
  // Exactly one request, also for zero bytes; a short count is a change, never
  // made up by a second request.
  READ_ONCE,
};

// The first snapshot of a guarded read: a regular file with exactly one link,
// so that no other name can reach the bytes while they are read.
static bool admit_file(sys_file* file, sys_identity* before) {
  return !sys_failed(take_snapshot(file, before)) && before->kind == SYS_ENTRY_FILE &&
         before->nlink == 1;
}

static const char* read_failure_message(sys_read_step step) {
  return step == SYS_READ_POSITION ? "Cannot seek native file" : "Native read failed";
}

// The guarded read shared by read and readChunk: count bytes from offset into a
// new Buffer, returned only when a second snapshot shows the object of before
// unchanged; NULL after throwing. The Buffer belongs to JavaScript from its
// creation on: a failure simply does not return it.
static napi_value read_between_snapshots(napi_env env, sys_file* file, const sys_identity* before,
                                         uint64_t offset, size_t count, read_requests requests) {
  void* data = NULL;
  napi_value buffer = NULL;
  unsigned char* bytes = NULL;
  size_t done = 0;
  size_t got = 0;
  sys_read_step step = SYS_READ_TRANSFER;
  sys_error error = SYS_SUCCESS;
  sys_identity after;
  if (napi_create_buffer(env, count, &data, &buffer) != napi_ok) {
    throw_coded_error(env, "Native allocation failed", "ENOMEM");
    return NULL;
  }
  bytes = static_cast<unsigned char*>(data);
  // Each request asks for exactly the bytes still missing, so nothing past the
  // size of the first snapshot is read even when the file grows meanwhile.
  if (requests == READ_ONCE) {
    error = sys_read_at(file, offset, bytes, count, &done, &step);
    if (sys_failed(error)) return throw_sys_error(env, read_failure_message(step), error);
  } else {
    while (done < count) {
      error = sys_read_at(file, offset + done, bytes + done, count - done, &got, &step);
      if (sys_failed(error)) return throw_sys_error(env, read_failure_message(step), error);
      if (got == 0) break;
      done += got;
    }
  }
  if (done != count || sys_failed(take_snapshot(file, &after)) ||
      !snapshot_unchanged(before, &after)) {
    throw_coded_error(env, "Native file changed during read", "ESTALE");
    return NULL;
  }
  return buffer;
}

napi_value js_read(napi_env env, napi_callback_info info) {
  napi_value argv[2];
  if (!read_call_args(env, info, 2, argv)) return NULL;
  native_resource* record = unwrap_resource(env, argv[0], RESOURCE_KIND_FS);
  if (record == NULL) return NULL;
  uint64_t limit = 0;
  if (!read_integer_arg(env, argv[1], MAX_READ_BYTES, "Invalid native read limit", &limit)) {
    return NULL;
  }
  sys_identity before;
  if (!admit_file(record->file, &before) || before.size > limit) {
    throw_coded_error(env, "Unsafe native read", "EINVAL");
    return NULL;
  }
  // The size is at most the limit, so it fits every count.
  return read_between_snapshots(env, record->file, &before, 0, static_cast<size_t>(before.size),
                                READ_UNTIL_COUNT);
}

napi_value js_readChunk(napi_env env, napi_callback_info info) {
  napi_value argv[3];
  if (!read_call_args(env, info, 3, argv)) return NULL;
  native_resource* record = unwrap_resource(env, argv[0], RESOURCE_KIND_FS);
  if (record == NULL) return NULL;
  uint64_t offset = 0;
  uint64_t length = 0;
  if (!read_integer_arg(env, argv[1], MAX_FILE_OFFSET, "Invalid native chunk limit", &offset) ||
      !read_integer_arg(env, argv[2], MAX_CHUNK_BYTES, "Invalid native chunk limit", &length)) {
    return NULL;
  }
  sys_identity before;
  if (!admit_file(record->file, &before) || offset > before.size) {
    throw_coded_error(env, "Unsafe native chunk read", "EINVAL");
    return NULL;
  }
  uint64_t remaining = before.size - offset;
  size_t count = static_cast<size_t>(remaining < length ? remaining : length);
  return read_between_snapshots(env, record->file, &before, offset, count, READ_ONCE);
}
