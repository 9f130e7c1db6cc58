// The tree-removal walk: the rules are here; sys_tree_* does each step.
#include "remove_tree.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <new>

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
  tree_control* control;
  // Set when another thread of the same removal failed; NULL for one thread.
  const std::atomic<uint32_t>* halted;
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

// True when the caller asked the removal to stop, or another thread of it
// failed; it then ends as aborted, at no entry of its own.
static bool stopped(tree_walk* walk) {
  bool halted = walk->halted != NULL && walk->halted->load(std::memory_order_acquire) != 0;
  if (!halted &&
      (walk->control == NULL || walk->control->stop.load(std::memory_order_acquire) == 0)) {
    return false;
  }
  if (!op_failed(walk->failure)) walk->failure = op_outcome_of(OUTCOME_ABORTED);
  return true;
}

static void count_removed(tree_walk* walk) {
  if (walk->control != NULL) walk->control->removed.fetch_add(1, std::memory_order_relaxed);
}

static bool fail_with(tree_walk* walk, const tree_frame* frame, sys_error error) {
  if (error.code == SYS_MOUNT) return fail(walk, frame, op_outcome{OUTCOME_TREE_MOUNT, error});
  if (error.code == SYS_CHANGED) return fail(walk, frame, op_outcome{OUTCOME_ENTRY_CHANGED, error});
  if (error.code == SYS_BUSY) return fail(walk, frame, op_outcome{OUTCOME_TREE_BUSY, error});
  return fail(walk, frame, op_system_failure(OUTCOME_TREE_REMOVAL_FAILED, error));
}

static bool clear_and_remove(tree_walk* walk, sys_file* dir, const tree_frame* frame,
                             uint32_t depth, tree_share* share);
static bool share_once(tree_share* share, tree_walk* walk, sys_file* dir,
                       const tree_frame* frame, uint32_t depth);

// Opens the directory entry of parent as *child, only if it is still the
// directory the listing showed, with what it is in *live. True with *child
// NULL when the entry went since the listing and nothing of it is left;
// false after recording why it could not be entered.
static bool enter_directory(tree_walk* walk, sys_file* parent, const tree_frame* frame,
                            const tree_entry* entry, sys_file** child, sys_identity* live) {
  *child = NULL;
  sys_error error = sys_tree_open_directory(walk->tree, parent, frame->name, child);
  if (error.code == SYS_ENOENT) return true;
  if (sys_failed(error)) return fail_with(walk, frame, error);
  error = sys_identify(*child, live);
  bool same = !sys_failed(error) && live->kind == SYS_ENTRY_DIRECTORY && live->dev == entry->dev &&
              live->ino == entry->ino;
  if (same) return true;
  sys_close_file(*child);
  *child = NULL;
  if (sys_failed(error)) return fail_with(walk, frame, error);
  return fail(walk, frame, op_outcome_of(OUTCOME_ENTRY_CHANGED));
}

// The deletion of a directory entered by enter_directory, whose handle is
// closed, counts once the name no longer leads to it, which a deferred
// deletion may not have brought about.
static bool confirm_removed(tree_walk* walk, sys_file* parent, const tree_frame* frame,
                            const sys_identity* live) {
  sys_error error = sys_tree_confirm_removed(parent, frame->name, live);
  if (sys_failed(error)) return fail_with(walk, frame, error);
  return true;
}

// Enters the directory entry of parent and removes it with all it holds.
static bool remove_subtree(tree_walk* walk, sys_file* parent, const tree_frame* frame,
                           const tree_entry* entry, uint32_t depth) {
  sys_file* child = NULL;
  sys_identity live;
  if (depth > MAX_TREE_DEPTH) return fail(walk, frame, op_outcome_of(OUTCOME_TREE_DEPTH));
  if (!enter_directory(walk, parent, frame, entry, &child, &live)) return false;
  if (child == NULL) return true;
  bool removed = clear_and_remove(walk, child, frame, depth, NULL);
  sys_close_file(child);
  return removed && confirm_removed(walk, parent, frame, &live);
}

