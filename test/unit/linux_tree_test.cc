// The Linux side's tree steps: the listing with identities gives what
// sys_identify gives of each opened entry, and a tree taken for removal is out
// of its parent until it ends, when what is left goes back and nothing of the
// side's own making stays.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>

#include "sys/sys.h"
#include "sys_names.h"

namespace {

// mkdtemp writes the generated name over the X's, so the pattern is a writable array, and the
// returned string copies it before the array goes out of scope.
std::string make_directory() {
  char pattern[] = "/tmp/corvane-tree-XXXXXX";
  return mkdtemp(pattern);
}

void remove_directory(const std::string& path) {
  std::string command = "rm -rf '" + path + "'";
  EXPECT_EQ(system(command.c_str()), 0);
}

// Each byte becomes one unit with no UTF-8 decoding, which is right only for ASCII text such as
// the names used here.
std::u16string units(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// The text is a local because sys_text only points at its units, which must live through the call.
// A failure is recorded with EXPECT, as ASSERT cannot return from a function that gives a value;
// the caller checks for NULL.
sys_file* open_root(const std::string& path) {
  std::u16string text = units(path);
  sys_file* file = NULL;
  EXPECT_EQ(open_root_text(sys_text{text.c_str(), text.size()}, &file).code, SYS_OK) << path;
  return file;
}

sys_file* open_child(sys_file* dir, const std::u16string& name, bool as_directory,
                     sys_child_access access) {
  sys_file* file = NULL;
  EXPECT_EQ(open_child_text(dir, sys_text{name.c_str(), name.size()}, as_directory, access, &file).code,
            SYS_OK);
  return file;
}

bool collect(void* context, const sys_dir_entry* entry) {
  auto* seen = static_cast<std::map<std::u16string, sys_dir_entry>*>(context);
  sys_dir_entry copy = *entry;
  // The name lives on as the map's key, so the kept copy drops its pointer and nothing relies on
  // the units outliving the visit.
  copy.name = sys_text{NULL, 0};
  (*seen)[std::u16string(entry->name.units, entry->name.count)] = copy;
  return true;
}

// Returns 1 when at least one name matches and 0 when none does, not a count: the pipeline's
// status is that of grep, which fails when no line matches.
int entries_named(const std::string& dir, const std::string& prefix) {
  std::string command = "ls -A '" + dir + "' | grep -c '^" + prefix + "' > /dev/null";
  return system(command.c_str()) == 0 ? 1 : 0;
}

}  // namespace

TEST(LinuxTree, ListedIdentitiesAreThoseOfTheOpenedEntries) {
  std::string dir = make_directory();
  ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0700), 0);
  int fd = open((dir + "/file").c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "12345", 5), 5);
  close(fd);
  // A second hard link makes both names one inode with nlink 2, so a link count that was merely
  // assumed to be 1 would show.
  ASSERT_EQ(link((dir + "/file").c_str(), (dir + "/second").c_str()), 0);
  ASSERT_EQ(symlink("/", (dir + "/link").c_str()), 0);
  sys_file* root = open_root(dir);
  ASSERT_NE(root, nullptr);
  std::map<std::u16string, sys_dir_entry> seen;
  sys_identity self;
  ASSERT_EQ(sys_list_entries(root, &self, collect, &seen).code, SYS_OK);
  sys_identity root_identity;
  ASSERT_EQ(sys_identify(root, &root_identity).code, SYS_OK);
  EXPECT_EQ(self.dev, root_identity.dev);
  EXPECT_EQ(self.ino, root_identity.ino);
  // The four are sub, file, second and link.
  ASSERT_EQ(seen.size(), 4u) << "no . or ..";
  EXPECT_EQ(seen[u"link"].identity.kind, SYS_ENTRY_LINK);
  EXPECT_EQ(seen[u"second"].identity.nlink, 2u);
  // The symbolic link is left out here; its kind is checked above without opening it.
  for (const char16_t* name : {u"sub", u"file", u"second"}) {
    const sys_dir_entry& entry = seen[name];
    EXPECT_EQ(entry.known, SYS_KNOWN_NLINK);
    EXPECT_FALSE(entry.mount_root);
    // The listed kind decides how the entry is opened, so a wrong kind for sub or a file already
    // shows here.
    sys_file* child = open_child(root, name, entry.identity.kind == SYS_ENTRY_DIRECTORY, SYS_CHILD_READ);
    ASSERT_NE(child, nullptr);
    sys_identity live;
    ASSERT_EQ(sys_identify(child, &live).code, SYS_OK);
    EXPECT_EQ(entry.identity.dev, live.dev);
    EXPECT_EQ(entry.identity.ino, live.ino);
    EXPECT_EQ(entry.identity.size, live.size);
    EXPECT_EQ(entry.identity.mtime, live.mtime);
    EXPECT_EQ(entry.identity.nlink, live.nlink);
    EXPECT_EQ(entry.identity.kind, live.kind);
    sys_close_file(child);
  }
  sys_close_file(root);
  remove_directory(dir);
}

TEST(LinuxTree, ATreeLeavesItsNameAndComesBackWhenNotRemoved) {
  std::string dir = make_directory();
  ASSERT_EQ(mkdir((dir + "/tree").c_str(), 0700), 0);
  // This child keeps the tree from being empty, which the refused removal below needs, and later
  // shows that the contents came back too.
  ASSERT_EQ(mkdir((dir + "/tree/kept").c_str(), 0700), 0);
  sys_file* root = open_root(dir);
  sys_file* tree_file = open_child(root, u"tree", true, SYS_CHILD_DELETE);
  ASSERT_NE(tree_file, nullptr);
  sys_tree* tree = NULL;
  ASSERT_EQ(sys_tree_begin(tree_file, &tree).code, SYS_OK);
  struct stat status;
  EXPECT_NE(stat((dir + "/tree").c_str(), &status), 0) << "out of its parent while taken";
  // A 1 here means such a name is present, not that there is exactly one.
  EXPECT_EQ(entries_named(dir, ".corvane-delete-"), 1);
  // A file of the tree goes as itself; a name that is gone is nothing to do.
  std::u16string missing = u"missing";
  EXPECT_EQ(sys_tree_unlink(tree, tree_file, sys_text{missing.c_str(), missing.size()}).code, SYS_OK);
  // A directory that is not empty is said to be so.
  EXPECT_EQ(sys_tree_remove_directory(tree, tree_file).code, SYS_NOT_EMPTY);
  // Passing false ends the removal with the tree kept: its old name must work again and the
  // ".corvane-delete-" name must be gone, even while tree_file is still open.
  EXPECT_EQ(sys_tree_end(tree, false).code, SYS_OK);
  EXPECT_EQ(stat((dir + "/tree/kept").c_str(), &status), 0) << "back under its name";
  EXPECT_EQ(entries_named(dir, ".corvane-delete-"), 0);
  sys_close_file(tree_file);
  sys_close_file(root);
  remove_directory(dir);
}
