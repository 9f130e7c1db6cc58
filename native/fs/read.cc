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

constexpr uint32_t MAX_READ_BYTES = 0x4000000;
constexpr uint32_t MAX_CHUNK_BYTES = 0x10000;

// Moves the handle's file position to offset bytes from the start.
static BOOL seek_to(HANDLE handle, uint64_t offset) {
  LARGE_INTEGER distance;
  distance.QuadPart = static_cast<LONGLONG>(offset);
  return SetFilePointerEx(handle, distance, NULL, FILE_BEGIN);
}

napi_value js_read(napi_env env, napi_callback_info info) {
  napi_value argv[2];
  if (!read_call_args(env, info, 2, argv)) return NULL;
  native_resource* record = unwrap_resource(env, argv[0], RESOURCE_KIND_FS);
  if (record == NULL) return NULL;
  uint32_t limit = 0;
  if (napi_get_value_uint32(env, argv[1], &limit) != napi_ok || limit > MAX_READ_BYTES) {
    throw_coded_error(env, "Invalid native read limit", "EINVAL");
    return NULL;
  }
  file_snapshot before;
  if (!take_snapshot(record->handle, &before) || !before.is_regular || before.nlink != 1 ||
      before.size > limit) {
    throw_coded_error(env, "Unsafe native read", "EINVAL");
    return NULL;
  }
  // The size is at most the limit, so it fits every count below. The Buffer
  // belongs to JavaScript from here on: a failure simply does not return it.
  size_t size = static_cast<size_t>(before.size);
  void* data = NULL;
  napi_value buffer = NULL;
  if (napi_create_buffer(env, size, &data, &buffer) != napi_ok) {
    throw_coded_error(env, "Native allocation failed", "ENOMEM");
    return NULL;
  }
  if (!seek_to(record->handle, 0)) return throw_last_error(env, "Cannot seek native file");
  // Each request asks for exactly the bytes still missing, so nothing past the
  // size of the first snapshot is read even when the file grows meanwhile.
  size_t done = 0;
  while (done < size) {
    DWORD bytes_read = 0;
    if (!ReadFile(record->handle, static_cast<unsigned char*>(data) + done,
                  static_cast<DWORD>(size - done), &bytes_read, NULL)) {
      return throw_last_error(env, "Native read failed");
    }
    if (bytes_read == 0) {
      throw_coded_error(env, "Native file changed during read", "ESTALE");
      return NULL;
    }
    done += bytes_read;
  }
  file_snapshot after;
  if (!take_snapshot(record->handle, &after) || !snapshot_unchanged(&before, &after)) {
    throw_coded_error(env, "Native file changed during read", "ESTALE");
    return NULL;
  }
  return buffer;
}

napi_value js_readChunk(napi_env env, napi_callback_info info) {
  napi_value argv[3];
  if (!read_call_args(env, info, 3, argv)) return NULL;
  native_resource* record = unwrap_resource(env, argv[0], RESOURCE_KIND_FS);
  if (record == NULL) return NULL;
  uint32_t offset = 0;
  if (napi_get_value_uint32(env, argv[1], &offset) != napi_ok) {
    throw_coded_error(env, "Invalid native chunk limit", "EINVAL");
    return NULL;
  }
  uint32_t length = 0;
  if (napi_get_value_uint32(env, argv[2], &length) != napi_ok || length > MAX_CHUNK_BYTES) {
    throw_coded_error(env, "Invalid native chunk limit", "EINVAL");
    return NULL;
  }
  file_snapshot before;
  if (!take_snapshot(record->handle, &before) || !before.is_regular || before.nlink != 1 ||
      offset > before.size) {
    throw_coded_error(env, "Unsafe native chunk read", "EINVAL");
    return NULL;
  }
  // In 64 bits, so that files beyond 4 GiB give the right count.
  uint64_t remaining = before.size - offset;
  size_t count = static_cast<size_t>(remaining < length ? remaining : length);
  void* data = NULL;
  napi_value buffer = NULL;
  if (napi_create_buffer(env, count, &data, &buffer) != napi_ok) {
    throw_coded_error(env, "Native allocation failed", "ENOMEM");
    return NULL;
  }
  if (!seek_to(record->handle, offset)) return throw_last_error(env, "Cannot seek native file");
  // Exactly one read, also for zero bytes; a short count is a change, never
  // made up by a second request.
  DWORD bytes_read = 0;
  if (!ReadFile(record->handle, data, static_cast<DWORD>(count), &bytes_read, NULL)) {
    return throw_last_error(env, "Native read failed");
  }
  if (bytes_read != count) {
    throw_coded_error(env, "Native file changed during read", "ESTALE");
    return NULL;
  }
  file_snapshot after;
  if (!take_snapshot(record->handle, &after) || !snapshot_unchanged(&before, &after)) {
    throw_coded_error(env, "Native file changed during read", "ESTALE");
    return NULL;
  }
  return buffer;
}
