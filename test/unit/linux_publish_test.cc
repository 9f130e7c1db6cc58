// The Linux side's publication and move against another object put under the
// name after the caller compared the entry: the confirmation against the
// held handle refuses both, and neither object is lost, moved or replaced,
// nor is any name of the side's own left behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "sys/sys.h"
#include "sys_names.h"

namespace {

struct fixture {
  std::string dir;
  sys_file* root = NULL;
};

fixture make_fixture() {
  char pattern[] = "/tmp/corvane-publish-XXXXXX";
  fixture made;
  made.dir = mkdtemp(pattern);
  std::u16string text(made.dir.begin(), made.dir.end());
  EXPECT_EQ(open_root_text(sys_text{text.c_str(), text.size()}, &made.root).code, SYS_OK);
  return made;
}

void drop_fixture(fixture* made) {
  sys_close_file(made->root);
  std::string command = "rm -rf '" + made->dir + "'";
  EXPECT_EQ(system(command.c_str()), 0);
}

void write_text(const std::string& path, const std::string& text) {
  FILE* file = fopen(path.c_str(), "w");
  ASSERT_NE(file, nullptr);
  fputs(text.c_str(), file);
  fclose(file);
}

std::string read_text(const std::string& path) {
  FILE* file = fopen(path.c_str(), "r");
  if (file == NULL) return "<missing>";
  char buffer[64] = {0};
  size_t got = fread(buffer, 1, sizeof(buffer) - 1, file);
  fclose(file);
  return std::string(buffer, got);
}

// The names of dir that begin with ".corvane-", but for the empty private
// directory that a held directory handle keeps for its removals.
int own_names(const std::string& dir) {
  std::string command = "cd '" + dir + "' && for name in .corvane-*; do [ -e \"$name\" ] || continue; "
                        "case \"$name\" in .corvane-delete-*) [ -z \"$(ls -A \"$name\")\" ] && continue;; esac; "
                        "exit 0; done; exit 1";
  return system(command.c_str()) == 0 ? 1 : 0;
}

struct prepared_name {
  sys_name name;
  explicit prepared_name(const char16_t* text) {
    EXPECT_EQ(sys_name_prepare(sys_text{text, std::char_traits<char16_t>::length(text)}, &name), SYS_OK);
  }
  ~prepared_name() { sys_name_release(&name); }
};

}  // namespace

TEST(LinuxPublish, ReplacesOnlyTheHeldTargetAndUndoesAnExchangeWithAnotherObject) {
  fixture made = make_fixture();
  write_text(made.dir + "/target", "compared");
  sys_file* target = NULL;
  ASSERT_EQ(open_child_text(made.root, sys_text{u"target", 6}, false, SYS_CHILD_REMOVE, &target).code,
            SYS_OK);
  // Another object takes the name after the comparison.
  ASSERT_EQ(rename((made.dir + "/target").c_str(), (made.dir + "/compared").c_str()), 0);
  write_text(made.dir + "/target", "bait");

  sys_file* file = NULL;
  ASSERT_EQ(sys_create_temporary(made.root, &file).code, SYS_OK);
  size_t done = 0;
  ASSERT_EQ(sys_write_at(file, 0, reinterpret_cast<const unsigned char*>("new"), 3, &done).code, SYS_OK);
  prepared_name name(u"target");
  EXPECT_EQ(sys_publish_over(file, made.root, &name.name, target).code, SYS_CHANGED);
  EXPECT_EQ(read_text(made.dir + "/target"), "bait");
  EXPECT_EQ(read_text(made.dir + "/compared"), "compared");
  EXPECT_EQ(own_names(made.dir), 0);
  sys_close_file(file);
  sys_close_file(target);

  // With the compared object back under its name, it is the one replaced.
  ASSERT_EQ(open_child_text(made.root, sys_text{u"compared", 8}, false, SYS_CHILD_REMOVE, &target).code,
            SYS_OK);
  ASSERT_EQ(sys_create_temporary(made.root, &file).code, SYS_OK);
  ASSERT_EQ(sys_write_at(file, 0, reinterpret_cast<const unsigned char*>("new"), 3, &done).code, SYS_OK);
  prepared_name compared(u"compared");
  EXPECT_EQ(sys_publish_over(file, made.root, &compared.name, target).code, SYS_OK);
  EXPECT_EQ(read_text(made.dir + "/compared"), "new");
  struct stat status;
  sys_identity held;
  ASSERT_EQ(sys_identify(target, &held).code, SYS_OK);
  EXPECT_EQ(held.nlink, 0u);
  EXPECT_EQ(own_names(made.dir), 0);
  EXPECT_EQ(stat((made.dir + "/target").c_str(), &status), 0);
  sys_close_file(file);
  sys_close_file(target);
  drop_fixture(&made);
}

TEST(LinuxPublish, MovesOnlyTheHeldEntryAndPutsAnotherObjectBack) {
  fixture made = make_fixture();
  write_text(made.dir + "/entry", "compared");
  sys_file* entry = NULL;
  ASSERT_EQ(open_child_text(made.root, sys_text{u"entry", 5}, false, SYS_CHILD_REMOVE, &entry).code,
            SYS_OK);
  ASSERT_EQ(rename((made.dir + "/entry").c_str(), (made.dir + "/away").c_str()), 0);
  write_text(made.dir + "/entry", "bait");
  prepared_name moved(u"moved");
  EXPECT_EQ(sys_rename(entry, made.root, &moved.name).code, SYS_CHANGED);
  EXPECT_EQ(read_text(made.dir + "/entry"), "bait");
  EXPECT_EQ(read_text(made.dir + "/away"), "compared");
  EXPECT_EQ(read_text(made.dir + "/moved"), "<missing>");
  sys_close_file(entry);
  drop_fixture(&made);
}
