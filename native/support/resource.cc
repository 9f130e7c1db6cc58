#include "resource.h"

#include <stdlib.h>

#include <new>


// Marks this module's externals, so that one made by another module is told
// apart without reading the memory it points to.
static const napi_type_tag RESOURCE_TYPE_TAG = {0x636f7276616e6521ull, 0x9d3b5e0a41c7f286ull};

// Type tags came with Node-API 8, and every runtime measured that has them
// also tags externals; an older runtime has only the record's own tag.
static bool runtime_tags_externals(napi_env env) {
  uint32_t version = 0;
  return napi_get_version(env, &version) == napi_ok && version >= 8;
}

// The system object goes once, when the record is closed and no call holds it.
static void release_object(native_resource* record) {
  if (record->released || record->closed == 0 || record->holds != 0) return;
  record->released = true;
  // An unpublished temporary file leaves nothing behind; what its removal
  // reports cannot be acted on at a close.
  // A file whose publish's rule ran is named, even where the call's result
  // never came back to JavaScript (an environment that ended meanwhile).
  if (record->file != NULL && (record->abilities & RESOURCE_TEMPORARY) != 0 && !record->published) {
    sys_discard_temporary(record->file);
  }
  if (record->file != NULL) sys_close_file(record->file);
  if (record->job != NULL) sys_close_job(record->job);
}

static native_resource* new_record(size_t extra) {
  native_resource* record = static_cast<native_resource*>(calloc(1, sizeof(native_resource) + extra));
  if (record != NULL) sys_lock_init(&record->lock);
  return record;
}

static void free_record(native_resource* record) {
  sys_lock_destroy(&record->lock);
  free(record);
}

// Hands the record to a new JavaScript external, which owns it from then on,
// and gives the external this module's type tag where the runtime has type
// tags. On failure the object is closed; the record is freed.
static op_outcome wrap_resource(napi_env env, native_resource* record, napi_value* value) {
  record->tag = RESOURCE_TAG;
  if (napi_create_external(env, record, finalize_resource, NULL, value) != napi_ok) {
    close_resource_handle(record);
    free_record(record);
    *value = NULL;
    return op_outcome_of(OUTCOME_CANNOT_RETAIN);
  }
  if (runtime_tags_externals(env) &&
      napi_type_tag_object(env, *value, &RESOURCE_TYPE_TAG) != napi_ok) {
    // The external owns the record now and frees it when collected; the
    // handle is closed at once, as nothing will ever reach it.
    close_resource_handle(record);
    *value = NULL;
    return op_outcome_of(OUTCOME_CANNOT_RETAIN);
  }
  return OP_SUCCEEDED;
}

// Makes the record of kind for file or job and hands it to JavaScript; on
// failure the object is closed.
static op_outcome wrap_new_record(napi_env env, int32_t kind, sys_file* file, sys_job* job,
                                  napi_value* value) {
  *value = NULL;
  native_resource* record = new_record(0);
  if (record == NULL) {
    if (file != NULL) sys_close_file(file);
    if (job != NULL) sys_close_job(job);
    return op_outcome_of(OUTCOME_NO_MEMORY);
  }
  record->kind = kind;
  record->file = file;
  record->job = job;
  return wrap_resource(env, record, value);
}

native_resource* reserve_file_record(void) { return new_record(0); }

void free_reserved_file_record(native_resource* record) {
  if (record != NULL) free_record(record);
}

op_outcome wrap_reserved_file(napi_env env, native_resource* record, sys_file* file,
                              int32_t abilities, napi_value* value) {
  record->kind = RESOURCE_KIND_FS;
  record->file = file;
  record->abilities = abilities;
  return wrap_resource(env, record, value);
}

op_outcome wrap_file(napi_env env, sys_file* file, napi_value* value) {
  return wrap_new_record(env, RESOURCE_KIND_FS, file, NULL, value);
}

op_outcome wrap_job(napi_env env, sys_job* job, napi_value* value) {
  return wrap_new_record(env, RESOURCE_KIND_JOB, NULL, job, value);
}

// The control is made in the record's own allocation, so it lives exactly as
// long as the record: until it is collected and no call holds it.
op_outcome wrap_control(napi_env env, uint32_t concurrency, napi_value* value) {
  *value = NULL;
  native_resource* record = new_record(sizeof(tree_control));
  if (record == NULL) return op_outcome_of(OUTCOME_NO_MEMORY);
  record->kind = RESOURCE_KIND_CONTROL;
  record->control = new (record + 1) tree_control();
  record->control->concurrency = concurrency;
  return wrap_resource(env, record, value);
}

// The record behind a handle value of this module, open or closed, or NULL for
// any other value. Only an external can be one, and testing that first keeps
// the tag check from being asked about a value it would have to convert to an
// object. A foreign external is refused by its type tag before its data is
// read.
static native_resource* record_of(napi_env env, napi_value value) {
  napi_valuetype type = napi_undefined;
  bool tagged = false;
  void* data = NULL;
  if (napi_typeof(env, value, &type) != napi_ok || type != napi_external) return NULL;
  if (runtime_tags_externals(env) &&
      (napi_check_object_type_tag(env, value, &RESOURCE_TYPE_TAG, &tagged) != napi_ok ||
       !tagged)) {
    return NULL;
  }
  if (napi_get_value_external(env, value, &data) != napi_ok || data == NULL) return NULL;
  native_resource* record = static_cast<native_resource*>(data);
  return record->tag == RESOURCE_TAG ? record : NULL;
}

outcome_id hold_resource(napi_env env, napi_value value, int32_t expected_kind,
                         native_resource** held) {
  native_resource* record = record_of(env, value);
  *held = NULL;
  if (record == NULL || record->kind != expected_kind || record->closed != 0) {
    return OUTCOME_RESOURCE_UNAVAILABLE;
  }
  record->holds++;
  *held = record;
  return OUTCOME_OK;
}

void release_resource(native_resource* record) {
  if (record == NULL) return;
  record->holds--;
  release_object(record);
  if (record->holds == 0 && record->collected) free_record(record);
}

void close_resource_handle(native_resource* record) {
  if (record == NULL || record->closed != 0) return;
  // Marked first: the record counts as closed whatever the close says, and
  // every later call refuses it even while one in flight still uses it.
  record->closed = 1;
  release_object(record);
}

void finalize_resource(napi_env env, void* data, void* hint) {
  (void)env;
  (void)hint;
  native_resource* record = static_cast<native_resource*>(data);
  if (record == NULL) return;
  close_resource_handle(record);
  if (record->holds != 0) {
    record->collected = true;
    return;
  }
  free_record(record);
}

outcome_id close_handle_value(napi_env env, napi_value value) {
  native_resource* record = record_of(env, value);
  if (record == NULL) return OUTCOME_INVALID_RESOURCE;
  close_resource_handle(record);
  return OUTCOME_OK;
}
