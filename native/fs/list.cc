// list(dir): every entry's name, kind and identity from one listing, without
// opening the entries. The result is packed (docs/trees.md): one string of the
// names, one of the decimal numbers and one flag byte per entry, since a few
// large values cross Node-API far faster than an object per entry.
#include "list.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "../support/call_args.h"
#include "../support/errors.h"
#include "../support/resource.h"
#include "identity.h"

// The same limit as entries: the 100001st entry fails the call.
constexpr uint32_t MAX_LIST_ENTRIES = 100000;

// Five decimal fields of at most 20 digits, each followed by a space.
constexpr size_t LIST_NUMBER_BYTES = 5 * 21;

struct grow_buffer {
  char* bytes;
  size_t used;
  size_t capacity;
};

struct list_state {
  grow_buffer names;    // char16_t units, a U+0000 after each name
  grow_buffer numbers;  // Latin-1 digits and spaces
  grow_buffer flags;    // one byte per entry
  uint32_t count;
  // The most entries one result may hold: list's limit, or none for a batch,
  // which the system's one request bounds.
  uint32_t limit;
  const char* message;
  const char* code;
  sys_error error;
};

static bool reserve(grow_buffer* buffer, size_t more) {
  if (buffer->capacity - buffer->used >= more) return true;
  size_t capacity = buffer->capacity == 0 ? 4096 : buffer->capacity;
  while (capacity - buffer->used < more) capacity *= 2;
  char* bytes = static_cast<char*>(realloc(buffer->bytes, capacity));
  if (bytes == NULL) return false;
  buffer->bytes = bytes;
  buffer->capacity = capacity;
  return true;
}

static void append_number(grow_buffer* buffer, uint64_t value) {
  char text[FORMAT_U64_BYTES];
  size_t length = strlen(format_u64(value, text));
  memcpy(buffer->bytes + buffer->used, text, length);
  buffer->used += length;
  buffer->bytes[buffer->used++] = ' ';
}

static bool append_entry(void* context, const sys_dir_entry* entry) {
  list_state* state = static_cast<list_state*>(context);
  if (state->count >= state->limit) {
    state->message = "Native directory exceeds limit";
    state->code = "E2BIG";
    return false;
  }
  // U+0000 separates the names; no name of either system holds one.
  for (size_t at = 0; at < entry->name.count; at++) {
    if (entry->name.units[at] == 0) {
      state->error = sys_error{SYS_EIO, 0};
      return false;
    }
  }
  size_t name_bytes = (entry->name.count + 1) * sizeof(char16_t);
  if (!reserve(&state->names, name_bytes) || !reserve(&state->numbers, LIST_NUMBER_BYTES) ||
      !reserve(&state->flags, 1)) {
    state->message = "Native allocation failed";
    state->code = "ENOMEM";
    return false;
  }
  memcpy(state->names.bytes + state->names.used, entry->name.units, name_bytes - sizeof(char16_t));
  memset(state->names.bytes + state->names.used + name_bytes - sizeof(char16_t), 0, sizeof(char16_t));
  state->names.used += name_bytes;
  const sys_identity* identity = &entry->identity;
  append_number(&state->numbers, identity->dev);
  append_number(&state->numbers, identity->ino);
  append_number(&state->numbers, identity->size);
  append_number(&state->numbers, identity->mtime);
  bool nlink_known = (entry->known & SYS_KNOWN_NLINK) != 0;
  // An unknown link count is an empty field, never a guess.
  if (nlink_known) {
    append_number(&state->numbers, identity->nlink);
  } else {
    state->numbers.bytes[state->numbers.used++] = ' ';
  }
  unsigned flags = static_cast<unsigned>(identity->kind) | (entry->mount_root ? LIST_FLAG_MOUNT : 0) |
                   (nlink_known ? LIST_FLAG_NLINK : 0);
  state->flags.bytes[state->flags.used++] = static_cast<char>(flags);
  state->count++;
  return true;
}

