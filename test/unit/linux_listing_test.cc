// The Linux side's listing: every name of a directory once, "." and ".."
// included, over as many batches as it takes, decoded as the names' own
// bytes; a visitor may stop it, and each listing starts from the beginning.
#include <dirent.h>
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

struct fixture_directory {
  std::string path;
  fixture_directory() {
    char pattern[] = "/tmp/corvane-list-XXXXXX";
    path = mkdtemp(pattern);
  }
  ~fixture_directory() {
    std::string command = "rm -rf '" + path + "'";
    EXPECT_EQ(system(command.c_str()), 0);
  }
  void touch(const std::string& name) const {
    int fd = open((path + "/" + name).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0) << name;
    close(fd);
  }
};

struct listing {
  std::map<std::u16string, int> seen;
  size_t stop_after;
  size_t visits;
};

bool count_name(void* context, sys_text name) {
  listing* state = static_cast<listing*>(context);
  EXPECT_EQ(name.units[name.count], 0) << "each name is terminated";
  state->seen[std::u16string(name.units, name.count)]++;
  state->visits++;
  return state->visits < state->stop_after;
}

listing list(sys_file* dir, size_t stop_after, sys_code expected = SYS_OK) {
  listing state = {{}, stop_after, 0};
  EXPECT_EQ(sys_list_names(dir, count_name, &state).code, expected);
  return state;
}

sys_file* open_root(const std::string& path) {
  std::u16string units(path.begin(), path.end());
  sys_file* file = NULL;
  EXPECT_EQ(open_root_text(sys_text{units.c_str(), units.size()}, &file).code, SYS_OK) << path;
  return file;
}

sys_file* open_child(sys_file* dir, const std::u16string& name, bool as_directory) {
  sys_file* file = NULL;
  EXPECT_EQ(open_child_text(dir, sys_text{name.c_str(), name.size()}, as_directory, SYS_CHILD_READ,
                           &file).code,
            SYS_OK);
  return file;
}

}  // namespace

TEST(LinuxListing, ListsEveryNameOnceAcrossBatches) {
  fixture_directory dir;
  std::map<std::u16string, int> expected = {{u".", 1}, {u"..", 1}};
  // Names of every length up to the longest a Linux name may have, so that
  // the batches end at every kind of record.
  for (int i = 0; i < 700; i++) {
    std::string name = std::to_string(i) + "-" + std::string(i % 251, 'n');
    dir.touch(name);
    expected[std::u16string(name.begin(), name.end())] = 1;
  }
  std::string longest(255, 'x');
  dir.touch(longest);
  expected[std::u16string(longest.begin(), longest.end())] = 1;
  sys_file* root = open_root(dir.path);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(list(root, SIZE_MAX).seen, expected);
  // A listing that stopped early leaves the next one whole.
  EXPECT_EQ(list(root, 3).visits, 3u);
  EXPECT_EQ(list(root, SIZE_MAX).seen, expected);
  sys_close_file(root);
}

TEST(LinuxListing, KeepsUndecodableBytesApart) {
  fixture_directory dir;
  dir.touch("a\xff");
  dir.touch("a\xfe");
  dir.touch("\xe2\x82");
  dir.touch("\xe2\x82\xac");
  dir.touch("\xf0\x9f\x98\x80");
  ASSERT_EQ(mkdir((dir.path + "/sub").c_str(), 0700), 0);
  sys_file* root = open_root(dir.path);
  ASSERT_NE(root, nullptr);
  std::map<std::u16string, int> expected = {
      {u".", 1}, {u"..", 1}, {u"a\xdcff", 1}, {u"a\xdcfe", 1}, {u"\xdce2\xdc82", 1},
      {u"\u20ac", 1}, {u"\U0001F600", 1}, {u"sub", 1}};
  EXPECT_EQ(list(root, SIZE_MAX).seen, expected);
  // A directory opened as a child lists the same way; one opened as a path
  // only makes its listing descriptor first.
  for (bool as_directory : {true, false}) {
    sys_file* sub = open_child(root, u"sub", as_directory);
    ASSERT_NE(sub, nullptr);
    std::map<std::u16string, int> dots = {{u".", 1}, {u"..", 1}};
    EXPECT_EQ(list(sub, SIZE_MAX).seen, dots);
    sys_close_file(sub);
  }
  sys_close_file(root);
}

