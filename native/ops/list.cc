// The packed listing: one buffer of names, one of decimal numbers and one of
// flag bytes, since a few large values cross to JavaScript far faster than an
// object per entry.
#include "list.h"

#include <stdlib.h>
#include <string.h>

#include "identity.h"
#include "limits.h"

// Five decimal fields of at most 20 digits, each followed by a space.
constexpr size_t LIST_NUMBER_BYTES = 5 * 21;

struct list_state {
  list_result* result;
  // The most entries one result may hold: list's limit, or none for a batch.
  uint32_t limit;
  outcome_id stopped;
  sys_error error;
};

static bool reserve(grow_buffer* buffer, size_t more) {
  if (buffer->capacity - buffer->used >= more) return true;
  size_t capacity = buffer->capacity == 0 ? 4096 : buffer->capacity;
  while (capacity - buffer->used < more) capacity *= 2;
  // Lent room is left as it is and its bytes copied once to the heap.
  char* bytes = static_cast<char*>(realloc(buffer->owned ? buffer->bytes : NULL, capacity));
  if (bytes == NULL) return false;
  if (!buffer->owned && buffer->used > 0) memcpy(bytes, buffer->bytes, buffer->used);
  buffer->bytes = bytes;
  buffer->capacity = capacity;
  buffer->owned = true;
  return true;
}

// The decimal text and its space: the digits rendered into a few bytes of the
// stack, then moved once.
static void append_number(grow_buffer* buffer, uint64_t value) {
  char digits[FORMAT_U64_BYTES];
  char* end = digits + sizeof(digits);
  const char* at = format_u64_before(value, end);
  size_t length = static_cast<size_t>(end - at);
  memcpy(buffer->bytes + buffer->used, at, length);
  buffer->used += length;
  buffer->bytes[buffer->used++] = ' ';
}

static unsigned list_kind(sys_entry_kind kind) {
  switch (kind) {
    case SYS_ENTRY_DIRECTORY:
      return LIST_KIND_DIRECTORY;
    case SYS_ENTRY_FILE:
      return LIST_KIND_FILE;
    case SYS_ENTRY_LINK:
      return LIST_KIND_LINK;
    default:
      return LIST_KIND_OTHER;
  }
}

static bool append_entry(void* context, const sys_dir_entry* entry) {
  list_state* state = static_cast<list_state*>(context);
  list_result* result = state->result;
  if (result->count >= state->limit) {
    state->stopped = OUTCOME_DIRECTORY_EXCEEDS_LIMIT;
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
  if (!reserve(&result->names, name_bytes) || !reserve(&result->numbers, LIST_NUMBER_BYTES) ||
      !reserve(&result->flags, 1)) {
    state->stopped = OUTCOME_NO_MEMORY;
    return false;
  }
  memcpy(result->names.bytes + result->names.used, entry->name.units,
         name_bytes - sizeof(char16_t));
  memset(result->names.bytes + result->names.used + name_bytes - sizeof(char16_t), 0,
         sizeof(char16_t));
  result->names.used += name_bytes;
  const sys_identity* identity = &entry->identity;
  append_number(&result->numbers, identity->dev);
  append_number(&result->numbers, identity->ino);
  append_number(&result->numbers, identity->size);
  append_number(&result->numbers, identity->mtime);
  bool nlink_known = (entry->known & SYS_KNOWN_NLINK) != 0;
  // An unknown link count is an empty field, never a guess.
  if (nlink_known) {
    append_number(&result->numbers, identity->nlink);
  } else {
    result->numbers.bytes[result->numbers.used++] = ' ';
  }
  unsigned flags = list_kind(identity->kind) | (entry->mount_root ? LIST_FLAG_MOUNT : 0) |
                   (nlink_known ? LIST_FLAG_NLINK : 0);
  result->flags.bytes[result->flags.used++] = static_cast<char>(flags);
  result->count++;
  return true;
}

op_outcome ops_list(sys_file* dir, list_result* result) {
  list_state state = {result, MAX_LISTING_ENTRIES, OUTCOME_OK, SYS_SUCCESS};
  sys_error error = sys_list_entries(dir, &result->self, append_entry, &state);
  if (state.stopped != OUTCOME_OK) return op_outcome_of(state.stopped);
  if (sys_failed(state.error)) return op_system_failure(OUTCOME_LISTING_FAILED, state.error);
  if (sys_failed(error)) return op_system_failure(OUTCOME_LISTING_FAILED, error);
  return OP_SUCCEEDED;
}

op_outcome ops_list_batch(sys_file* dir, bool from_start, list_result* result) {
  list_state state = {result, UINT32_MAX, OUTCOME_OK, SYS_SUCCESS};
  sys_error error = sys_list_entries_batch(dir, from_start, false, &result->self, append_entry,
                                           &state, &result->more);
  if (state.stopped != OUTCOME_OK) return op_outcome_of(state.stopped);
  if (sys_failed(state.error)) return op_system_failure(OUTCOME_LISTING_FAILED, state.error);
  if (sys_failed(error)) return op_system_failure(OUTCOME_LISTING_FAILED, error);
  return OP_SUCCEEDED;
}

static void release_buffer(grow_buffer* buffer) {
  if (buffer->owned) free(buffer->bytes);
  memset(buffer, 0, sizeof(*buffer));
}

void ops_list_release(list_result* result) {
  release_buffer(&result->names);
  release_buffer(&result->numbers);
  release_buffer(&result->flags);
  memset(result, 0, sizeof(*result));
}
