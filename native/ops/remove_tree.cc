// The tree-removal walk: the rules are here; sys_tree_* does each step.
#include "remove_tree.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "component.h"
#include "limits.h"
#include "open.h"

// A directory is listed again while entries keep coming into it, this often.
constexpr int MAX_CLEAR_ROUNDS = 4;

struct tree_entry {
  size_t offset;
  size_t count;
  sys_entry_kind kind;
  bool mount_root;
  uint64_t dev;
  uint64_t ino;
};

// One batch of a directory's entries, copied out of the listing before any is
// removed. A batch is what a bounded number of requests of the system lists,
// so a directory of any size is cleared with the memory of one batch per
// level.
struct tree_listing {
  char16_t* units;
  size_t units_used;
  size_t units_capacity;
  tree_entry* entries;
  size_t count;
  size_t capacity;
  bool no_memory;
};

// The components from the tree's directory down to an entry, as a chain of the
// frames on the stack; the tree's own directory has none.
struct tree_frame {
  const tree_frame* parent;
  sys_text name;
};

struct tree_walk {
  sys_tree* tree;
  // The first failure and where it happened; OUTCOME_OK while there is none.
  op_outcome failure;
  tree_path* failed_at;
};

static bool collect_entry(void* context, const sys_dir_entry* entry) {
  tree_listing* listing = static_cast<tree_listing*>(context);
  if (listing->count == listing->capacity) {
    size_t capacity = listing->capacity == 0 ? 64 : listing->capacity * 2;
    void* grown = realloc(listing->entries, capacity * sizeof(tree_entry));
    if (grown == NULL) {
      listing->no_memory = true;
      return false;
    }
    listing->entries = static_cast<tree_entry*>(grown);
    listing->capacity = capacity;
  }
  size_t needed = listing->units_used + entry->name.count + 1;
  if (needed > listing->units_capacity) {
    size_t capacity = listing->units_capacity == 0 ? 4096 : listing->units_capacity;
    while (capacity < needed) capacity *= 2;
    void* grown = realloc(listing->units, capacity * sizeof(char16_t));
    if (grown == NULL) {
      listing->no_memory = true;
      return false;
    }
    listing->units = static_cast<char16_t*>(grown);
    listing->units_capacity = capacity;
  }
  tree_entry* made = &listing->entries[listing->count++];
  made->offset = listing->units_used;
  made->count = entry->name.count;
  made->kind = entry->identity.kind;
  made->mount_root = entry->mount_root;
  made->dev = entry->identity.dev;
  made->ino = entry->identity.ino;
  memcpy(listing->units + made->offset, entry->name.units, entry->name.count * sizeof(char16_t));
  listing->units[made->offset + made->count] = 0;
  listing->units_used = needed;
  return true;
}

static void release_listing(tree_listing* listing) {
  free(listing->units);
  free(listing->entries);
}

// Empties listing for the next batch, keeping what it allocated.
static void reuse_listing(tree_listing* listing) {
  listing->units_used = 0;
  listing->count = 0;
}

// Records the first failure with the components of frame; a failure already
// recorded stands.
static bool fail(tree_walk* walk, const tree_frame* frame, op_outcome outcome) {
  if (op_failed(walk->failure)) return false;
  walk->failure = outcome;
  walk->failed_at->named = true;
  size_t units = 0;
  for (const tree_frame* at = frame; at != NULL; at = at->parent) units += at->name.count + 1;
  if (units == 0) return false;
  tree_path* path = walk->failed_at;
  path->units = static_cast<char16_t*>(malloc(units * sizeof(char16_t)));
  if (path->units == NULL) {
    walk->failure = op_outcome_of(OUTCOME_NO_MEMORY);
    return false;
  }
  // The chain runs upward; the path is written from its end.
  size_t end = units;
  for (const tree_frame* at = frame; at != NULL; at = at->parent) {
    end -= at->name.count + 1;
    memcpy(path->units + end, at->name.units, at->name.count * sizeof(char16_t));
    path->units[end + at->name.count] = 0;
  }
  path->count = units;
  return false;
}

static bool fail_with(tree_walk* walk, const tree_frame* frame, sys_error error) {
  if (error.code == SYS_MOUNT) return fail(walk, frame, op_outcome{OUTCOME_TREE_MOUNT, error});
  if (error.code == SYS_CHANGED) return fail(walk, frame, op_outcome{OUTCOME_ENTRY_CHANGED, error});
  if (error.code == SYS_BUSY) return fail(walk, frame, op_outcome{OUTCOME_TREE_BUSY, error});
  return fail(walk, frame, op_system_failure(OUTCOME_TREE_REMOVAL_FAILED, error));
}

