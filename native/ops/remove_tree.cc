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
                             uint32_t depth);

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
  bool removed = clear_and_remove(walk, child, frame, depth);
  sys_close_file(child);
  return removed && confirm_removed(walk, parent, frame, &live);
}

// Deletes the entry of dir that frame names, which the listing showed as no
// directory, as itself.
static bool unlink_entry(tree_walk* walk, sys_file* dir, const tree_frame* frame) {
  sys_error error = sys_tree_unlink(walk->tree, dir, frame->name);
  if (sys_failed(error)) return fail_with(walk, frame, error);
  count_removed(walk);
  return true;
}

// Removes entry at of the listing of dir, as itself.
static bool remove_entry(tree_walk* walk, sys_file* dir, const tree_frame* frame,
                         const tree_listing* listing, size_t at, uint32_t depth) {
  const tree_entry* entry = &listing->entries[at];
  tree_frame child = {frame, sys_text{listing->units + entry->offset, entry->count}};
  if (stopped(walk)) return false;
  if (entry->mount_root) return fail_with(walk, &child, sys_error{SYS_MOUNT, 0});
  if (entry->kind == SYS_ENTRY_DIRECTORY) return remove_subtree(walk, dir, &child, entry, depth + 1);
  return unlink_entry(walk, dir, &child);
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

// Clears dir and deletes it, listing it again while entries come in.
static bool clear_and_remove(tree_walk* walk, sys_file* dir, const tree_frame* frame,
                             uint32_t depth) {
  for (int round = 0; round < MAX_CLEAR_ROUNDS; round++) {
    if (!clear_once(walk, dir, frame, depth) || stopped(walk)) return false;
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
  if (live->kind == SYS_ENTRY_DIRECTORY) return clear_and_remove(walk, child, NULL, 0);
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
// Every directory of the tree is a node that one thread lists, a batch at a
// time, so that a handle's listing is never used by two threads. Each batch
// of more than one entry is shared while its lister goes through it: a
// thread with nothing to do takes the next entry of the shallowest batch
// shared, and removes it as the lister would have, a directory by listing
// and sharing it in turn. So threads help at whatever depth the work is (a
// project's few files beside one huge node_modules, a directory of many
// files). A node holds one hold for its listing and one for each entry taken
// from it and each of its subdirectories not yet done; whichever thread drops
// the last deletes it, closes it, confirms it gone and drops its hold on its
// parent, so a directory goes only after all it held. The thread that began
// the removal takes the tree out of reach and puts what is left back, once
// each, after every node is done.
//
// A node not yet done holds its directory open once entered, and is on the
// way from the tree's directory down to where some thread of the removal
// works; so a removal holds at most concurrency * (MAX_TREE_DEPTH + 1)
// directories open, as that many one-thread removals would, and in a tree of
// the usual depth far fewer.

struct tree_node {
  // NULL for the tree's own directory; a parent outlives its subdirectories.
  tree_node* parent;
  // NULL until the node is entered, and when it went before it was.
  sys_file* file;
  // What the listing showed, and what was entered.
  uint64_t listed_dev;
  uint64_t listed_ino;
  sys_identity live;
  // The node's name below its parent, in units of its own.
  tree_frame frame;
  uint32_t depth;
  int rounds;
  std::atomic<uint32_t> holds;
};

// A batch of a node's listing while its lister goes through it, on the
// lister's stack. Its entries are taken one at a time by counting next up:
// the lister without the lock, other threads with it, so that the lister
// takes the batch back (unshare_batch) only when no other thread reads it.
struct tree_batch {
  tree_node* node;
  const tree_listing* listing;
  std::atomic<size_t> next;
  // The next batch shared, under the share's lock.
  tree_batch* later;
};

struct tree_share {
  sys_lock lock;
  sys_cond changed;
  tree_control* control;
  tree_path* failed_at;
  // A failure anywhere stops every thread before its next entry.
  std::atomic<uint32_t> halted;
  // How many nodes are not yet done: the last one done wakes the waiters,
  // under lock.
  std::atomic<size_t> live_nodes;
  // Under lock: the threads waiting for work, whether the removal is over,
  // the tree, the batches shared, whether the tree's own went.
  uint32_t idle;
  bool finished;
  sys_tree* tree;
  tree_batch* batches;
  bool top_removed;
  op_outcome failure;
  // Told of every deletion, on the thread that made it (ops_tree_share_watch).
  void (*watch)(void* context, uint32_t depth);
  void* watch_context;
};

tree_share* ops_tree_share_new(tree_control* control, tree_path* failed_at) {
  tree_share* share = static_cast<tree_share*>(calloc(1, sizeof(tree_share)));
  if (share == NULL) return NULL;
  new (&share->halted) std::atomic<uint32_t>(0);
  new (&share->live_nodes) std::atomic<size_t>(0);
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

void ops_tree_share_watch(tree_share* share, void (*watch)(void* context, uint32_t depth),
                          void* context) {
  share->watch = watch;
  share->watch_context = context;
}

uint32_t ops_tree_share_idle(tree_share* share) {
  sys_lock_take(&share->lock);
  uint32_t idle = share->idle;
  sys_lock_give(&share->lock);
  return idle;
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

// Passes a failure of walk on at once, so that every thread stops before its
// next entry; true while the removal goes on.
static bool go_on(tree_share* share, tree_walk* walk) {
  if (op_failed(walk->failure)) {
    sys_lock_take(&share->lock);
    keep_failure(share, walk);
    sys_lock_give(&share->lock);
  }
  return share->halted.load(std::memory_order_acquire) == 0;
}

static void finish(tree_share* share) {
  sys_lock_take(&share->lock);
  share->finished = true;
  sys_cond_wake_all(&share->changed);
  sys_lock_give(&share->lock);
}

void ops_tree_share_finish(tree_share* share) { finish(share); }

static void count_shared(tree_share* share, tree_walk* walk, uint32_t depth) {
  count_removed(walk);
  if (share->watch != NULL) share->watch(share->watch_context, depth);
}

static const tree_frame* frame_of(const tree_node* node) {
  return node->parent != NULL ? &node->frame : NULL;
}

// A node for the directory entry name of parent, which takes a hold on
// parent; NULL when there is no memory for it.
static tree_node* new_node(tree_share* share, tree_node* parent, sys_text name,
                           const tree_entry* entry) {
  tree_node* node = static_cast<tree_node*>(calloc(1, sizeof(tree_node)));
  char16_t* units = static_cast<char16_t*>(malloc((name.count + 1) * sizeof(char16_t)));
  if (node == NULL || units == NULL) {
    free(node);
    free(units);
    return NULL;
  }
  memcpy(units, name.units, name.count * sizeof(char16_t));
  units[name.count] = 0;
  new (&node->holds) std::atomic<uint32_t>(1);
  node->parent = parent;
  node->listed_dev = entry->dev;
  node->listed_ino = entry->ino;
  node->frame = tree_frame{frame_of(parent), sys_text{units, name.count}};
  node->depth = parent->depth + 1;
  parent->holds.fetch_add(1, std::memory_order_relaxed);
  share->live_nodes.fetch_add(1, std::memory_order_relaxed);
  return node;
}

// Frees a node that is done; the last one lets the thread that began the
// removal end it.
static void free_node(tree_share* share, tree_node* node) {
  if (node->parent != NULL) free(const_cast<char16_t*>(node->frame.name.units));
  free(node);
  if (share->live_nodes.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  sys_lock_take(&share->lock);
  sys_cond_wake_all(&share->changed);
  sys_lock_give(&share->lock);
}

// Lets the threads of the removal take entries of batch.
static void share_batch(tree_share* share, tree_batch* batch) {
  sys_lock_take(&share->lock);
  batch->later = share->batches;
  share->batches = batch;
  if (share->idle != 0) sys_cond_wake_all(&share->changed);
  sys_lock_give(&share->lock);
}

// Takes batch back: once it returns, no other thread reads it.
static void unshare_batch(tree_share* share, tree_batch* batch) {
  sys_lock_take(&share->lock);
  tree_batch** at = &share->batches;
  while (*at != batch) at = &(*at)->later;
  *at = batch->later;
  sys_lock_give(&share->lock);
}

// The next entry of the shallowest batch shared that has one left, copied
// into claimed with a hold on its node, which is returned; NULL when there
// is none. Called with the lock held; false in *copied when there was no
// memory for the copy, the hold then not taken.
static tree_node* take_shared_entry(tree_share* share, tree_listing* claimed, bool* copied) {
  *copied = true;
  for (;;) {
    tree_batch* shallowest = NULL;
    for (tree_batch* batch = share->batches; batch != NULL; batch = batch->later) {
      if (batch->next.load(std::memory_order_relaxed) >= batch->listing->count) continue;
      if (shallowest == NULL || batch->node->depth < shallowest->node->depth) shallowest = batch;
    }
    if (shallowest == NULL) return NULL;
    size_t at = shallowest->next.fetch_add(1, std::memory_order_relaxed);
    // The lister took the last ones meanwhile.
    if (at >= shallowest->listing->count) continue;
    const tree_listing* listing = shallowest->listing;
    const tree_entry* entry = &listing->entries[at];
    sys_dir_entry copy;
    memset(&copy, 0, sizeof(copy));
    copy.name = sys_text{listing->units + entry->offset, entry->count};
    copy.identity.kind = entry->kind;
    copy.identity.dev = entry->dev;
    copy.identity.ino = entry->ino;
    copy.mount_root = entry->mount_root;
    reuse_listing(claimed);
    if (!collect_entry(claimed, &copy)) {
      *copied = false;
      return shallowest->node;
    }
    shallowest->node->holds.fetch_add(1, std::memory_order_relaxed);
    return shallowest->node;
  }
}

// Drops one hold on node. The last deletes the directory, unless the removal
// stopped, closes it, confirms it gone and goes on to its parent's hold. A
// directory into which entries came meanwhile comes back, to be listed again
// by this thread with the hold of its listing; otherwise NULL.
static tree_node* release_node(tree_share* share, tree_walk* walk, tree_node* node) {
  while (node != NULL) {
    if (node->holds.fetch_sub(1, std::memory_order_acq_rel) != 1) return NULL;
    bool removed = false;
    if (node->file != NULL && go_on(share, walk) && !stopped(walk)) {
      sys_error error = sys_tree_remove_directory(share->tree, node->file);
      if (error.code == SYS_NOT_EMPTY && ++node->rounds < MAX_CLEAR_ROUNDS) {
        node->holds.store(1, std::memory_order_relaxed);
        return node;
      }
      if (error.code == SYS_NOT_EMPTY) {
        fail_with(walk, frame_of(node), sys_error{SYS_NOT_EMPTY, 0});
      } else if (sys_failed(error)) {
        fail_with(walk, frame_of(node), error);
      } else {
        removed = true;
        count_shared(share, walk, node->depth);
      }
    }
    go_on(share, walk);
    tree_node* parent = node->parent;
    if (parent == NULL) {
      // The tree's own entry stays open for the thread that began the removal.
      sys_lock_take(&share->lock);
      share->top_removed = removed;
      sys_lock_give(&share->lock);
      free_node(share, node);
      return NULL;
    }
    if (node->file != NULL) sys_close_file(node->file);
    if (removed) {
      confirm_removed(walk, parent->file, &node->frame, &node->live);
      go_on(share, walk);
    }
    free_node(share, node);
    node = parent;
  }
  return NULL;
}

static bool clear_node(tree_share* share, tree_walk* walk, tree_node* node);

// Lists node, entered, and removes all it holds, with every node that comes
// back to be listed again; done when this thread's part is.
static bool clear_nodes(tree_share* share, tree_walk* walk, tree_node* node) {
  while (node != NULL) {
    clear_node(share, walk, node);
    node = release_node(share, walk, node);
  }
  return go_on(share, walk);
}

// Enters node, a directory entry of its parent, and clears it; a node whose
// entry went since the listing, or that comes after the removal stopped, is
// done without being entered.
static bool enter_node(tree_share* share, tree_walk* walk, tree_node* node) {
  if (go_on(share, walk) && !stopped(walk)) {
    tree_entry listed = {0, 0, SYS_ENTRY_DIRECTORY, false, node->listed_dev, node->listed_ino};
    enter_directory(walk, node->parent->file, &node->frame, &listed, &node->file, &node->live);
  }
  if (node->file == NULL) return clear_nodes(share, walk, release_node(share, walk, node));
  return clear_nodes(share, walk, node);
}

// Removes entry at of node's listing, as itself, a directory by going down
// into it.
static bool take_entry(tree_share* share, tree_walk* walk, tree_node* node,
                       const tree_listing* listing, size_t at) {
  const tree_entry* entry = &listing->entries[at];
  tree_frame child = {frame_of(node), sys_text{listing->units + entry->offset, entry->count}};
  if (stopped(walk)) return false;
  if (entry->mount_root) return fail_with(walk, &child, sys_error{SYS_MOUNT, 0});
  if (entry->kind != SYS_ENTRY_DIRECTORY) {
    if (!unlink_entry(walk, node->file, &child)) return false;
    if (share->watch != NULL) share->watch(share->watch_context, node->depth + 1);
    return true;
  }
  if (node->depth + 1 > MAX_TREE_DEPTH) return fail(walk, &child, op_outcome_of(OUTCOME_TREE_DEPTH));
  tree_node* made = new_node(share, node, child.name, entry);
  if (made == NULL) return fail(walk, &child, op_outcome_of(OUTCOME_NO_MEMORY));
  return enter_node(share, walk, made);
}

// Removes every entry the listing of node shows, once, a batch at a time,
// each batch of more than one entry shared meanwhile.
static bool clear_node(tree_share* share, tree_walk* walk, tree_node* node) {
  tree_listing listing;
  memset(&listing, 0, sizeof(listing));
  bool cleared = true;
  bool more = true;
  for (bool first = true; cleared && more; first = false) {
    cleared = list_batch(walk, node->file, frame_of(node), first, &listing, &more);
    if (!cleared) break;
    tree_batch batch;
    batch.node = node;
    batch.listing = &listing;
    new (&batch.next) std::atomic<size_t>(0);
    batch.later = NULL;
    bool shared = listing.count > 1;
    if (shared) share_batch(share, &batch);
    for (;;) {
      size_t at = batch.next.fetch_add(1, std::memory_order_relaxed);
      if (at >= listing.count) break;
      cleared = take_entry(share, walk, node, &listing, at) && go_on(share, walk);
      if (!cleared) break;
    }
    if (shared) unshare_batch(share, &batch);
  }
  release_listing(&listing);
  return go_on(share, walk);
}

// Takes entries of the batches shared until the removal is over or,
// until_done, until every node is done, whatever lets the helpers go (an
// environment that ends); called with the lock held.
static void serve(tree_share* share, bool until_done) {
  tree_path path;
  memset(&path, 0, sizeof(path));
  tree_listing claimed;
  memset(&claimed, 0, sizeof(claimed));
  while (until_done ? share->live_nodes.load(std::memory_order_acquire) != 0 : !share->finished) {
    bool copied = true;
    tree_node* node = take_shared_entry(share, &claimed, &copied);
    if (node == NULL) {
      share->idle++;
      sys_cond_wait(&share->changed, &share->lock);
      share->idle--;
      continue;
    }
    tree_walk walk = {share->tree, share->control, &share->halted, OP_SUCCEEDED, &path};
    if (!copied) {
      fail(&walk, frame_of(node), op_outcome_of(OUTCOME_NO_MEMORY));
      keep_failure(share, &walk);
      continue;
    }
    sys_lock_give(&share->lock);
    take_entry(share, &walk, node, &claimed, 0);
    clear_nodes(share, &walk, release_node(share, &walk, node));
    sys_lock_take(&share->lock);
    keep_failure(share, &walk);
  }
  release_listing(&claimed);
}

void ops_remove_tree_help(tree_share* share) {
  sys_lock_take(&share->lock);
  serve(share, false);
  sys_lock_give(&share->lock);
}

op_outcome ops_remove_tree_walk_shared(tree_top* top, tree_share* share) {
  tree_path path;
  memset(&path, 0, sizeof(path));
  tree_walk walk = {NULL, share->control, &share->halted, OP_SUCCEEDED, &path};
  sys_error error = sys_tree_begin(top->file, &walk.tree);
  if (sys_failed(error)) {
    fail_with(&walk, NULL, error);
  } else if (top->live.kind != SYS_ENTRY_DIRECTORY) {
    // An entry that is no directory is one deletion, for this thread alone.
    sys_tree_end(walk.tree, remove_top(&walk, top->file, &top->live));
  } else {
    tree_node* node = static_cast<tree_node*>(calloc(1, sizeof(tree_node)));
    if (node == NULL) {
      fail(&walk, NULL, op_outcome_of(OUTCOME_NO_MEMORY));
    } else {
      new (&node->holds) std::atomic<uint32_t>(1);
      node->file = top->file;
      node->live = top->live;
      sys_lock_take(&share->lock);
      share->tree = walk.tree;
      share->live_nodes.store(1, std::memory_order_relaxed);
      sys_lock_give(&share->lock);
      clear_nodes(share, &walk, node);
      // This thread helps below until every directory is done; only then
      // is nothing of the tree used by any thread.
      sys_lock_take(&share->lock);
      serve(share, true);
      sys_lock_give(&share->lock);
    }
    sys_tree_end(walk.tree, share->top_removed);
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
