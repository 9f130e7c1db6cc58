// The names of a listing reach JavaScript as strings of the units as they
// stand, so a name that is not well-formed UTF-16 arrives unchanged. Right
// away, each name becomes a string as it is listed, with no copy of its own;
// queued, the names are gathered into one buffer that the JavaScript thread
// turns into strings afterwards.
#include "entries.h"

#include <stdlib.h>
#include <string.h>

#include "../ops/entries.h"

struct entries_call {
  call_header header;
  napi_env env;
  native_resource* dir;
  napi_value array;
  uint32_t count;
  // Queued: the names, each followed by U+0000.
  char16_t* units;
  size_t used;
  size_t capacity;
};

static bool add_string(void* context, sys_text name) {
  entries_call* self = static_cast<entries_call*>(context);
  napi_value text = NULL;
  if (napi_create_string_utf16(self->env, name.units, name.count, &text) != napi_ok ||
      napi_set_element(self->env, self->array, self->count, text) != napi_ok) {
    return false;
  }
  self->count++;
  return true;
}

static bool add_units(void* context, sys_text name) {
  entries_call* self = static_cast<entries_call*>(context);
  size_t needed = self->used + name.count + 1;
  if (needed > self->capacity) {
    size_t capacity = self->capacity == 0 ? 4096 : self->capacity;
    while (capacity < needed) capacity *= 2;
    void* grown = realloc(self->units, capacity * sizeof(char16_t));
    if (grown == NULL) return false;
    self->units = static_cast<char16_t*>(grown);
    self->capacity = capacity;
  }
  memcpy(self->units + self->used, name.units, name.count * sizeof(char16_t));
  self->units[self->used + name.count] = 0;
  self->used = needed;
  self->count++;
  return true;
}

static op_outcome decode_entries(napi_env env, const napi_value* argv, call_header* call) {
  entries_call* self = reinterpret_cast<entries_call*>(call);
  outcome_id outcome = call_hold(env, call, argv[0], RESOURCE_KIND_FS, &self->dir);
  if (outcome != OUTCOME_OK || call->mode == CALL_QUEUED) return op_outcome_of(outcome);
  self->env = env;
  if (napi_create_array(env, &self->array) != napi_ok) return op_outcome_of(OUTCOME_NO_MEMORY);
  return OP_SUCCEEDED;
}

static void work_entries(call_header* call) {
  entries_call* self = reinterpret_cast<entries_call*>(call);
  name_sink sink = {call->mode == CALL_NOW ? add_string : add_units, self};
  call->outcome = ops_entries(self->dir->file, &sink);
}

static napi_value encode_entries(napi_env env, call_header* call) {
  entries_call* self = reinterpret_cast<entries_call*>(call);
  if (call->mode == CALL_NOW) return self->array;
  napi_value array = NULL;
  if (napi_create_array_with_length(env, self->count, &array) != napi_ok) {
    call->outcome = op_outcome_of(OUTCOME_NO_MEMORY);
    return NULL;
  }
  size_t start = 0;
  for (uint32_t index = 0; index < self->count; index++) {
    size_t end = start;
    while (self->units[end] != 0) end++;
    napi_value text = NULL;
    if (napi_create_string_utf16(env, self->units + start, end - start, &text) != napi_ok ||
        napi_set_element(env, array, index, text) != napi_ok) {
      call->outcome = op_outcome_of(OUTCOME_NO_MEMORY);
      return NULL;
    }
    start = end + 1;
  }
  return array;
}

static void release_entries(call_header* call) {
  entries_call* self = reinterpret_cast<entries_call*>(call);
  free(self->units);
  self->units = NULL;
}

const op_binding ENTRIES_OP = {1, sizeof(entries_call), decode_entries, work_entries,
                               encode_entries, NULL, release_entries};

napi_value js_entries(napi_env env, napi_callback_info info) {
  entries_call call;
  return call_now(env, info, &ENTRIES_OP, &call.header);
}
