// corvane's own platform vocabulary: the few things the rules need from a
// system, said in corvane's words. sys/win says them with Windows calls,
// sys/linux with Linux calls; the build takes one side. Nothing here names
// either system.
#ifndef CORVANE_SYS_SYS_H
#define CORVANE_SYS_SYS_H

#include <stddef.h>
#include <stdint.h>

// What a failed call comes to. The first three are the JavaScript codes a
// system error maps to; the others are outcomes the rules give a message of
// their own.
enum sys_code : int32_t {
  SYS_OK = 0,
  SYS_EIO = 1,
  SYS_ENOENT = 2,
  SYS_EACCES = 3,
  // An allocation failed, ours or the system's.
  SYS_ENOMEM = 4,
  // The entry is no longer the object that was compared (deletion only).
  SYS_CHANGED = 5,
  // The name is taken: a job of that name exists already, or an entry has
  // the name a creation, publication or move was to give.
  SYS_EXISTS = 6,
  // A text that no name of this system can be (string reading only).
  SYS_INVALID = 7,
  // The root of another mount met as a child: never opened, entered or
  // removed, as a reparse point is not.
  SYS_MOUNT = 8,
  // A directory still holds entries (removal of a tree only).
  SYS_NOT_EMPTY = 9,
  // Another program holds the entry in a way that keeps it from going, still
  // after bounded retries (removal of a tree only).
  SYS_BUSY = 10,
  // The name reached an entry whose own name is another, not merely in letter
  // case: a second name the system keeps for it (opening a child only).
  SYS_ALIAS = 11,
  // The file system has no room (or the user no quota) left.
  SYS_NO_SPACE = 12,
  // A move that would cross into another volume or mount.
  SYS_CROSS_DEVICE = 13,
  // A directory moved into itself or below itself.
  SYS_INTO_ITSELF = 14,
};

// A failure as a value: the code, and the system's own number beside it
// (errno, a Windows error or an NTSTATUS), kept for whoever debugs.
struct sys_error {
  sys_code code;
  uint32_t system;
};

constexpr sys_error SYS_SUCCESS = {SYS_OK, 0};

inline bool sys_failed(sys_error error) { return error.code != SYS_OK; }

// Text crosses as the caller's UTF-16 units: units[count] is 0, and no unit
// before it is.
struct sys_text {
  const char16_t* units;
  size_t count;
};

// SYS_OK when the system can take the text as a name or path exactly as it
// stands; SYS_INVALID when no name of the system is that text.
sys_code sys_text_acceptable(sys_text text);

// A name or path on its way to the system, converted once when the caller's
// text is read: the units (which the caller keeps), and the side's own
// encoding of them where the system takes another form, else NULL.
struct sys_name {
  sys_text text;
  char* encoded;
};

// Checks text as sys_text_acceptable does and makes its system form, which
// sys_name_release frees: SYS_OK, SYS_INVALID or SYS_ENOMEM.
sys_code sys_name_prepare(sys_text text, sys_name* name);
void sys_name_release(sys_name* name);

// True for a unit that separates or qualifies path components here, which a
// single component may not hold.
bool sys_component_unit_reserved(char16_t unit);

// ---- Locks -----------------------------------------------------------------

// A lock that lets one thread at a time use an object whose calls move a
// state of its own (a file position, a listing's place, what a handle has
// learned of its object). The storage is the caller's; a lock that is free
// is taken without a system call.
struct sys_lock {
  alignas(8) unsigned char storage[64];
};

void sys_lock_init(sys_lock* lock);
void sys_lock_destroy(sys_lock* lock);
void sys_lock_take(sys_lock* lock);
void sys_lock_give(sys_lock* lock);

// A condition that threads holding a lock wait for, woken all at once.
struct sys_cond {
  alignas(8) unsigned char storage[64];
};

void sys_cond_init(sys_cond* cond);
void sys_cond_destroy(sys_cond* cond);
// Gives lock while it waits, and has it again when it returns.
void sys_cond_wait(sys_cond* cond, sys_lock* lock);
void sys_cond_wake_all(sys_cond* cond);

// ---- Files -----------------------------------------------------------------

// An open file-system object: a directory, a file, or anything else that an
// open accepted. It pins the object: it never comes to stand for another.
struct sys_file;

enum sys_entry_kind : int32_t {
  SYS_ENTRY_DIRECTORY = 1,
  SYS_ENTRY_FILE = 2,
  // A symbolic link, or on Windows any reparse point.
  SYS_ENTRY_LINK = 3,
  SYS_ENTRY_OTHER = 4,
};

// An object's identity as the system gives it. mtime is nanoseconds since
// 1970, in whole 100 ns, modulo 2^64; uid is 0 where the system has none.
struct sys_identity {
  uint64_t dev;
  uint64_t ino;
  uint64_t size;
  uint64_t mtime;
  uint64_t nlink;
  uint64_t uid;
  sys_entry_kind kind;
};

