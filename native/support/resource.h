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

// The open record of the expected kind behind a handle value, held for the
// call until release_resource; OUTCOME_RESOURCE_UNAVAILABLE otherwise. Where
// the runtime has type tags, an external without this module's tag is refused
// before its data is read; elsewhere only the record's own tag tells it apart.
outcome_id hold_resource(napi_env env, napi_value value, int32_t expected_kind,
                         native_resource** record);
void release_resource(native_resource* record);

// Marks the record closed; its object is released now or by the last hold.
void close_resource_handle(native_resource* record);

void finalize_resource(napi_env env, void* data, void* hint);

// Closes the record behind a handle value of any kind, closed already or not;
// OUTCOME_INVALID_RESOURCE for anything else, by the same checks as
// hold_resource.
outcome_id close_handle_value(napi_env env, napi_value value);

#endif