// Removes entry at of the listing of dir, as itself.
static bool remove_entry(tree_walk* walk, sys_file* dir, const tree_frame* frame,
                         const tree_listing* listing, size_t at, uint32_t depth) {
  const tree_entry* entry = &listing->entries[at];
  tree_frame child = {frame, sys_text{listing->units + entry->offset, entry->count}};
  if (stopped(walk)) return false;
  if (entry->mount_root) return fail_with(walk, &child, sys_error{SYS_MOUNT, 0});
  if (entry->kind == SYS_ENTRY_DIRECTORY) return remove_subtree(walk, dir, &child, entry, depth + 1);
  sys_error error = sys_tree_unlink(walk->tree, dir, child.name);
  if (sys_failed(error)) return fail_with(walk, &child, error);
  count_removed(walk);
  return true;
}

// Removes the entries of one batch of dir's listing.
static bool clear_batch(tree_walk* walk, sys_file* dir, const tree_frame* frame, uint32_t depth,
                        const tree_listing* listing) {
  for (size_t at = 0; at < listing->count; at++) {
    if (!remove_entry(walk, dir, frame, listing, at, depth)) return false;
  }
  return true;
}

// Lists the next batch of dir into listing, from the start when first; false
// after recording why it could not.
static bool list_batch(tree_walk* walk, sys_file* dir, const tree_frame* frame, bool first,
                       tree_listing* listing, bool* more) {
  sys_identity self;
  reuse_listing(listing);
  // Only a directory's identity is compared, before it is entered; anything
  // else goes by its name as itself, so its kind is all that is needed.
  sys_error error = sys_list_entries_batch(dir, first, true, &self, collect_entry, listing, more);
  if (listing->no_memory) return fail(walk, frame, op_outcome_of(OUTCOME_NO_MEMORY));
  if (sys_failed(error)) return fail_with(walk, frame, error);
  return true;
}

// Removes every entry the listing of dir shows, once, a batch at a time: each
// batch goes on where the one before ended, past the entries already gone.
static bool clear_once(tree_walk* walk, sys_file* dir, const tree_frame* frame, uint32_t depth) {
  tree_listing listing;
  memset(&listing, 0, sizeof(listing));
  bool cleared = true;
  bool more = true;
  for (bool first = true; cleared && more; first = false) {
    cleared = list_batch(walk, dir, frame, first, &listing, &more) &&
              clear_batch(walk, dir, frame, depth, &listing);
  }
  release_listing(&listing);
  return cleared;
}