// [count, names, numbers, flags, self, more]: names without the last
// separator, numbers without the last space, so that splitting gives exactly
// the fields; self is "dev ino" of the listed directory itself; more is true
// while a batched listing has not reached the directory's end.
static napi_value pack_result(napi_env env, const list_state* state, const sys_identity* self,
                              bool more) {
  napi_value result = NULL;
  napi_value count = NULL;
  napi_value names = NULL;
  napi_value numbers = NULL;
  napi_value buffer = NULL;
  napi_value flags = NULL;
  napi_value self_value = NULL;
  napi_value more_value = NULL;
  void* flag_bytes = NULL;
  char self_text[2 * FORMAT_U64_BYTES];
  char digits[FORMAT_U64_BYTES];
  size_t self_length = strlen(format_u64(self->dev, self_text));
  self_text[self_length++] = ' ';
  format_u64(self->ino, digits);
  memcpy(self_text + self_length, digits, strlen(digits) + 1);
  size_t name_units = state->names.used / sizeof(char16_t);
  const char16_t* units = reinterpret_cast<const char16_t*>(state->names.bytes);
  bool made =
      napi_create_array_with_length(env, 6, &result) == napi_ok &&
      napi_get_boolean(env, more, &more_value) == napi_ok &&
      napi_create_string_latin1(env, self_text, NAPI_AUTO_LENGTH, &self_value) == napi_ok &&
      napi_create_uint32(env, state->count, &count) == napi_ok &&
      napi_create_string_utf16(env, state->count == 0 ? u"" : units,
                               name_units == 0 ? 0 : name_units - 1, &names) == napi_ok &&
      napi_create_string_latin1(env, state->count == 0 ? "" : state->numbers.bytes,
                                state->numbers.used == 0 ? 0 : state->numbers.used - 1,
                                &numbers) == napi_ok &&
      napi_create_arraybuffer(env, state->count, &flag_bytes, &buffer) == napi_ok &&
      napi_create_typedarray(env, napi_uint8_array, state->count, buffer, 0, &flags) == napi_ok;
  if (made && state->count > 0) memcpy(flag_bytes, state->flags.bytes, state->count);
  made = made && napi_set_element(env, result, 0, count) == napi_ok &&
         napi_set_element(env, result, 1, names) == napi_ok &&
         napi_set_element(env, result, 2, numbers) == napi_ok &&
         napi_set_element(env, result, 3, flags) == napi_ok &&
         napi_set_element(env, result, 4, self_value) == napi_ok &&
         napi_set_element(env, result, 5, more_value) == napi_ok;
  if (!made) {
    throw_coded_error(env, "Native allocation failed", "ENOMEM");
    return NULL;
  }
  return result;
}

// Throws the failure of a listing, or packs its result.
static napi_value finish(napi_env env, const list_state* state, sys_error error,
                         const sys_identity* self, bool more) {
  if (state->message != NULL) {
    throw_coded_error(env, state->message, state->code);
    return NULL;
  }
  if (sys_failed(state->error)) return throw_sys_error(env, "Native directory listing failed", state->error);
  if (sys_failed(error)) return throw_sys_error(env, "Native directory listing failed", error);
  return pack_result(env, state, self, more);
}

static void release_state(list_state* state) {
  free(state->names.bytes);
  free(state->numbers.bytes);
  free(state->flags.bytes);
}

napi_value js_list(napi_env env, napi_callback_info info) {
  napi_value argv[1];
  list_state state;
  memset(&state, 0, sizeof(state));
  state.limit = MAX_LIST_ENTRIES;
  state.error = SYS_SUCCESS;
  if (!read_call_args(env, info, 1, argv)) return NULL;
  native_resource* record = unwrap_resource(env, argv[0], RESOURCE_KIND_FS);
  if (record == NULL) return NULL;

  sys_identity self;
  sys_error error = sys_list_entries(record->file, &self, append_entry, &state);
  napi_value result = finish(env, &state, error, &self, false);
  release_state(&state);
  return result;
}

napi_value js_listBatch(napi_env env, napi_callback_info info) {
  napi_value argv[2];
  bool from_start = false;
  list_state state;
  memset(&state, 0, sizeof(state));
  state.limit = UINT32_MAX;
  state.error = SYS_SUCCESS;
  if (!read_call_args(env, info, 2, argv)) return NULL;
  native_resource* record = unwrap_resource(env, argv[0], RESOURCE_KIND_FS);
  if (record == NULL) return NULL;
  if (napi_get_value_bool(env, argv[1], &from_start) != napi_ok) {
    throw_coded_error(env, "Invalid native arguments", "EINVAL");
    return NULL;
  }

  sys_identity self;
  bool more = false;
  sys_error error =
      sys_list_entries_batch(record->file, from_start, false, &self, append_entry, &state, &more);
  napi_value result = finish(env, &state, error, &self, more);
  release_state(&state);
  return result;
}
