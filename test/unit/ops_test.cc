// The rules called directly, without Node-API: the one comparison of a
// caller's identity, the outcome table, and the tree-removal walk over the
// Linux side on real trees.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>

#include "ops/identity.h"
#include "ops/limits.h"
#include "ops/outcome.h"
#include "ops/remove_tree.h"
#include "sys/sys.h"
#include "sys_names.h"

namespace {

std::u16string units(const std::string& text) { return std::u16string(text.begin(), text.end()); }

identity_field field_of(const std::string& text) {
  identity_field field;
  memset(&field, 0, sizeof(field));
  if (text.size() > IDENTITY_DIGITS) {
    field.too_long = true;
  } else {
    field.count = static_cast<uint32_t>(text.size());
    for (size_t at = 0; at < text.size(); at++) field.units[at] = static_cast<char16_t>(text[at]);
  }
  return field;
}

caller_identity identity_of(const std::string& dev, const std::string& ino,
                            const std::string& size, const std::string& mtime) {
  caller_identity identity;
  memset(&identity, 0, sizeof(identity));
  identity.is_object = true;
  identity.fields[IDENTITY_DEV] = field_of(dev);
  identity.fields[IDENTITY_INO] = field_of(ino);
  identity.fields[IDENTITY_SIZE] = field_of(size);
  identity.fields[IDENTITY_MTIME] = field_of(mtime);
  return identity;
}

const sys_identity LIVE_FILE = {18446744073709551615ull, 42, 7, 1700000000000000000ull, 1, 0,
                                SYS_ENTRY_FILE};

TEST(IdentityCompare, MatchesOnlyTheExactDecimalText) {
  struct {
    const char* why;
    caller_identity identity;
    outcome_id expected;
  } cases[] = {
      {"the same", identity_of("18446744073709551615", "42", "7", "1700000000000000000"),
       OUTCOME_OK},
      {"another dev", identity_of("18446744073709551614", "42", "7", "1700000000000000000"),
       OUTCOME_ENTRY_CHANGED},
      {"a leading zero", identity_of("18446744073709551615", "042", "7", "1700000000000000000"),
       OUTCOME_ENTRY_CHANGED},
      {"a sign", identity_of("18446744073709551615", "42", "+7", "1700000000000000000"),
       OUTCOME_ENTRY_CHANGED},
      {"a prefix", identity_of("18446744073709551615", "4", "7", "1700000000000000000"),
       OUTCOME_ENTRY_CHANGED},
      {"longer than any value", identity_of("184467440737095516150", "42", "7", "1"),
       OUTCOME_ENTRY_CHANGED},
      {"another mtime", identity_of("18446744073709551615", "42", "7", "1700000000000000001"),
       OUTCOME_ENTRY_CHANGED},
  };
  for (const auto& c : cases) EXPECT_EQ(identity_compare(&c.identity, &LIVE_FILE, false), c.expected) << c.why;
}

TEST(IdentityCompare, AFailedPropertyCountsOnlyWhenTheComparisonReachesIt) {
  caller_identity identity = identity_of("18446744073709551615", "42", "7", "1700000000000000000");
  identity.fields[IDENTITY_SIZE].failure = OUTCOME_INVALID_STRING;
  EXPECT_EQ(identity_compare(&identity, &LIVE_FILE, false), OUTCOME_INVALID_STRING);
  // A directory is compared by dev and ino alone.
  sys_identity directory = LIVE_FILE;
  directory.kind = SYS_ENTRY_DIRECTORY;
  directory.nlink = 5;
  EXPECT_EQ(identity_compare(&identity, &directory, true), OUTCOME_OK);
  // The first property that differs decides.
  identity.fields[IDENTITY_INO] = field_of("41");
  EXPECT_EQ(identity_compare(&identity, &LIVE_FILE, false), OUTCOME_ENTRY_CHANGED);
  // A file with a second link never matches, whatever its properties say.
  identity = identity_of("18446744073709551615", "42", "7", "1700000000000000000");
  sys_identity linked = LIVE_FILE;
  linked.nlink = 2;
  EXPECT_EQ(identity_compare(&identity, &linked, false), OUTCOME_ENTRY_CHANGED);
  identity.is_object = false;
  EXPECT_EQ(identity_compare(&identity, &LIVE_FILE, false), OUTCOME_ENTRY_CHANGED);
}

TEST(OutcomeTable, EveryOutcomeHasOneMessageOfItsOwn) {
  std::set<std::string> messages;
  for (int id = OUTCOME_OK + 1; id < OUTCOME_EXCEPTION_PENDING; id++) {
    const outcome_row* row = outcome_row_of(static_cast<outcome_id>(id));
    ASSERT_NE(row->message, nullptr) << id;
    EXPECT_TRUE(messages.insert(row->message).second) << row->message;
  }
  // A row without a code of its own takes the system error's.
  op_outcome open_failed = op_system_failure(OUTCOME_CANNOT_OPEN_CHILD, sys_error{SYS_EACCES, 13});
  EXPECT_STREQ(outcome_code(open_failed), "EACCES");
  op_outcome no_memory = op_system_failure(OUTCOME_CANNOT_OPEN_CHILD, sys_error{SYS_ENOMEM, 12});
  EXPECT_STREQ(outcome_message(no_memory), "Native allocation failed");
  EXPECT_STREQ(outcome_code(op_outcome_of(OUTCOME_TREE_MOUNT)), "EXDEV");
}

// A real tree under a temporary directory, removed by the rule itself.
class TreeRemoval : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/corvane-ops-XXXXXX";
    base = mkdtemp(pattern);
    root_fd = open(base.c_str(), O_RDONLY | O_DIRECTORY);
    std::u16string text = units(base);
    ASSERT_EQ(open_root_text(sys_text{text.c_str(), text.size()}, &root).code, SYS_OK);
  }
  void TearDown() override {
    sys_close_file(root);
    close(root_fd);
    std::string command = "rm -rf '" + base + "'";
    EXPECT_EQ(system(command.c_str()), 0);
  }
  // The identity that stat would give the directory name of the root.
  caller_identity directory_identity(const char* name) {
    char dev[FORMAT_U64_BYTES];
    char ino[FORMAT_U64_BYTES];
    sys_identity reported;
    sys_file* file = NULL;
    std::u16string text = units(name);
    EXPECT_EQ(open_child_text(root, sys_text{text.c_str(), text.size()}, true, SYS_CHILD_READ, &file).code,
              SYS_OK);
    EXPECT_EQ(sys_identify(file, &reported).code, SYS_OK);
    sys_close_file(file);
    return identity_of(format_u64(reported.dev, dev), format_u64(reported.ino, ino), "", "");
  }
  op_outcome remove_tree(const char* name, const caller_identity& identity, tree_path* failed_at) {
    std::u16string text = units(name);
    sys_name prepared;
    EXPECT_EQ(sys_name_prepare(sys_text{text.c_str(), text.size()}, &prepared), SYS_OK);
    op_outcome outcome = ops_remove_tree(root, &prepared, &identity, failed_at);
    sys_name_release(&prepared);
    return outcome;
  }
  bool exists(const std::string& relative) {
    struct stat status;
    return fstatat(root_fd, relative.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
  }
  void make(const std::string& relative, bool directory) {
    if (directory) {
      ASSERT_EQ(mkdirat(root_fd, relative.c_str(), 0700), 0) << relative;
    } else {
      int fd = openat(root_fd, relative.c_str(), O_CREAT | O_WRONLY, 0600);
      ASSERT_GE(fd, 0) << relative;
      close(fd);
    }
  }

  std::string base;
  int root_fd = -1;
  sys_file* root = NULL;
};