// Opens path as a root: leading components resolve as the system resolves
// them, the final one is opened as itself, even when it is a link.
sys_error sys_open_root(const sys_name* path, sys_file** file);

enum sys_child_access : int32_t {
  SYS_CHILD_READ = 0,
  // Also allows sys_delete through the handle.
  SYS_CHILD_DELETE = 1,
  // Only for sys_delete: no read access is asked for, so an entry that may
  // not be read can still be removed; the handle is never read or listed.
  SYS_CHILD_REMOVE = 2,
  // A directory of a tree being removed: listed, then deleted.
  SYS_CHILD_CLEAR = 3,
};

// Opens name, one component already validated, relative to dir, never
// following a link; as_directory refuses anything but a directory. A file
// opened with SYS_CHILD_DELETE or SYS_CHILD_REMOVE must be closed before
// dir: it deletes relative to dir's own handle.
sys_error sys_open_child(sys_file* dir, const sys_name* name, bool as_directory,
                         sys_child_access access, sys_file** file);

sys_error sys_identify(sys_file* file, sys_identity* identity);

// The kind of object that the open of file met, which an open checks before
// it hands a handle on: from what the open itself learned where it learned
// it, else from a fresh look. A link (or any reparse point) is
// SYS_ENTRY_LINK.
sys_error sys_opened_kind(sys_file* file, sys_entry_kind* kind);

// Which step of a read failed: positioning or the transfer.
enum sys_read_step : int32_t {
  SYS_READ_POSITION = 0,
  SYS_READ_TRANSFER = 1,
};

// One request for count bytes from offset; *done may be short, 0 at the end.
sys_error sys_read_at(sys_file* file, uint64_t offset, unsigned char* bytes, size_t count,
                      size_t* done, sys_read_step* failed_step);

// Called once per name of a listing, "." and ".." included, in the system's
// order; returning false stops the listing.
typedef bool (*sys_name_visitor)(void* context, sys_text name);

// Lists dir from its beginning, whatever an earlier listing left behind.
sys_error sys_list_names(sys_file* dir, sys_name_visitor visit, void* context);

// Deletes the entry that file was opened as (with SYS_CHILD_DELETE), that
// very object and nothing else; SYS_CHANGED when its name no longer led to it.
sys_error sys_delete(sys_file* file);

// Closes file. What deletions through it as a parent kept there (on Linux
// an empty private directory) goes with it.
void sys_close_file(sys_file* file);

// ---- Writing ---------------------------------------------------------------

// Makes name, one validated component, a new directory in dir and opens it
// for listing; SYS_EXISTS when anything has the name, a dangling link too.
sys_error sys_create_directory(sys_file* dir, const sys_name* name, sys_file** file);

// Makes name a new, empty regular file in dir, open for reading and writing;
// SYS_EXISTS when anything has the name. A link at the name is never
// followed, so its target is neither made nor changed.
sys_error sys_create_file(sys_file* dir, const sys_name* name, sys_file** file);

// Makes a new file in dir, open for reading and writing, that has no name
// there or one of the system's own beginning with "."; until it is published
// it is the caller's to discard.
sys_error sys_create_temporary(sys_file* dir, sys_file** file);

// Removes what an unpublished temporary file left in its directory; nothing
// where the file never had a name.
sys_error sys_discard_temporary(sys_file* file);

// Writes count bytes of bytes at offset, one request: *done may be short.
sys_error sys_write_at(sys_file* file, uint64_t offset, const unsigned char* bytes, size_t count,
                       size_t* done);

// Flushes the file's data and metadata to storage.
sys_error sys_sync(sys_file* file);

// Gives the temporary file the name name in dir, which nothing may have:
// SYS_EXISTS otherwise, and the entry there stays untouched.
sys_error sys_publish_new(sys_file* file, sys_file* dir, const sys_name* name);

// Gives the temporary file the name name in dir in place of target, the
// entry there opened with SYS_CHILD_REMOVE and compared by the caller.
// Success only once target itself is known to be gone; SYS_CHANGED when the
// name no longer led to it.
sys_error sys_publish_over(sys_file* file, sys_file* dir, const sys_name* name,
                           sys_file* target);

// Moves entry, opened with SYS_CHILD_REMOVE and compared by the caller, to
// to_name in to_dir, never over anything: SYS_EXISTS when to_name is taken,
// SYS_CHANGED when the entry's name no longer led to it, SYS_MOUNT for a
// mount point (a mounted folder), SYS_CROSS_DEVICE for another volume,
// SYS_INTO_ITSELF for a directory moved below itself.
sys_error sys_rename(sys_file* entry, sys_file* to_dir, const sys_name* to_name);

// ---- Trees -----------------------------------------------------------------

// Which values of an entry's identity the listing itself carries; the others
// are left out, never guessed.
constexpr uint32_t SYS_KNOWN_NLINK = 1;

// One entry of a listing, with what the listing learned of it without opening
// it. identity.kind is always known; nlink only with SYS_KNOWN_NLINK, uid never.
struct sys_dir_entry {
  sys_text name;
  sys_identity identity;
  uint32_t known;
  // The root of another mount: reported, never entered.
  bool mount_root;
};

