// take_snapshot over a system of the test's own: the identity query answers
// what each case sets, so that answers no real file gives are shown too.
// This program links identity.cc alone, without either side.
#include <gtest/gtest.h>

#include "ops/identity.h"

namespace {
sys_identity answer;
sys_error answer_error = SYS_SUCCESS;
int queries = 0;
}  // namespace

sys_error sys_identify(sys_file*, sys_identity* identity) {
  queries++;
  if (sys_failed(answer_error)) return answer_error;
  *identity = answer;
  return SYS_SUCCESS;
}

static sys_file* some_file() { return reinterpret_cast<sys_file*>(1); }

TEST(TakeSnapshot, PassesEveryKindButLinks) {
  for (sys_entry_kind kind : {SYS_ENTRY_DIRECTORY, SYS_ENTRY_FILE, SYS_ENTRY_OTHER}) {
    answer = sys_identity{7, 8, 9, 10, 1, 0, kind};
    answer_error = SYS_SUCCESS;
    sys_identity snapshot;
    ASSERT_FALSE(sys_failed(take_snapshot(some_file(), &snapshot))) << kind;
    EXPECT_EQ(snapshot.kind, kind);
    EXPECT_EQ(snapshot.ino, 8u);
  }
}

TEST(TakeSnapshot, RefusesALinkAndPassesFailuresOn) {
  sys_identity snapshot;
  answer = sys_identity{7, 8, 9, 10, 1, 0, SYS_ENTRY_LINK};
  answer_error = SYS_SUCCESS;
  sys_error refused = take_snapshot(some_file(), &snapshot);
  EXPECT_EQ(refused.code, SYS_EIO);

  for (sys_code code : {SYS_ENOENT, SYS_EACCES, SYS_EIO, SYS_ENOMEM}) {
    answer_error = sys_error{code, 1234};
    queries = 0;
    sys_error failed = take_snapshot(some_file(), &snapshot);
    EXPECT_EQ(failed.code, code);
    EXPECT_EQ(failed.system, 1234u);
    EXPECT_EQ(queries, 1);
  }
}