TEST_F(TreeRemoval, RemovesEveryEntryAsItselfAndNothingBeyond) {
  make("outside", true);
  make("outside/kept", false);
  make("tree", true);
  make("tree/a", true);
  make("tree/a/b", true);
  make("tree/a/b/file", false);
  make("tree/file", false);
  ASSERT_EQ(symlinkat("../outside", root_fd, "tree/a/link"), 0);
  ASSERT_EQ(linkat(root_fd, "outside/kept", root_fd, "tree/second-name", 0), 0);
  tree_path failed_at = {};
  op_outcome outcome = remove_tree("tree", directory_identity("tree"), &failed_at);
  EXPECT_EQ(outcome.id, OUTCOME_OK);
  EXPECT_FALSE(failed_at.named);
  EXPECT_FALSE(exists("tree"));
  // The link went, never what it points to; the file keeps its other name.
  EXPECT_TRUE(exists("outside/kept"));
  ops_tree_path_release(&failed_at);
}

TEST_F(TreeRemoval, AnotherDirectoryUnderTheNameIsNeverEntered) {
  make("tree", true);
  make("tree/file", false);
  caller_identity identity = directory_identity("tree");
  ASSERT_EQ(renameat(root_fd, "tree", root_fd, "moved"), 0);
  make("tree", true);
  make("tree/other", false);
  tree_path failed_at = {};
  EXPECT_EQ(remove_tree("tree", identity, &failed_at).id, OUTCOME_ENTRY_CHANGED);
  // Refused before the walk: the error names no entry.
  EXPECT_FALSE(failed_at.named);
  EXPECT_TRUE(exists("tree/other"));
  EXPECT_TRUE(exists("moved/file"));
  ops_tree_path_release(&failed_at);
}

TEST_F(TreeRemoval, ATreeDeeperThanTheLimitStopsThereAndNamesTheEntry) {
  make("tree", true);
  // Made one level at a time from a held descriptor: the whole path would be
  // longer than the kernel takes.
  int parent = openat(root_fd, "tree", O_RDONLY | O_DIRECTORY);
  ASSERT_GE(parent, 0);
  for (uint32_t depth = 1; depth <= MAX_TREE_DEPTH + 1; depth++) {
    ASSERT_EQ(mkdirat(parent, "d", 0700), 0) << depth;
    int child = openat(parent, "d", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(child, 0);
    close(parent);
    parent = child;
  }
  close(parent);
  tree_path failed_at = {};
  op_outcome outcome = remove_tree("tree", directory_identity("tree"), &failed_at);
  EXPECT_EQ(outcome.id, OUTCOME_TREE_DEPTH);
  ASSERT_TRUE(failed_at.named);
  // MAX_TREE_DEPTH + 1 components, each "d" and its separator.
  EXPECT_EQ(failed_at.count, 2 * (MAX_TREE_DEPTH + 1));
  for (size_t at = 0; at < failed_at.count; at++) {
    EXPECT_EQ(failed_at.units[at], at % 2 == 0 ? u'd' : u'\0') << at;
  }
  // Nothing was removed on the way down: the rest stays in place, whole.
  EXPECT_TRUE(exists("tree/d/d/d"));
  ops_tree_path_release(&failed_at);
}

}  // namespace
