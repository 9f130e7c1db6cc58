// The rules called directly, without Node-API: the one comparison of a
// caller's identity, the outcome table, and the tree-removal walk over the
// Linux side on real trees.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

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

// The descriptors this process holds.
size_t open_descriptors() {
  size_t count = 0;
  DIR* listing = opendir("/proc/self/fd");
  if (listing == NULL) return 0;
  while (readdir(listing) != NULL) count++;
  closedir(listing);
  return count;
}

// The deletions of a shared removal, by thread; those at depth 2 and below
// are below the tree's only subdirectory.
struct thread_counts {
  std::mutex lock;
  std::condition_variable changed;
  std::map<std::thread::id, uint64_t> below;
  uint64_t all = 0;
  bool wait_for_second = true;
  bool waited_out = false;
  tree_control* stop_after_all = NULL;
  uint64_t stop_at = 0;
  // Lets the helpers go at the stop too, as an environment that ends does.
  bool finish_at_stop = false;
  tree_share* share = NULL;
};

void count_by_thread(void* context, uint32_t depth) {
  thread_counts* counts = static_cast<thread_counts*>(context);
  std::unique_lock<std::mutex> hold(counts->lock);
  counts->all++;
  if (counts->stop_after_all != NULL && counts->all == counts->stop_at) {
    counts->stop_after_all->stop.store(1);
    if (counts->finish_at_stop) ops_tree_share_finish(counts->share);
  }
  if (depth < 2) return;
  counts->below[std::this_thread::get_id()]++;
  counts->changed.notify_all();
  // The first thread to delete down there waits until another one does, so
  // that the sharing shows whatever the scheduling; a removal that leaves
  // the whole subdirectory to one thread never lets it go on.
  if (counts->wait_for_second && counts->below.size() == 1 && counts->below.begin()->second == 1) {
    counts->waited_out = !counts->changed.wait_for(hold, std::chrono::seconds(30),
                                                   [counts] { return counts->below.size() > 1; });
  }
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
    op_outcome outcome = ops_remove_tree(root, &prepared, &identity, NULL, failed_at);
    sys_name_release(&prepared);
    return outcome;
  }
  // The removal on four threads: this one and three helpers, which wait for
  // work before it begins; watch, when given, sees every deletion.
  op_outcome remove_tree_shared(const char* name, tree_control* control, tree_path* failed_at,
                                thread_counts* counts = NULL) {
    std::u16string text = units(name);
    sys_name prepared;
    EXPECT_EQ(sys_name_prepare(sys_text{text.c_str(), text.size()}, &prepared), SYS_OK);
    caller_identity identity = directory_identity(name);
    control->concurrency = 4;
    tree_share* share = ops_tree_share_new(control, failed_at);
    EXPECT_NE(share, nullptr);
    if (counts != NULL) {
      counts->share = share;
      ops_tree_share_watch(share, count_by_thread, counts);
    }
    std::vector<std::thread> helpers;
    for (int at = 0; at < 3; at++) helpers.emplace_back([share] { ops_remove_tree_help(share); });
    while (ops_tree_share_idle(share) < 3) std::this_thread::yield();
    tree_top top = {NULL, {}};
    op_outcome outcome = ops_remove_tree_open(root, &prepared, &identity, &top);
    if (op_failed(outcome)) {
      ops_tree_share_finish(share);
    } else {
      outcome = ops_remove_tree_walk_shared(&top, share);
    }
    for (std::thread& helper : helpers) helper.join();
    EXPECT_EQ(top.file, nullptr);
    ops_tree_share_free(share);
    sys_name_release(&prepared);
    return outcome;
  }
  // The removal on one thread, counted, of what an earlier one left.
  op_outcome remove_tree_later(const char* name, tree_control* control) {
    std::u16string text = units(name);
    sys_name prepared;
    EXPECT_EQ(sys_name_prepare(sys_text{text.c_str(), text.size()}, &prepared), SYS_OK);
    caller_identity identity = directory_identity(name);
    tree_path failed_at = {};
    op_outcome outcome = ops_remove_tree(root, &prepared, &identity, control, &failed_at);
    ops_tree_path_release(&failed_at);
    sys_name_release(&prepared);
    return outcome;
  }
  // tree/node_modules with packages p0... of files files each, in lib/ when
  // in_lib.
  void make_packages(int packages, int files, bool in_lib) {
    make("tree/node_modules", true);
    for (int p = 0; p < packages; p++) {
      std::string package = "tree/node_modules/p" + std::to_string(p);
      make(package, true);
      if (in_lib) make(package + "/lib", true);
      std::string dir = in_lib ? package + "/lib" : package;
      for (int f = 0; f < files; f++) make(dir + "/f" + std::to_string(f), false);
    }
  }
  // levels directories "d", each in the one before, below under; made one
  // level at a time from a held descriptor, as the whole path would be longer
  // than the kernel takes.
  void make_chain(const char* under, uint32_t levels) {
    int parent = openat(root_fd, under, O_RDONLY | O_DIRECTORY);
    ASSERT_GE(parent, 0);
    for (uint32_t depth = 1; depth <= levels; depth++) {
      ASSERT_EQ(mkdirat(parent, "d", 0700), 0) << depth;
      int child = openat(parent, "d", O_RDONLY | O_DIRECTORY);
      ASSERT_GE(child, 0);
      close(parent);
      parent = child;
    }
    close(parent);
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
  make_chain("tree", MAX_TREE_DEPTH + 1);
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

// The removal on several threads: helpers that come before the listing wait
// for it, every subtree goes whole, and a link is removed as itself.
TEST_F(TreeRemoval, SeveralThreadsRemoveTheTreeOnceAndNothingBeyond) {
  make("outside", true);
  make("outside/kept", false);
  make("tree", true);
  for (int d = 0; d < 16; d++) {
    std::string sub = "tree/d" + std::to_string(d);
    make(sub, true);
    make(sub + "/inner", true);
    for (int f = 0; f < 20; f++) make(sub + "/inner/f" + std::to_string(f), false);
    ASSERT_EQ(symlinkat("../../outside", root_fd, (sub + "/link").c_str()), 0);
  }
  make("tree/file", false);
  tree_control control{};
  tree_path failed_at = {};
  EXPECT_EQ(remove_tree_shared("tree", &control, &failed_at).id, OUTCOME_OK);
  EXPECT_FALSE(exists("tree"));
  EXPECT_TRUE(exists("outside/kept"));
  // Every entry counted once: 16 * (1 + 1 + 20 + 1) + 1 + the tree itself.
  EXPECT_EQ(control.removed.load(), 16u * 23u + 2u);
  ops_tree_path_release(&failed_at);
}

// A directory listed in several batches is shared out batch by batch: every
// entry of each batch goes, on whichever thread, before the next is listed.
TEST_F(TreeRemoval, SeveralThreadsClearADirectoryOfManyBatches) {
  make("tree", true);
  for (int f = 0; f < 12000; f++) make("tree/file-with-a-longer-name-" + std::to_string(f), false);
  for (int d = 0; d < 40; d++) {
    std::string sub = "tree/d" + std::to_string(d);
    make(sub, true);
    make(sub + "/f", false);
  }
  tree_control control{};
  tree_path failed_at = {};
  EXPECT_EQ(remove_tree_shared("tree", &control, &failed_at).id, OUTCOME_OK);
  EXPECT_FALSE(exists("tree"));
  EXPECT_EQ(control.removed.load(), 12000u + 40u * 2u + 1u);
  ops_tree_path_release(&failed_at);
}

// A project: a few files beside one node_modules that holds the work. Idle
// threads help inside it, every entry is counted once, and no descriptor is
// left open.
TEST_F(TreeRemoval, IdleThreadsHelpBelowTheFirstLevel) {
  make("tree", true);
  for (const char* file : {"tree/package.json", "tree/README.md", "tree/index.js"}) make(file, false);
  make_packages(16, 10, true);
  for (int p = 0; p < 16; p++) make("tree/node_modules/p" + std::to_string(p) + "/index.js", false);
  size_t descriptors = open_descriptors();
  tree_control control{};
  tree_path failed_at = {};
  thread_counts counts;
  EXPECT_EQ(remove_tree_shared("tree", &control, &failed_at, &counts).id, OUTCOME_OK);
  EXPECT_FALSE(exists("tree"));
  EXPECT_FALSE(counts.waited_out);
  EXPECT_GE(counts.below.size(), 2u);
  // 3 files, node_modules, the tree, and 16 packages of 13 entries each.
  EXPECT_EQ(control.removed.load(), 3u + 1u + 1u + 16u * 13u);
  EXPECT_EQ(counts.all, control.removed.load());
  EXPECT_EQ(open_descriptors(), descriptors);
  ops_tree_path_release(&failed_at);
}

// A failure deep in one subtree halts every thread: the tree comes back under
// its name with the rest whole, each deletion counted once, no descriptor
// left open, and what stopped it removable later.
TEST_F(TreeRemoval, AFailureBelowStopsEveryThreadAndTheRestGoesLater) {
  make("tree", true);
  make_packages(8, 100, false);
  make_chain("tree/node_modules", MAX_TREE_DEPTH);
  size_t descriptors = open_descriptors();
  tree_control control{};
  tree_path failed_at = {};
  thread_counts counts;
  counts.wait_for_second = false;
  EXPECT_EQ(remove_tree_shared("tree", &control, &failed_at, &counts).id, OUTCOME_TREE_DEPTH);
  ASSERT_TRUE(failed_at.named);
  // node_modules and MAX_TREE_DEPTH components "d", each with its separator.
  std::u16string expected = u"node_modules";
  expected.push_back(0);
  for (uint32_t at = 0; at < MAX_TREE_DEPTH; at++) expected += std::u16string(u"d") + u'\0';
  EXPECT_EQ(std::u16string(failed_at.units, failed_at.count), expected);
  EXPECT_TRUE(exists("tree/node_modules/d/d/d"));
  EXPECT_EQ(counts.all, control.removed.load());
  EXPECT_EQ(open_descriptors(), descriptors);
  ASSERT_EQ(renameat(root_fd, "tree/node_modules/d", root_fd, "chain"), 0);
  tree_control later{};
  EXPECT_EQ(remove_tree_later("tree", &later).id, OUTCOME_OK);
  EXPECT_FALSE(exists("tree"));
  // 8 packages of 101 entries, node_modules and the tree.
  EXPECT_EQ(control.removed.load() + later.removed.load(), 8u * 101u + 2u);
  ops_tree_path_release(&failed_at);
}

// A stop part-way on four threads, also with the helpers let go as an
// environment that ends does: what was removed stays removed, each deletion
// counted once, no descriptor left open, and the rest goes later.
TEST_F(TreeRemoval, AStopPartWayOnSeveralThreadsLeavesTheRestWhole) {
  for (bool finish_at_stop : {false, true}) {
    make("tree", true);
    make_packages(8, 100, true);
    size_t descriptors = open_descriptors();
    tree_control control{};
    tree_path failed_at = {};
    thread_counts counts;
    counts.wait_for_second = false;
    counts.stop_after_all = &control;
    counts.stop_at = 100;
    counts.finish_at_stop = finish_at_stop;
    EXPECT_EQ(remove_tree_shared("tree", &control, &failed_at, &counts).id, OUTCOME_ABORTED)
        << finish_at_stop;
    EXPECT_TRUE(exists("tree/node_modules"));
    EXPECT_GE(control.removed.load(), 100u);
    EXPECT_LT(control.removed.load(), 8u * 102u + 2u);
    EXPECT_EQ(counts.all, control.removed.load());
    EXPECT_EQ(open_descriptors(), descriptors);
    tree_control later{};
    EXPECT_EQ(remove_tree_later("tree", &later).id, OUTCOME_OK);
    EXPECT_FALSE(exists("tree"));
    EXPECT_EQ(control.removed.load() + later.removed.load(), 8u * 102u + 2u);
    ops_tree_path_release(&failed_at);
  }
}

}  // namespace
