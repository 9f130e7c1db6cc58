#include "entries.h"

#include "limits.h"

struct entries_state {
  const name_sink* sink;
  uint32_t count;
  outcome_id stopped;
};

// "." and ".." are the directory itself and its parent, not entries of it.
static bool is_dot_name(sys_text name) {
  if (name.count == 1) return name.units[0] == u'.';
  if (name.count == 2) return name.units[0] == u'.' && name.units[1] == u'.';
  return false;
}

static bool take_name(void* context, sys_text name) {
  entries_state* state = static_cast<entries_state*>(context);
  if (is_dot_name(name)) return true;
  // Tested before the name is kept, so the entry past the limit fails the
  // call and a directory of exactly the limit is listed in full.
  if (state->count >= MAX_LISTING_ENTRIES) {
    state->stopped = OUTCOME_DIRECTORY_EXCEEDS_LIMIT;
    return false;
  }
  if (!state->sink->add(state->sink->context, name)) {
    state->stopped = OUTCOME_NO_MEMORY;
    return false;
  }
  state->count++;
  return true;
}

op_outcome ops_entries(sys_file* dir, const name_sink* sink) {
  entries_state state = {sink, 0, OUTCOME_OK};
  sys_error error = sys_list_names(dir, take_name, &state);
  if (state.stopped != OUTCOME_OK) return op_outcome_of(state.stopped);
  if (sys_failed(error)) return op_system_failure(OUTCOME_LISTING_FAILED, error);
  return OP_SUCCEEDED;
}
