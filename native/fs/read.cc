// Bounded reads of a regular file through its open handle. The file is read
// between two identity snapshots, and no byte is returned when they differ, so
// the caller never receives a torn or substituted file.
#include "read.h"

#include <node_api.h>
#include <stdint.h>

#include "../support/call_args.h"
#include "../support/errors.h"
#include "../support/platform.h"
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
static bool admit_file(HANDLE handle, file_snapshot* before) {
  return take_snapshot(handle, before) && before->is_regular && before->nlink == 1;
}

// The guarded read shared by read and readChunk: count bytes from offset into a
// new Buffer, returned only when a second snapshot shows the object of before
// unchanged; NULL after throwing. The Buffer belongs to JavaScript from its
// creation on: a failure simply does not return it.
static napi_value read_between_snapshots(napi_env env, HANDLE handle, const file_snapshot* before,
                                         uint64_t offset, size_t count, read_requests requests) {
  void* data = NULL;
  napi_value buffer = NULL;
  unsigned char* bytes = NULL;
  size_t done = 0;
  DWORD bytes_read = 0;
  LARGE_INTEGER distance;
  file_snapshot after;
  if (napi_create_buffer(env, count, &data, &buffer) != napi_ok) {
    throw_coded_error(env, "Native allocation failed", "ENOMEM");
    return NULL;
  }
  bytes = static_cast<unsigned char*>(data);
  // The offset is at most 2^53 - 1, which a signed 64-bit distance holds.
  distance.QuadPart = static_cast<LONGLONG>(offset);
  if (!SetFilePointerEx(handle, distance, NULL, FILE_BEGIN)) {
    return throw_last_error(env, "Cannot seek native file");
  }
  // Each request asks for exactly the bytes still missing, so nothing past the
  // size of the first snapshot is read even when the file grows meanwhile. The
  // count is at most the read limit, so it fits one request.
  if (requests == READ_ONCE) {
    if (!ReadFile(handle, bytes, static_cast<DWORD>(count), &bytes_read, NULL)) {
      return throw_last_error(env, "Native read failed");
    }
    done = bytes_read;
  } else {
    while (done < count) {
      if (!ReadFile(handle, bytes + done, static_cast<DWORD>(count - done), &bytes_read, NULL)) {
        return throw_last_error(env, "Native read failed");
      }
      if (bytes_read == 0) break;
      done += bytes_read;
    }
  }
  if (done != count || !take_snapshot(handle, &after) || !snapshot_unchanged(before, &after)) {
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
  file_snapshot before;
  if (!admit_file(record->handle, &before) || before.size > limit) {
    throw_coded_error(env, "Unsafe native read", "EINVAL");
    return NULL;
  }
  // The size is at most the limit, so it fits every count.
  return read_between_snapshots(env, record->handle, &before, 0,
                                static_cast<size_t>(before.size), READ_UNTIL_COUNT);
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
  file_snapshot before;
  if (!admit_file(record->handle, &before) || offset > before.size) {
    throw_coded_error(env, "Unsafe native chunk read", "EINVAL");
    return NULL;
  }
  uint64_t remaining = before.size - offset;
  size_t count = static_cast<size_t>(remaining < length ? remaining : length);
  return read_between_snapshots(env, record->handle, &before, offset, count, READ_ONCE);
}