// Called once per entry, "." and ".." left out; returning false stops.
typedef bool (*sys_entry_visitor)(void* context, const sys_dir_entry* entry);

// Lists dir from its beginning with each entry's identity. An entry that is
// gone by the time its identity is asked for is left out, as it is no entry.
// self->dev and self->ino receive dir's own, from the query the listing
// makes of dir anyway; its other fields are not filled.
sys_error sys_list_entries(sys_file* dir, sys_identity* self, sys_entry_visitor visit,
                           void* context);

// Lists one batch of dir's entries as sys_list_entries does, self included:
// from the beginning when from_start, otherwise from where the previous batch
// on this handle ended. A batch is what a bounded number of requests of the
// system gives, so a directory of any size is listed in pieces of bounded
// memory, and one that fits in one batch; the visitor stops a batch only to
// fail it. *more is false once the directory's end was reached.
// With kinds_only, an entry that is no directory may come with its kind
// alone (its other identity values 0), where the listing itself tells the
// kind and asking for the rest would cost a call per entry.
sys_error sys_list_entries_batch(sys_file* dir, bool from_start, bool kinds_only,
                                 sys_identity* self, sys_entry_visitor visit, void* context,
                                 bool* more);

// A tree being removed: the entry opened with SYS_CHILD_DELETE, taken out of
// reach of other users' paths where the system needs that. The threads of a
// removal with several share it: sys_tree_open_directory, sys_tree_unlink and
// sys_tree_remove_directory may run on several at once, sys_tree_begin and
// sys_tree_end on one thread with no other call of the tree in flight.
struct sys_tree;

// Takes the entry behind file (opened with SYS_CHILD_DELETE, compared by the
// caller; a directory, or any other entry removed as itself) for removal;
// file stays the caller's and must outlive the tree.
sys_error sys_tree_begin(sys_file* file, sys_tree** tree);

// Opens the tree's own entry name of dir as sys_open_child does, a directory
// with SYS_CHILD_CLEAR, anything else with SYS_CHILD_REMOVE; where another
// program holds it for a moment, after bounded retries (SYS_BUSY after them).
sys_error sys_tree_open_entry(sys_file* dir, const sys_name* name, bool as_directory,
                              sys_file** file);

// Opens the directory name of dir, a directory of the tree, to be cleared
// and deleted, as sys_open_child with SYS_CHILD_DELETE does; where another
// program holds it for a moment, after bounded retries.
sys_error sys_tree_open_directory(sys_tree* tree, sys_file* dir, sys_text name, sys_file** file);

// Deletes name of dir, an entry of the tree that is no directory, as itself:
// a link and never what it points to, one name of a file with several, a
// read-only file. SYS_MOUNT when it is the root of another mount, SYS_BUSY
// when another program kept it from going through the bounded retries.
sys_error sys_tree_unlink(sys_tree* tree, sys_file* dir, sys_text name);

// Deletes the directory dir, emptied by the caller: one opened by
// sys_tree_open_directory, or the tree's own entry, whatever its kind.
// SYS_CHANGED when its name no longer leads to it, SYS_NOT_EMPTY when entries
// came in meanwhile, SYS_BUSY when its entries stayed pending through the
// bounded retries.
sys_error sys_tree_remove_directory(sys_tree* tree, sys_file* dir);

// After the handle of an entry deleted by sys_tree_remove_directory has been
// closed, also once its tree has ended: SYS_OK once name in dir no longer leads to the object of was (its
// dev and ino), SYS_NOT_EMPTY when it still does, since a deletion the
// system deferred did not take effect.
sys_error sys_tree_confirm_removed(sys_file* dir, sys_text name, const sys_identity* was);

// Ends the removal. When the tree's own entry was not deleted, what is left of
// it goes back under its name. What the system made for the removal goes too,
// but once the entry is deleted, a failure there is no failure of the removal.
sys_error sys_tree_end(sys_tree* tree, bool removed);

// ---- Jobs ------------------------------------------------------------------

// A named job whose members all end when its owner's last handle closes; or,
// in a backend, a job opened by name to be joined.
struct sys_job;

// A process being asked about.
struct sys_process;

// SYS_EXISTS when the name is taken: nothing is then held.
sys_error sys_job_create(sys_text name, sys_job** job);
sys_error sys_job_set_kill_on_close(sys_job* job);
sys_error sys_job_open(sys_text name, sys_job** job);
// Places the calling process (and so what it starts) in an opened job.
sys_error sys_job_join(sys_job* job);
sys_error sys_process_open(uint32_t pid, sys_process** process);
sys_error sys_job_contains(sys_job* job, sys_process* process, bool* member);
void sys_process_close(sys_process* process);
sys_error sys_job_count(sys_job* job, uint32_t* active);
sys_error sys_job_terminate(sys_job* job);
void sys_close_job(sys_job* job);

#endif
