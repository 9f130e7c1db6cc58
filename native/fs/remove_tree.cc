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
#include "open.h"
#include "remove.h"

// Directories below the tree's own that are entered at most; each level holds
// an open handle and its listing until its entries are gone.
constexpr uint32_t MAX_TREE_DEPTH = 1024;

// A directory is listed again while entries keep coming into it, this often.
constexpr int MAX_CLEAR_ROUNDS = 4;

// The same limit as entries, per directory.
constexpr size_t MAX_TREE_LISTING = 100000;

struct tree_entry {
  size_t offset;
  size_t count;
  sys_entry_kind kind;
  bool mount_root;
  uint64_t dev;
  uint64_t ino;
};

// One directory's entries, copied out of the listing before any is removed.
struct tree_listing {
  char16_t* units;
  size_t units_used;
  size_t units_capacity;
  tree_entry* entries;
  size_t count;
  size_t capacity;
  bool too_many;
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
  if (listing->count >= MAX_TREE_LISTING) {
    listing->too_many = true;
    return false;
  }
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
  return fail(walk, frame, "Native tree removal failed", error_code_for(error.code));
}

static bool clear_and_remove(tree_walk* walk, sys_file* dir, const tree_frame* frame,
                             uint32_t depth);

// Enters the directory entry of parent, only if it is still the directory
// the listing showed, and removes it with all it holds.
static bool remove_subtree(tree_walk* walk, sys_file* parent, const tree_frame* frame,
                           const tree_entry* entry, uint32_t depth) {
  sys_file* child = NULL;
  sys_identity live;
  if (depth > MAX_TREE_DEPTH) return fail(walk, frame, "Native tree exceeds depth limit", "E2BIG");
  sys_error error = sys_open_child(parent, frame->name, true, SYS_CHILD_DELETE, &child);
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
  return removed;
}

// Removes every entry the listing of dir shows, once.
static bool clear_once(tree_walk* walk, sys_file* dir, const tree_frame* frame, uint32_t depth) {
  tree_listing listing;
  memset(&listing, 0, sizeof(listing));
  sys_identity self;
  sys_error error = sys_list_entries(dir, &self, collect_entry, &listing);
  bool cleared = true;
  if (listing.too_many) {
    cleared = fail(walk, frame, "Native directory exceeds limit", "E2BIG");
  } else if (listing.no_memory) {
    cleared = fail(walk, frame, "Native allocation failed", "ENOMEM");
  } else if (sys_failed(error)) {
    cleared = fail_with(walk, frame, error);
  }
  for (size_t at = 0; cleared && at < listing.count; at++) {
    const tree_entry* entry = &listing.entries[at];
    tree_frame child = {frame, sys_text{listing.units + entry->offset, entry->count}};
    if (entry->mount_root) {
      cleared = fail_with(walk, &child, sys_error{SYS_MOUNT, 0});
    } else if (entry->kind == SYS_ENTRY_DIRECTORY) {
      cleared = remove_subtree(walk, dir, &child, entry, depth + 1);
    } else {
      error = sys_tree_unlink(walk->tree, dir, child.name);
      if (sys_failed(error)) cleared = fail_with(walk, &child, error);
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

napi_value js_removeTree(napi_env env, napi_callback_info info) {
  napi_value argv[3];
  napi_value result = NULL;
  napi_valuetype identity_type = napi_undefined;
  sys_text name;
  sys_file* child = NULL;
  sys_identity live;
  tree_walk walk;
  memset(&walk, 0, sizeof(walk));
  if (!read_call_args(env, info, 3, argv)) return NULL;
  native_resource* root = unwrap_resource(env, argv[0], RESOURCE_KIND_FS);
  if (root == NULL) return NULL;
  if (!read_string_arg(env, argv[1], &name)) return NULL;

  child = open_child_at(env, root, name, ENTRY_EXPECT_DIRECTORY, SYS_CHILD_DELETE);
  if (child == NULL) goto done;
  if (napi_typeof(env, argv[2], &identity_type) != napi_ok || identity_type != napi_object ||
      sys_failed(take_snapshot(child, &live)) || !identity_matches(env, argv[2], &live, true)) {
    // Has no effect when a property has already thrown: the first error stands.
    throw_coded_error(env, "Prepared native entry changed", "ESTALE");
    goto done;
  }
  {
    sys_error error = sys_tree_begin(child, &walk.tree);
    if (sys_failed(error)) {
      fail_with(&walk, NULL, error);
    } else {
      bool removed = clear_and_remove(&walk, child, NULL, 0);
      error = sys_tree_end(walk.tree, removed);
      if (removed && sys_failed(error)) fail_with(&walk, NULL, error);
    }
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