TEST(LinuxListing, RefusesWhatIsNoDirectory) {
  fixture_directory dir;
  dir.touch("file");
  ASSERT_EQ(symlink(".", (dir.path + "/link").c_str()), 0);
  sys_file* root = open_root(dir.path);
  ASSERT_NE(root, nullptr);
  for (const char16_t* name : {u"file", u"link"}) {
    sys_file* file = open_child(root, name, false);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(list(file, SIZE_MAX, SYS_EIO).visits, 0u);
    sys_close_file(file);
  }
  sys_close_file(root);
}

namespace {

struct batch_listing {
  std::map<std::u16string, int> seen;
  std::map<std::u16string, sys_entry_kind> kinds;
  std::map<std::u16string, uint64_t> inodes;
};

bool collect_entry(void* context, const sys_dir_entry* entry) {
  batch_listing* state = static_cast<batch_listing*>(context);
  std::u16string name(entry->name.units, entry->name.count);
  state->seen[name]++;
  state->kinds[name] = entry->identity.kind;
  state->inodes[name] = entry->identity.ino;
  return true;
}

}  // namespace

// A batch is one getdents64, and the next goes on where it ended: every entry
// once, over many batches, and a listing from the start again after a whole
// one. With kinds only, what the kernel's record says is no directory comes
// without its identity, and a directory with it.
TEST(LinuxListing, BatchesResumeWhereTheLastEnded) {
  fixture_directory dir;
  std::map<std::u16string, int> expected;
  for (int i = 0; i < 12000; i++) {
    std::string name = "entry-" + std::to_string(i);
    dir.touch(name);
    expected[std::u16string(name.begin(), name.end())] = 1;
  }
  ASSERT_EQ(mkdir((dir.path + "/sub").c_str(), 0700), 0);
  expected[u"sub"] = 1;
  struct stat sub_status;
  ASSERT_EQ(stat((dir.path + "/sub").c_str(), &sub_status), 0);
  bool types_given = false;
  DIR* probe = opendir(dir.path.c_str());
  ASSERT_NE(probe, nullptr);
  for (struct dirent* record = readdir(probe); record != NULL; record = readdir(probe)) {
    if (std::string(record->d_name) == "entry-7") types_given = record->d_type == DT_REG;
  }
  closedir(probe);
  sys_file* root = open_root(dir.path);
  ASSERT_NE(root, nullptr);
  for (bool kinds_only : {false, true}) {
    for (int pass = 0; pass < 2; pass++) {
      batch_listing state;
      sys_identity self;
      bool more = true;
      int batches = 0;
      for (bool first = true; more; first = false) {
        ASSERT_EQ(sys_list_entries_batch(root, first, kinds_only, &self, collect_entry, &state, &more)
                      .code,
                  SYS_OK);
        batches++;
      }
      EXPECT_EQ(state.seen, expected);
      EXPECT_GT(batches, 1) << "12000 names take several batches";
      EXPECT_EQ(state.kinds[u"sub"], SYS_ENTRY_DIRECTORY);
      EXPECT_EQ(state.inodes[u"sub"], static_cast<uint64_t>(sub_status.st_ino));
      EXPECT_EQ(state.kinds[u"entry-7"], SYS_ENTRY_FILE);
      // Where the file system gives no d_type, every entry is asked for.
      EXPECT_EQ(state.inodes[u"entry-7"] == 0, kinds_only && types_given);
    }
  }
  sys_close_file(root);
}
