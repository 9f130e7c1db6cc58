// The packed listing as [count, names, numbers, flags, self, more]: names
// without the last separator, numbers without the last space, so that
// splitting gives exactly the fields; self is "dev ino" of the listed
// directory itself; more is true while a batched listing has not reached the
// directory's end.
#include "list.h"

#include <string.h>

#include "../ops/identity.h"
#include "../ops/list.h"
#include "../support/call_args.h"

// Room for the packed listing of a directory of about a hundred entries in
// the call record itself, so that most listings of a walk allocate nothing;
// a larger one moves to the heap.
constexpr size_t LIST_NAMES_ROOM = 8192;
constexpr size_t LIST_NUMBERS_ROOM = 8192;
constexpr size_t LIST_FLAGS_ROOM = 256;

struct list_call {
  call_header header;
  native_resource* dir;
  bool from_start;
  list_result result;
  alignas(8) char names_room[LIST_NAMES_ROOM];
  char numbers_room[LIST_NUMBERS_ROOM];
  char flags_room[LIST_FLAGS_ROOM];
};

static void lend(grow_buffer* buffer, char* room, size_t size) {
  buffer->bytes = room;
  buffer->capacity = size;
}

static void lend_rooms(list_call* self) {
  lend(&self->result.names, self->names_room, sizeof(self->names_room));
  lend(&self->result.numbers, self->numbers_room, sizeof(self->numbers_room));
  lend(&self->result.flags, self->flags_room, sizeof(self->flags_room));
}

static op_outcome decode_list(napi_env env, const napi_value* argv, call_header* call) {
  list_call* self = reinterpret_cast<list_call*>(call);
  lend_rooms(self);
  return op_outcome_of(call_hold(env, call, argv[0], RESOURCE_KIND_FS, &self->dir));
}

static void work_list(call_header* call) {
  list_call* self = reinterpret_cast<list_call*>(call);
  call->outcome = ops_list(self->dir->file, &self->result);
}

napi_value pack_listing(napi_env env, const list_result* state) {
  napi_value result = NULL;
  napi_value count = NULL;
  napi_value names = NULL;
  napi_value numbers = NULL;
  napi_value flags = NULL;
  napi_value self_value = NULL;
  napi_value more = NULL;
  char self_text[2 * FORMAT_U64_BYTES];
  char digits[FORMAT_U64_BYTES];
  size_t self_length = strlen(format_u64(state->self.dev, self_text));
  self_text[self_length++] = ' ';
  format_u64(state->self.ino, digits);
  memcpy(self_text + self_length, digits, strlen(digits) + 1);
  size_t name_units = state->names.used / sizeof(char16_t);
  const char16_t* units = reinterpret_cast<const char16_t*>(state->names.bytes);
  bool made =
      napi_create_array_with_length(env, 6, &result) == napi_ok &&
      napi_get_boolean(env, state->more, &more) == napi_ok &&
      napi_create_string_latin1(env, self_text, NAPI_AUTO_LENGTH, &self_value) == napi_ok &&
      napi_create_uint32(env, state->count, &count) == napi_ok &&
      napi_create_string_utf16(env, state->count == 0 ? u"" : units,
                               name_units == 0 ? 0 : name_units - 1, &names) == napi_ok &&
      napi_create_string_latin1(env, state->count == 0 ? "" : state->numbers.bytes,
                                state->numbers.used == 0 ? 0 : state->numbers.used - 1,
                                &numbers) == napi_ok &&
      // One character per entry: a short string costs far less than the
      // backing store of a typed array.
      napi_create_string_latin1(env, state->count == 0 ? "" : state->flags.bytes, state->count,
                                &flags) == napi_ok;
  made = made && napi_set_element(env, result, 0, count) == napi_ok &&
         napi_set_element(env, result, 1, names) == napi_ok &&
         napi_set_element(env, result, 2, numbers) == napi_ok &&
         napi_set_element(env, result, 3, flags) == napi_ok &&
         napi_set_element(env, result, 4, self_value) == napi_ok &&
         napi_set_element(env, result, 5, more) == napi_ok;
  return made ? result : NULL;
}

static napi_value encode_list(napi_env env, call_header* call) {
  napi_value result = pack_listing(env, &reinterpret_cast<list_call*>(call)->result);
  if (result == NULL) call->outcome = op_outcome_of(OUTCOME_NO_MEMORY);
  return result;
}

static void release_list(call_header* call) {
  ops_list_release(&reinterpret_cast<list_call*>(call)->result);
}

const op_binding LIST_OP = {1, sizeof(list_call), decode_list, work_list, encode_list, NULL,
                            release_list, NULL, false, NULL, NULL};

napi_value js_list(napi_env env, napi_callback_info info) {
  list_call call;
  return call_now(env, info, &LIST_OP, &call.header);
}

static op_outcome decode_list_batch(napi_env env, const napi_value* argv, call_header* call) {
  list_call* self = reinterpret_cast<list_call*>(call);
  lend_rooms(self);
  outcome_id outcome = call_hold(env, call, argv[0], RESOURCE_KIND_FS, &self->dir);
  if (outcome == OUTCOME_OK) {
    outcome = read_bool_arg(env, argv[1], OUTCOME_INVALID_ARGUMENTS, &self->from_start);
  }
  return op_outcome_of(outcome);
}

static void work_list_batch(call_header* call) {
  list_call* self = reinterpret_cast<list_call*>(call);
  call->outcome = ops_list_batch(self->dir->file, self->from_start, &self->result);
}

const op_binding LIST_BATCH_OP = {2, sizeof(list_call), decode_list_batch, work_list_batch,
                                  encode_list, NULL, release_list, NULL, false, NULL, NULL};

napi_value js_listBatch(napi_env env, napi_callback_info info) {
  list_call call;
  return call_now(env, info, &LIST_BATCH_OP, &call.header);
}
