// UTF-8 to UTF-16 as MultiByteToWideChar does it with MB_ERR_INVALID_CHARS.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "posix/unicode.h"
#include "support/wide_text.h"

TEST(Utf8ToWide, ConvertsValidTextWithItsTerminator) {
  const struct {
    const char* text;
    std::u16string wide;
  } cases[] = {
      {"", u""},
      {"abc", u"abc"},
      {"\xc3\xa9t\xc3\xa9", u"\u00e9t\u00e9"},
      {"\xe2\x82\xac", u"\u20ac"},
      {"\xf0\x9f\x98\x80", u"\U0001F600"},
      {"\xf4\x8f\xbf\xbf", u"\U0010FFFF"},
      {"\xef\xbf\xbf", u"\uFFFF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, c.text, -1, NULL, 0),
              static_cast<int>(c.wide.size() + 1));
    WCHAR* wide = utf8_to_wide(c.text);
    ASSERT_NE(wide, nullptr) << c.text;
    EXPECT_EQ(std::u16string(wide), c.wide);
    char* back = posix_wide_to_utf8(wide, posix_wide_length(wide));
    ASSERT_NE(back, nullptr);
    EXPECT_STREQ(back, c.text);
    free(back);
    free(wide);
  }
}

TEST(Utf8ToWide, RefusesMalformedText) {
  const char* malformed[] = {
      "\xc0\xaf",          // overlong '/'
      "\xe0\x80\xaf",      // overlong '/'
      "\xf0\x80\x80\xaf",  // overlong '/'
      "\xed\xa0\x80",      // encoded high surrogate
      "\xed\xbf\xbf",      // encoded low surrogate
      "\xf4\x90\x80\x80",  // above U+10FFFF
      "\xf8\x88\x80\x80\x80",
      "\xc3",              // truncated
      "a\xe2\x82",         // truncated
      "\x80",              // stray continuation
      "\xff",
  };
  for (const char* text : malformed) {
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, NULL, 0), 0) << text;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
    EXPECT_EQ(utf8_to_wide(text), nullptr);
  }
}

TEST(WideToUtf8, RefusesUnpairedSurrogates) {
  const WCHAR lone_high[] = {u'a', 0xD800, u'b'};
  const WCHAR lone_low[] = {0xDC00};
  EXPECT_EQ(posix_wide_to_utf8(lone_high, 3), nullptr);
  EXPECT_EQ(posix_wide_to_utf8(lone_low, 1), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME));
}
