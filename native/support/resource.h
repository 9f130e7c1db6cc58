// The record behind every handle value that crosses to JavaScript.
#ifndef CORVANE_SUPPORT_RESOURCE_H
#define CORVANE_SUPPORT_RESOURCE_H

#include <node_api.h>
#include <stdint.h>

#include "../sys/sys.h"

constexpr uint32_t RESOURCE_TAG = 0x43525652u;  // "RVRC": a record of this module
constexpr int32_t RESOURCE_KIND_FS = 1;
constexpr int32_t RESOURCE_KIND_JOB = 2;

// What a file record allows beyond reading, listing and naming: writing, for
// the files that createFile and createTemporary made and no other, and, for a
// temporary file until it is published, one publication (its close discards
// it otherwise).
constexpr int32_t RESOURCE_WRITABLE = 1;
constexpr int32_t RESOURCE_TEMPORARY = 2;

// The system's object is file for RESOURCE_KIND_FS and job for
// RESOURCE_KIND_JOB; the other stays NULL.
struct native_resource {
  uint32_t tag;
  int32_t kind;
  sys_file* file;
  sys_job* job;
  int32_t closed;
  int32_t abilities;
};

// Make the record for an open file or job and hand it to JavaScript: the one
// place where records are made. On failure the object is closed and the call
// has thrown ("Native allocation failed" or "Cannot retain native resource").
napi_value wrap_file(napi_env env, sys_file* file);
napi_value wrap_job(napi_env env, sys_job* job);
// A file record with the abilities given (RESOURCE_WRITABLE, RESOURCE_TEMPORARY).
napi_value wrap_file_with(napi_env env, sys_file* file, int32_t abilities);

// For a call that makes an entry: the record is allocated before the entry
// exists, so that a full heap never leaves a new entry behind unreported.
// NULL after throwing "Native allocation failed"; the caller hands the
// record to wrap_reserved_file or frees it.
native_resource* reserve_file_record(napi_env env);
napi_value wrap_reserved_file(napi_env env, native_resource* record, sys_file* file,
                              int32_t abilities);

// The open record of the expected kind behind a handle value, or NULL after
// throwing "Native resource is unavailable". Where the runtime has type tags,
// an external without this module's tag is refused before its data is read;
// elsewhere only the record's own tag tells it apart.
native_resource* unwrap_resource(napi_env env, napi_value value, int32_t expected_kind);

// Closes the record's handle once, discarding an unpublished temporary file
// first; later calls and NULL do nothing.
void close_resource_handle(native_resource* record);

void finalize_resource(napi_env env, void* data, void* hint);

// Closes a handle value of either kind; refuses anything else with "Invalid
// native resource", by the same checks as unwrap_resource.
napi_value js_close(napi_env env, napi_callback_info info);

#endif
