// The codes that reach JavaScript for each kind of system failure.
#include <gtest/gtest.h>

#include "ops/outcome.h"

TEST(ErrorCodeFor, MapsEachCodeOnce) {
  EXPECT_STREQ(error_code_for(SYS_ENOENT), "ENOENT");
  EXPECT_STREQ(error_code_for(SYS_EACCES), "EACCES");
  EXPECT_STREQ(error_code_for(SYS_ENOMEM), "ENOMEM");
  // Outcomes with messages of their own never reach the table in the module;
  // if one did, it would be a plain failure, not a success or a made-up code.
  for (sys_code other : {SYS_OK, SYS_EIO, SYS_CHANGED, SYS_EXISTS, SYS_INVALID}) {
    EXPECT_STREQ(error_code_for(other), "EIO") << other;
  }
}