static bool clear_and_remove(tree_walk* walk, sys_file* dir, const tree_frame* frame,
                             uint32_t depth);

// Enters the directory entry of parent, only if it is still the directory
// the listing showed, and removes it with all it holds. The removal counts
// once the name no longer leads to it, which a deferred deletion may not
// have brought about.
static bool remove_subtree(tree_walk* walk, sys_file* parent, const tree_frame* frame,
                           const tree_entry* entry, uint32_t depth) {
  sys_file* child = NULL;
  sys_identity live;
  if (depth > MAX_TREE_DEPTH) return fail(walk, frame, op_outcome_of(OUTCOME_TREE_DEPTH));
  sys_error error = sys_tree_open_directory(walk->tree, parent, frame->name, &child);
  // Gone since the listing: nothing of it is left to remove.
  if (error.code == SYS_ENOENT) return true;
  if (sys_failed(error)) return fail_with(walk, frame, error);
  error = sys_identify(child, &live);
  bool same = !sys_failed(error) && live.kind == SYS_ENTRY_DIRECTORY && live.dev == entry->dev &&
              live.ino == entry->ino;
  bool removed = false;
  if (sys_failed(error)) {
    fail_with(walk, frame, error);
  } else if (!same) {
    fail(walk, frame, op_outcome_of(OUTCOME_ENTRY_CHANGED));
  } else {
    removed = clear_and_remove(walk, child, frame, depth);
  }
  sys_close_file(child);
  if (!removed) return false;
  error = sys_tree_confirm_removed(parent, frame->name, &live);
  if (sys_failed(error)) return fail_with(walk, frame, error);
  return true;
}

// Removes the entries of one batch of dir's listing.
static bool clear_batch(tree_walk* walk, sys_file* dir, const tree_frame* frame, uint32_t depth,
                        const tree_listing* listing) {
  for (size_t at = 0; at < listing->count; at++) {
    const tree_entry* entry = &listing->entries[at];
    tree_frame child = {frame, sys_text{listing->units + entry->offset, entry->count}};
    bool cleared = true;
    if (entry->mount_root) {
      cleared = fail_with(walk, &child, sys_error{SYS_MOUNT, 0});
    } else if (entry->kind == SYS_ENTRY_DIRECTORY) {
      cleared = remove_subtree(walk, dir, &child, entry, depth + 1);
    } else {
      sys_error error = sys_tree_unlink(walk->tree, dir, child.name);
      if (sys_failed(error)) cleared = fail_with(walk, &child, error);
    }
    if (!cleared) return false;
  }
  return true;
}

// Removes every entry the listing of dir shows, once, a batch at a time: each
// batch goes on where the one before ended, past the entries already gone.
static bool clear_once(tree_walk* walk, sys_file* dir, const tree_frame* frame, uint32_t depth) {
  tree_listing listing;
  memset(&listing, 0, sizeof(listing));
  sys_identity self;
  bool cleared = true;
  bool more = true;
  for (bool first = true; cleared && more; first = false) {
    reuse_listing(&listing);
    // Only a directory's identity is compared, before it is entered; anything
    // else goes by its name as itself, so its kind is all that is needed.
    sys_error error =
        sys_list_entries_batch(dir, first, true, &self, collect_entry, &listing, &more);
    if (listing.no_memory) {
      cleared = fail(walk, frame, op_outcome_of(OUTCOME_NO_MEMORY));
    } else if (sys_failed(error)) {
      cleared = fail_with(walk, frame, error);
    } else {
      cleared = clear_batch(walk, dir, frame, depth, &listing);
    }
  }
  release_listing(&listing);
  return cleared;
}

// Clears dir and deletes it, listing it again while entries come in.
static bool clear_and_remove(tree_walk* walk, sys_file* dir, const tree_frame* frame,
                             uint32_t depth) {
  for (int round = 0; round < MAX_CLEAR_ROUNDS; round++) {
    if (!clear_once(walk, dir, frame, depth)) return false;
    sys_error error = sys_tree_remove_directory(walk->tree, dir);
    if (!sys_failed(error)) return true;
    if (error.code != SYS_NOT_EMPTY) return fail_with(walk, frame, error);
  }
  return fail_with(walk, frame, sys_error{SYS_NOT_EMPTY, 0});
}

