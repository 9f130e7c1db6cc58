// The record behind every handle value that crosses to JavaScript.
#ifndef CORVANE_SUPPORT_RESOURCE_H
#define CORVANE_SUPPORT_RESOURCE_H

#include <node_api.h>
#include <stdint.h>

#include "../ops/outcome.h"
#include "../ops/remove_tree.h"
#include "../sys/sys.h"

constexpr uint32_t RESOURCE_TAG = 0x43525652u;  // "RVRC": a record of this module
constexpr int32_t RESOURCE_KIND_FS = 1;
constexpr int32_t RESOURCE_KIND_JOB = 2;
// The control of a tree removal in flight, which the package's promise form
// makes for each removal (ops/remove_tree.h).
constexpr int32_t RESOURCE_KIND_CONTROL = 3;

// What a file record allows beyond reading, listing and naming: writing, for
// the files that createFile and createTemporary made and no other, and, for a
// temporary file until it is published, one publication (its release discards
// it otherwise).
constexpr int32_t RESOURCE_WRITABLE = 1;
constexpr int32_t RESOURCE_TEMPORARY = 2;

// The system's object is file for RESOURCE_KIND_FS and job for
// RESOURCE_KIND_JOB, and control lives in the record for
// RESOURCE_KIND_CONTROL; the others stay NULL. Every field is touched on the
// JavaScript thread only. closed is the caller's view and is set at once by
// close; the system object is released when closed and no call holds the
// record, so a call in flight finishes on the object it was given.
struct native_resource {
  uint32_t tag;
  int32_t kind;
  sys_file* file;
  sys_job* job;
  tree_control* control;
  int32_t closed;
  // Taken around each call's use of the object, so that calls on several
  // threads never share its position or listing (call.h).
  sys_lock lock;
  int32_t abilities;
  // Set by publish's rule, under the lock while another call holds the
  // record: two publishes in flight at once name the file once, since the
  // abilities above change only on the JavaScript thread, after the rule.
  bool published;
  uint32_t holds;
  bool released;
  // Collected by the garbage collector while held: the last release frees it.
  bool collected;
};

// Makes the record for an open file or job and hands it to JavaScript: the one
// place where records are made. On failure the object is closed and the
// outcome says why (OUTCOME_NO_MEMORY or OUTCOME_CANNOT_RETAIN).
op_outcome wrap_file(napi_env env, sys_file* file, napi_value* value);
op_outcome wrap_job(napi_env env, sys_job* job, napi_value* value);
op_outcome wrap_control(napi_env env, uint32_t concurrency, napi_value* value);

// For a call that makes an entry: the record is allocated while decoding,
// before the entry exists, so that a full heap never leaves a new entry
// behind unreported. NULL when it cannot be; the call hands the record to
// wrap_reserved_file, or frees it when it made nothing.
native_resource* reserve_file_record(void);
// Frees a reserved record that was never wrapped.
void free_reserved_file_record(native_resource* record);
// Hands file to JavaScript in the reserved record, with its abilities
// (RESOURCE_WRITABLE, RESOURCE_TEMPORARY); on failure as wrap_file.
op_outcome wrap_reserved_file(napi_env env, native_resource* record, sys_file* file,
                              int32_t abilities, napi_value* value);

// The open record of the expected kind behind a handle value, held for the
// call until release_resource; OUTCOME_RESOURCE_UNAVAILABLE otherwise. Where
// the runtime has type tags, an external without this module's tag is refused
// before its data is read; elsewhere only the record's own tag tells it apart.
outcome_id hold_resource(napi_env env, napi_value value, int32_t expected_kind,
                         native_resource** record);
void release_resource(native_resource* record);

// Marks the record closed; its object is released now or by the last hold,
// an unpublished temporary file discarded first.
void close_resource_handle(native_resource* record);

void finalize_resource(napi_env env, void* data, void* hint);

// Closes the record behind a handle value of any kind, closed already or not;
// OUTCOME_INVALID_RESOURCE for anything else, by the same checks as
// hold_resource.
outcome_id close_handle_value(napi_env env, napi_value value);

#endif
