// Removing a directory and everything below it, only while the directory is
// the object that was compared, and never beyond it.
#ifndef CORVANE_OPS_REMOVE_TREE_H
#define CORVANE_OPS_REMOVE_TREE_H

#include <stddef.h>
#include <stdint.h>

#include <atomic>

#include "../sys/sys.h"
#include "identity.h"
#include "outcome.h"

// Where the walk stopped: the components below the tree's directory, each
// followed by U+0000; none for the directory itself. named is false when the
// call failed before the walk began (the open or the comparison).
struct tree_path {
  bool named;
  char16_t* units;
  size_t count;
};

// Shared by the thread that runs a removal, which counts what it removed, and
// the JavaScript thread, which reads the count and may ask the removal to stop
// before its next step.
struct tree_control {
  std::atomic<uint32_t> stop;
  std::atomic<uint64_t> removed;
  // How many threads may remove independent subtrees at once; set before the
  // removal starts.
  uint32_t concurrency;
};

// The most threads one removal uses.
constexpr uint32_t MAX_TREE_CONCURRENCY = 64;

// The directory name of dir goes with all it holds, bottom-up, each entry as
// itself (a link, never its target; one name of a file with several), every
// deletion relative to a held handle of its parent and never into another
// mount; an entry that is no directory goes as itself. On failure
// *failed_at names the entry that stopped it; the caller releases it on every
// path. With a control, a stop ends the removal with OUTCOME_ABORTED: what
// was removed stays removed, and the rest stays in place under its name,
// whole.
op_outcome ops_remove_tree(sys_file* dir, const sys_name* name, const caller_identity* identity,
                           tree_control* control, tree_path* failed_at);

// The tree's own entry, opened as itself and compared, and what it was.
struct tree_top {
  sys_file* file;
  sys_identity live;
};

// The three steps of ops_remove_tree: the open and comparison of the tree's
// own entry, which use dir; the walk, which uses only the tree's own entry
// (closed by it) and what it opens below; and, after a walk that succeeded,
// the confirmation that name in dir no longer leads to the entry, which a
// deletion the system deferred may not have brought about.
op_outcome ops_remove_tree_open(sys_file* dir, const sys_name* name,
                                const caller_identity* identity, tree_top* top);
op_outcome ops_remove_tree_walk(tree_top* top, tree_control* control, tree_path* failed_at);
op_outcome ops_remove_tree_confirm(sys_file* dir, const sys_name* name, const tree_top* top,
                                   tree_path* failed_at);

// The removal on several threads: the thread that runs
// ops_remove_tree_walk_shared and those that run ops_remove_tree_help with the
// same share remove the tree side by side: each directory is listed by one
// thread, and the entries of each batch of its listing are taken by any of
// them, at any depth. Helpers that come before the tree is listed wait for
// it, and end when the removal does; the share goes only when every thread
// is done with it. ops_tree_share_finish lets the helpers go when the removal
// ended before its walk began.
struct tree_share;

tree_share* ops_tree_share_new(tree_control* control, tree_path* failed_at);
void ops_tree_share_free(tree_share* share);
void ops_tree_share_finish(tree_share* share);
op_outcome ops_remove_tree_walk_shared(tree_top* top, tree_share* share);
void ops_remove_tree_help(tree_share* share);

// For tests, which see what each thread does: watch is called on the thread
// that made each deletion, after it was counted, with the entry's depth below
// the tree's directory (0 for the tree's own); set before the walk begins.
// ops_tree_share_idle tells how many threads wait for work.
void ops_tree_share_watch(tree_share* share, void (*watch)(void* context, uint32_t depth),
                          void* context);
uint32_t ops_tree_share_idle(tree_share* share);

void ops_tree_path_release(tree_path* path);

#endif