// The outcome of an open of the tree's own entry that failed.
static op_outcome open_failure(sys_error error) {
  if (error.code == SYS_MOUNT) return op_outcome_of(OUTCOME_UNSUPPORTED_CHILD);
  if (error.code == SYS_ALIAS) return op_outcome_of(OUTCOME_INVALID_COMPONENT);
  if (error.code == SYS_CHANGED) return op_outcome_of(OUTCOME_ENTRY_CHANGED);
  if (error.code == SYS_BUSY) return op_outcome_of(OUTCOME_TREE_BUSY);
  return op_system_failure(OUTCOME_CANNOT_OPEN_CHILD, error);
}

// Opens name of dir as itself for its removal. A directory is opened to be
// listed; anything else only to be deleted, so that an entry that may not be
// read still goes. The first open tells which, and a directory is opened
// again and must be the same object.
static op_outcome open_entry_as_itself(sys_file* dir, const sys_name* name, sys_file** file,
                                       sys_identity* live) {
  sys_file* opened = NULL;
  sys_identity again;
  *file = NULL;
  if (!validate_component(name->text)) return op_outcome_of(OUTCOME_INVALID_COMPONENT);
  sys_error error = sys_tree_open_entry(dir, name, false, &opened);
  if (!sys_failed(error)) error = sys_identify(opened, live);
  if (!sys_failed(error) && live->kind != SYS_ENTRY_DIRECTORY) {
    *file = opened;
    return OP_SUCCEEDED;
  }
  if (opened != NULL) sys_close_file(opened);
  opened = NULL;
  if (sys_failed(error)) return open_failure(error);
  error = sys_tree_open_entry(dir, name, true, &opened);
  if (!sys_failed(error)) error = sys_identify(opened, &again);
  if (!sys_failed(error) && (again.kind != SYS_ENTRY_DIRECTORY || again.dev != live->dev ||
                             again.ino != live->ino)) {
    error = sys_error{SYS_CHANGED, 0};
  }
  if (sys_failed(error)) {
    if (opened != NULL) sys_close_file(opened);
    return open_failure(error);
  }
  *file = opened;
  return OP_SUCCEEDED;
}

// The tree's own entry: a directory is cleared first, anything else goes as
// itself.
static bool remove_top(tree_walk* walk, sys_file* child, const sys_identity* live) {
  if (live->kind == SYS_ENTRY_DIRECTORY) return clear_and_remove(walk, child, NULL, 0);
  sys_error error = sys_tree_remove_directory(walk->tree, child);
  if (sys_failed(error)) return fail_with(walk, NULL, error);
  return true;
}

op_outcome ops_remove_tree(sys_file* dir, const sys_name* name, const caller_identity* identity,
                           tree_path* failed_at) {
  sys_file* child = NULL;
  sys_identity live;
  tree_walk walk = {NULL, OP_SUCCEEDED, failed_at};
  // The entry is opened as itself, whatever its kind: a directory is the
  // tree, anything else (a link, a file of several names, a read-only one)
  // is removed as that one entry.
  op_outcome outcome = open_entry_as_itself(dir, name, &child, &live);
  if (op_failed(outcome)) return outcome;
  outcome = op_outcome_of(identity_compare_as_itself(identity, &live));
  bool removed = false;
  if (!op_failed(outcome)) {
    sys_error error = sys_tree_begin(child, &walk.tree);
    if (sys_failed(error)) {
      fail_with(&walk, NULL, error);
    } else {
      removed = remove_top(&walk, child, &live);
      // Once the entry is deleted, what is left of the system's own making (a
      // private directory a racer emptied first or planted a file in) is no
      // failure of the removal, which happened.
      sys_tree_end(walk.tree, removed);
    }
  }
  // A deletion the system deferred takes effect as the last handle closes:
  // only a name that no longer leads to the entry is a removal done.
  sys_close_file(child);
  if (removed) {
    sys_error error = sys_tree_confirm_removed(dir, name->text, &live);
    if (sys_failed(error)) fail_with(&walk, NULL, error);
  }
  if (!op_failed(outcome)) outcome = walk.failure;
  return outcome;
}

void ops_tree_path_release(tree_path* path) {
  free(path->units);
  path->named = false;
  path->units = NULL;
  path->count = 0;
}