// Clears dir and deletes it, listing it again while entries come in; with a
// share, its entries are removed by the threads of the removal (share_once).
static bool clear_and_remove(tree_walk* walk, sys_file* dir, const tree_frame* frame,
                             uint32_t depth, tree_share* share) {
  for (int round = 0; round < MAX_CLEAR_ROUNDS; round++) {
    bool cleared = share != NULL ? share_once(share, walk, dir, frame, depth)
                                 : clear_once(walk, dir, frame, depth);
    if (!cleared || stopped(walk)) return false;
    sys_error error = sys_tree_remove_directory(walk->tree, dir);
    if (!sys_failed(error)) {
      count_removed(walk);
      return true;
    }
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
  if (live->kind == SYS_ENTRY_DIRECTORY) return clear_and_remove(walk, child, NULL, 0, NULL);
  if (stopped(walk)) return false;
  sys_error error = sys_tree_remove_directory(walk->tree, child);
  if (sys_failed(error)) return fail_with(walk, NULL, error);
  count_removed(walk);
  return true;
}

op_outcome ops_remove_tree_open(sys_file* dir, const sys_name* name,
                                const caller_identity* identity, tree_top* top) {
  // The entry is opened as itself, whatever its kind: a directory is the
  // tree, anything else (a link, a file of several names, a read-only one)
  // is removed as that one entry.
  op_outcome outcome = open_entry_as_itself(dir, name, &top->file, &top->live);
  if (op_failed(outcome)) return outcome;
  outcome = op_outcome_of(identity_compare_as_itself(identity, &top->live));
  if (op_failed(outcome)) {
    sys_close_file(top->file);
    top->file = NULL;
  }
  return outcome;
}

op_outcome ops_remove_tree_walk(tree_top* top, tree_control* control, tree_path* failed_at) {
  tree_walk walk = {NULL, control, NULL, OP_SUCCEEDED, failed_at};
  sys_error error = sys_tree_begin(top->file, &walk.tree);
  if (sys_failed(error)) {
    fail_with(&walk, NULL, error);
  } else {
    bool removed = remove_top(&walk, top->file, &top->live);
    // Once the entry is deleted, what is left of the system's own making (a
    // private directory a racer emptied first or planted a file in) is no
    // failure of the removal, which happened.
    sys_tree_end(walk.tree, removed);
  }
  // A deletion the system deferred takes effect as the last handle closes.
  sys_close_file(top->file);
  top->file = NULL;
  return walk.failure;
}

op_outcome ops_remove_tree_confirm(sys_file* dir, const sys_name* name, const tree_top* top,
                                   tree_path* failed_at) {
  // Only a name that no longer leads to the entry is a removal done.
  tree_walk walk = {NULL, NULL, NULL, OP_SUCCEEDED, failed_at};
  sys_error error = sys_tree_confirm_removed(dir, name->text, &top->live);
  if (sys_failed(error)) fail_with(&walk, NULL, error);
  return walk.failure;
}

op_outcome ops_remove_tree(sys_file* dir, const sys_name* name, const caller_identity* identity,
                           tree_control* control, tree_path* failed_at) {
  tree_top top = {NULL, {}};
  op_outcome outcome = ops_remove_tree_open(dir, name, identity, &top);
  if (!op_failed(outcome)) outcome = ops_remove_tree_walk(&top, control, failed_at);
  if (!op_failed(outcome)) outcome = ops_remove_tree_confirm(dir, name, &top, failed_at);
  return outcome;
}

// ---- Several threads -------------------------------------------------------
// The entries of one directory are shared out: each thread takes the next one
// and removes it, a subtree whole, with a walk of its own. That directory is
// the first one from the tree's own down that holds more than one entry (a
// node_modules is often alone in its parent). Only the thread that began the
// removal lists it, a batch at a time: the next batch is listed once every
// entry of the one before is done, so the handle's listing is never used by
// two threads. That thread then deletes the directories from there up and
// ends the removal, so the tree is taken out of reach once and put back once,
// as with one thread.

struct tree_share {
  sys_lock lock;
  sys_cond changed;
  tree_control* control;
  tree_path* failed_at;
  // A failure anywhere stops every thread before its next entry.
  std::atomic<uint32_t> halted;
  // Under lock: whether entries may be taken, whether the removal is over,
  // the directory whose batch is shared out and where it is, the next entry
  // to take and how many are being removed.
  bool ready;
  bool finished;
  sys_tree* tree;
  sys_file* dir;
  const tree_frame* frame;
  uint32_t depth;
  const tree_listing* listing;
  size_t next;
  size_t busy;
  op_outcome failure;
};

tree_share* ops_tree_share_new(tree_control* control, tree_path* failed_at) {
  tree_share* share = static_cast<tree_share*>(calloc(1, sizeof(tree_share)));
  if (share == NULL) return NULL;
  new (&share->halted) std::atomic<uint32_t>(0);
  sys_lock_init(&share->lock);
  sys_cond_init(&share->changed);
  share->control = control;
  share->failed_at = failed_at;
  share->failure = OP_SUCCEEDED;
  return share;
}

void ops_tree_share_free(tree_share* share) {
  if (share == NULL) return;
  sys_cond_destroy(&share->changed);
  sys_lock_destroy(&share->lock);
  free(share);
}

// Keeps the first failure of any thread, with where it happened; called with
// the lock held. The walk's own is released either way.
static void keep_failure(tree_share* share, tree_walk* walk) {
  if (!op_failed(walk->failure)) return;
  if (!op_failed(share->failure)) {
    share->failure = walk->failure;
    ops_tree_path_release(share->failed_at);
    *share->failed_at = *walk->failed_at;
    memset(walk->failed_at, 0, sizeof(*walk->failed_at));
  }
  ops_tree_path_release(walk->failed_at);
  walk->failure = OP_SUCCEEDED;
  share->halted.store(1, std::memory_order_release);
}

static void finish(tree_share* share) {
  sys_lock_take(&share->lock);
  share->finished = true;
  sys_cond_wake_all(&share->changed);
  sys_lock_give(&share->lock);
}

void ops_tree_share_finish(tree_share* share) { finish(share); }

// Takes entries until none is left of this batch; called with the lock held.
static void take_entries(tree_share* share) {
  tree_path path;
  memset(&path, 0, sizeof(path));
  tree_walk walk = {share->tree, share->control, &share->halted, OP_SUCCEEDED, &path};
  while (share->ready && !op_failed(share->failure) && share->next < share->listing->count) {
    size_t at = share->next++;
    share->busy++;
    sys_lock_give(&share->lock);
    remove_entry(&walk, share->dir, share->frame, share->listing, at, share->depth);
    sys_lock_take(&share->lock);
    share->busy--;
    keep_failure(share, &walk);
    sys_cond_wake_all(&share->changed);
  }
}

void ops_remove_tree_help(tree_share* share) {
  sys_lock_take(&share->lock);
  // A helper stays for every batch: it waits while the next one is listed.
  while (!share->finished) {
    if (share->ready) take_entries(share);
    if (!share->finished) sys_cond_wait(&share->changed, &share->lock);
  }
  sys_lock_give(&share->lock);
}

// The entries of one batch of dir's listing, removed by every thread that
// comes; true when none failed.
static bool share_batch(tree_share* share, sys_file* dir, const tree_frame* frame,
                        const tree_listing* listing, uint32_t depth) {
  sys_lock_take(&share->lock);
  share->dir = dir;
  share->frame = frame;
  share->depth = depth;
  share->listing = listing;
  share->next = 0;
  share->ready = true;
  sys_cond_wake_all(&share->changed);
  take_entries(share);
  while (share->busy != 0) sys_cond_wait(&share->changed, &share->lock);
  // No thread takes from the batch once it is not ready and none is busy.
  share->ready = false;
  share->listing = NULL;
  bool failed = op_failed(share->failure);
  sys_lock_give(&share->lock);
  return !failed;
}

// Goes down into the one directory entry of dir and removes it with its
// entries shared out.
static bool descend(tree_share* share, tree_walk* walk, sys_file* dir, const tree_frame* frame,
                    const tree_listing* listing, uint32_t depth) {
  const tree_entry* entry = &listing->entries[0];
  tree_frame child_frame = {frame, sys_text{listing->units + entry->offset, entry->count}};
  sys_file* child = NULL;
  sys_identity live;
  if (stopped(walk)) return false;
  if (!enter_directory(walk, dir, &child_frame, entry, &child, &live)) return false;
  if (child == NULL) return true;
  bool removed = clear_and_remove(walk, child, &child_frame, depth + 1, share);
  sys_close_file(child);
  return removed && confirm_removed(walk, dir, &child_frame, &live);
}

// Removes every entry the listing of dir shows, once, a batch at a time: a
// directory whose whole listing is one directory is gone down into, the
// entries of any other are shared out.
static bool share_once(tree_share* share, tree_walk* walk, sys_file* dir,
                       const tree_frame* frame, uint32_t depth) {
  tree_listing listing;
  memset(&listing, 0, sizeof(listing));
  bool cleared = true;
  bool more = true;
  for (bool first = true; cleared && more; first = false) {
    cleared = list_batch(walk, dir, frame, first, &listing, &more);
    if (!cleared) break;
    const tree_entry* only = first && !more && listing.count == 1 ? &listing.entries[0] : NULL;
    if (only != NULL && only->kind == SYS_ENTRY_DIRECTORY && !only->mount_root &&
        depth < MAX_TREE_DEPTH) {
      cleared = descend(share, walk, dir, frame, &listing, depth);
    } else {
      cleared = share_batch(share, dir, frame, &listing, depth);
    }
  }
  release_listing(&listing);
  return cleared;
}

op_outcome ops_remove_tree_walk_shared(tree_top* top, tree_share* share) {
  tree_path path;
  memset(&path, 0, sizeof(path));
  tree_walk walk = {NULL, share->control, &share->halted, OP_SUCCEEDED, &path};
  sys_error error = sys_tree_begin(top->file, &walk.tree);
  if (sys_failed(error)) {
    fail_with(&walk, NULL, error);
  } else {
    sys_lock_take(&share->lock);
    share->tree = walk.tree;
    sys_lock_give(&share->lock);
    // An entry that is no directory is one deletion, for this thread alone.
    bool removed = top->live.kind == SYS_ENTRY_DIRECTORY
                       ? clear_and_remove(&walk, top->file, NULL, 0, share)
                       : remove_top(&walk, top->file, &top->live);
    sys_tree_end(walk.tree, removed);
  }
  sys_lock_take(&share->lock);
  keep_failure(share, &walk);
  op_outcome outcome = share->failure;
  sys_lock_give(&share->lock);
  finish(share);
  sys_close_file(top->file);
  top->file = NULL;
  return outcome;
}

void ops_tree_path_release(tree_path* path) {
  free(path->units);
  path->named = false;
  path->units = NULL;
  path->count = 0;
}
