// removeTree(dir, name, identity): the directory name of dir goes with all it
// holds, bottom-up, each entry as itself (a link, never its target; one name of
// a file with several), every deletion relative to a held handle of its parent
// and never into another mount. The rules are here; sys_tree_* does each step.
#include "remove_tree.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "../support/call_args.h"
#include "../support/errors.h"
#include "../support/resource.h"
#include "identity.h"
#include "component.h"
#include "open.h"
#include "remove.h"

// Directories below the tree's own that are entered at most; each level holds
// an open handle and its listing until its entries are gone.
constexpr uint32_t MAX_TREE_DEPTH = 1024;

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
// removed. A batch is what one request of the system lists, so a directory of
// any size is cleared with the memory of one batch per level.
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

// What stopped the removal, and where: path holds the components, each
// followed by U+0000.
struct tree_failure {
  const char* message;
  const char* code;
  char16_t* path;
  size_t path_units;
};

struct tree_walk {
  sys_tree* tree;
  tree_failure failure;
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
static bool fail(tree_walk* walk, const tree_frame* frame, const char* message, const char* code) {
  tree_failure* failure = &walk->failure;
  if (failure->message != NULL) return false;
  failure->message = message;
  failure->code = code;
  size_t units = 0;
  for (const tree_frame* at = frame; at != NULL; at = at->parent) units += at->name.count + 1;
  if (units == 0) return false;
  failure->path = static_cast<char16_t*>(malloc(units * sizeof(char16_t)));
  if (failure->path == NULL) {
    failure->message = "Native allocation failed";
    failure->code = "ENOMEM";
    return false;
  }
  // The chain runs upward; the path is written from its end.
  size_t end = units;
  for (const tree_frame* at = frame; at != NULL; at = at->parent) {
    end -= at->name.count + 1;
    memcpy(failure->path + end, at->name.units, at->name.count * sizeof(char16_t));
    failure->path[end + at->name.count] = 0;
  }
  failure->path_units = units;
  return false;
}

static bool fail_with(tree_walk* walk, const tree_frame* frame, sys_error error) {
  if (error.code == SYS_MOUNT) return fail(walk, frame, "Native tree holds a mount point", "EXDEV");
  if (error.code == SYS_CHANGED) return fail(walk, frame, "Prepared native entry changed", "ESTALE");
  if (error.code == SYS_ENOMEM) return fail(walk, frame, "Native allocation failed", "ENOMEM");
  if (error.code == SYS_BUSY) return fail(walk, frame, "Native tree removal failed", "EBUSY");
  return fail(walk, frame, "Native tree removal failed", error_code_for(error.code));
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
  if (depth > MAX_TREE_DEPTH) return fail(walk, frame, "Native tree exceeds depth limit", "E2BIG");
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
    fail(walk, frame, "Prepared native entry changed", "ESTALE");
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
      cleared = fail(walk, frame, "Native allocation failed", "ENOMEM");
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

// The error names the entry that stopped the removal by its own property
// "path": the components below the tree's directory, [] for that directory.
static void throw_tree_failure(napi_env env, const tree_failure* failure) {
  napi_value message = NULL;
  napi_value error = NULL;
  napi_value code = NULL;
  napi_value path = NULL;
  if (napi_create_string_utf8(env, failure->message, NAPI_AUTO_LENGTH, &message) != napi_ok ||
      napi_create_error(env, NULL, message, &error) != napi_ok) {
    return;
  }
  if (napi_create_string_utf8(env, failure->code, NAPI_AUTO_LENGTH, &code) == napi_ok) {
    napi_set_named_property(env, error, "code", code);
  }
  if (napi_create_array(env, &path) == napi_ok) {
    uint32_t index = 0;
    size_t start = 0;
    for (size_t at = 0; at < failure->path_units; at++) {
      if (failure->path[at] != 0) continue;
      napi_value component = NULL;
      if (napi_create_string_utf16(env, failure->path + start, at - start, &component) == napi_ok) {
        napi_set_element(env, path, index++, component);
      }
      start = at + 1;
    }
    napi_set_named_property(env, error, "path", path);
  }
  napi_throw(env, error);
}

// Opens name of root as itself for its removal, or returns NULL after
// throwing. A directory is opened to be listed; anything else only to be
// deleted, so that an entry that may not be read still goes. The first open
// tells which, and a directory is opened again and must be the same object.
static sys_file* open_entry_as_itself(napi_env env, native_resource* root, sys_text name) {
  sys_file* file = NULL;
  sys_file* directory = NULL;
  sys_identity first;
  sys_identity again;
  if (!validate_component(name)) {
    throw_coded_error(env, "Invalid native path component", "EINVAL");
    return NULL;
  }
  sys_error error = sys_open_child(root->file, name, false, SYS_CHILD_REMOVE, &file);
  if (!sys_failed(error)) error = sys_identify(file, &first);
  if (!sys_failed(error) && first.kind != SYS_ENTRY_DIRECTORY) return file;
  if (file != NULL) sys_close_file(file);
  if (!sys_failed(error)) {
    error = sys_open_child(root->file, name, true, SYS_CHILD_CLEAR, &directory);
    if (!sys_failed(error)) error = sys_identify(directory, &again);
    if (!sys_failed(error) && (again.kind != SYS_ENTRY_DIRECTORY || again.dev != first.dev ||
                               again.ino != first.ino)) {
      error = sys_error{SYS_CHANGED, 0};
    }
    if (!sys_failed(error)) return directory;
    if (directory != NULL) sys_close_file(directory);
  }
  if (error.code == SYS_MOUNT) {
    throw_coded_error(env, "Unsupported native child", "EINVAL");
  } else if (error.code == SYS_ALIAS) {
    throw_coded_error(env, "Invalid native path component", "EINVAL");
  } else if (error.code == SYS_CHANGED) {
    throw_coded_error(env, "Prepared native entry changed", "ESTALE");
  } else {
    throw_sys_error(env, "Cannot open native child", error);
  }
  return NULL;
}

// The tree's own entry: a directory is cleared first, anything else goes as
// itself.
static bool remove_top(tree_walk* walk, sys_file* child, const sys_identity* live) {
  if (live->kind == SYS_ENTRY_DIRECTORY) return clear_and_remove(walk, child, NULL, 0);
  sys_error error = sys_tree_remove_directory(walk->tree, child);
  if (sys_failed(error)) return fail_with(walk, NULL, error);
  return true;
}

napi_value js_removeTree(napi_env env, napi_callback_info info) {
  napi_value argv[3];
  napi_value result = NULL;
  napi_valuetype identity_type = napi_undefined;
  sys_text name;
  sys_file* child = NULL;
  sys_identity live;
  tree_walk walk;
  bool removed = false;
  memset(&walk, 0, sizeof(walk));
  if (!read_call_args(env, info, 3, argv)) return NULL;
  native_resource* root = unwrap_resource(env, argv[0], RESOURCE_KIND_FS);
  if (root == NULL) return NULL;
  if (!read_string_arg(env, argv[1], &name)) return NULL;

  // The entry is opened as itself, whatever its kind: a directory is the
  // tree, anything else (a link, a file of several names, a read-only one)
  // is removed as that one entry.
  child = open_entry_as_itself(env, root, name);
  if (child == NULL) goto done;
  if (napi_typeof(env, argv[2], &identity_type) != napi_ok || identity_type != napi_object ||
      sys_failed(sys_identify(child, &live)) || !identity_matches_as_itself(env, argv[2], &live)) {
    // Has no effect when a property has already thrown: the first error stands.
    throw_coded_error(env, "Prepared native entry changed", "ESTALE");
    goto done;
  }
  {
    sys_error error = sys_tree_begin(child, &walk.tree);
    if (sys_failed(error)) {
      fail_with(&walk, NULL, error);
    } else {
      removed = remove_top(&walk, child, &live);
      // Once the entry is deleted, what is left of the system's own making
      // (a private directory a racer emptied first or planted a file in) is
      // no failure of the removal, which happened.
      sys_tree_end(walk.tree, removed);
    }
  }
  // A deletion the system deferred takes effect as the last handle closes:
  // only a name that no longer leads to the entry is a removal done.
  sys_close_file(child);
  child = NULL;
  if (removed) {
    sys_error error = sys_tree_confirm_removed(root->file, name, &live);
    if (sys_failed(error)) fail_with(&walk, NULL, error);
  }
  if (walk.failure.message != NULL) {
    throw_tree_failure(env, &walk.failure);
    goto done;
  }
  napi_get_undefined(env, &result);

done:
  if (child != NULL) sys_close_file(child);
  free(walk.failure.path);
  release_string_arg(&name);
  return result;
}
