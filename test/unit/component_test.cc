// Name validation: one component, with the platform's reserved characters.
#include <gtest/gtest.h>

#include "fs/component.h"

TEST(ValidateComponent, RefusesEverythingButOneName) {
  for (const char* name : {"", ".", "..", "/", "a/b", "/x", "x/"}) {
    EXPECT_FALSE(validate_component(name)) << name;
  }
  for (const char* name : {"...", "a.", ".a", "a b", " ", "con", "\xc3\xa9", "\xed\xa0\x80"}) {
    EXPECT_TRUE(validate_component(name)) << name;
  }
}

// The build under test is the Linux one, where '\' and ':' are ordinary bytes;
// the Windows refusal of them is shown by the JS suite under Wine.
TEST(ValidateComponent, TakesBackslashAndColonOnLinux) {
  for (const char* name : {"\\", ":", "a\\b", "a:b", "x:", "\\\\x"}) {
    EXPECT_TRUE(validate_component(name)) << name;
  }
}
