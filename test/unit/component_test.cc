// Name validation: one component, with the platform's reserved characters.
#include <gtest/gtest.h>

#include <string>

#include "ops/component.h"

static bool valid(const std::u16string& name) {
  return validate_component(sys_text{name.c_str(), name.size()});
}

TEST(ValidateComponent, RefusesEverythingButOneName) {
  for (const char16_t* name : {u"", u".", u"..", u"/", u"a/b", u"/x", u"x/"}) {
    EXPECT_FALSE(valid(name));
  }
  for (const char16_t* name : {u"...", u"a.", u".a", u"a b", u" ", u"con", u"\u00e9", u". "}) {
    EXPECT_TRUE(valid(std::u16string(name)));
  }
  EXPECT_TRUE(valid(std::u16string{0xD800}));
}

// The build under test is the Linux one, where '\' and ':' are ordinary bytes;
// the Windows refusal of them is shown by the JS suite under Wine.
TEST(ValidateComponent, TakesBackslashAndColonOnLinux) {
  for (const char16_t* name : {u"\\", u":", u"a\\b", u"a:b", u"x:", u"\\\\x"}) {
    EXPECT_TRUE(valid(name));
  }
}
