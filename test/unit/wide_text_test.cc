// The module's text form of a string (generalized UTF-8) and the Linux layer's
// mapping between UTF-16 names and the bytes of Linux names.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "posix/unicode.h"
#include "support/platform.h"
#include "support/wide_text.h"

static std::string text_of(const std::u16string& units) {
  std::string text(wide_units_to_text(units.data(), units.size(), NULL), '\0');
  wide_units_to_text(units.data(), units.size(), &text[0]);
  return text;
}

TEST(WideText, KeepsEveryUnitExactly) {
  const struct {
    std::u16string units;
    std::string text;
  } cases[] = {
      {u"", ""},
      {u"abc", "abc"},
      {u"\u00e9t\u00e9", "\xc3\xa9t\xc3\xa9"},
      {u"\u20ac", "\xe2\x82\xac"},
      {u"\U0001F600", "\xf0\x9f\x98\x80"},
      {u"\U0010FFFF", "\xf4\x8f\xbf\xbf"},
      {u"\uFFFD", "\xef\xbf\xbd"},
      // Unpaired surrogates take the three bytes of their value, as many as
      // the U+FFFD that UTF-8 would put in their place.
      {std::u16string{u'a', 0xD800, u'b'}, "a\xed\xa0\x80" "b"},
      {std::u16string{0xDCFF}, "\xed\xb3\xbf"},
      {std::u16string{0xDBFF}, "\xed\xaf\xbf"},
      {std::u16string{0xDC00, 0xD800}, "\xed\xb0\x80\xed\xa0\x80"},
      {std::u16string{0xD800, 0xD800, 0xDC00}, "\xed\xa0\x80\xf0\x90\x80\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_of(c.units), c.text);
    WCHAR* wide = utf8_to_wide(c.text.c_str());
    ASSERT_NE(wide, nullptr) << c.text;
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(wide)), c.units);
    free(wide);
  }
}

TEST(WideText, RefusesWhatItNeverWrites) {
  const char* malformed[] = {
      "\xc0\xaf",          // overlong '/'
      "\xe0\x80\xaf",      // overlong '/'
      "\xf0\x80\x80\xaf",  // overlong '/'
      "\xf4\x90\x80\x80",  // above U+10FFFF
      "\xf8\x88\x80\x80\x80",
      "\xc3",              // truncated
      "a\xe2\x82",         // truncated
      "\x80",              // stray continuation
      "\xff",
      // A pair written as two surrogates: the form writes it as four bytes,
      // so accepting this would give two texts one string.
      "\xed\xa0\x80\xed\xb0\x80",
  };
  for (const char* text : malformed) EXPECT_EQ(utf8_to_wide(text), nullptr) << text;
}

// The listing's decoding of a Linux name, step by step.
static std::u16string listed_as(const std::string& name) {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(name.data());
  std::u16string units;
  for (size_t at = 0; at < name.size();) {
    uint32_t scalar = 0;
    at += posix_name_scalar(bytes, at, name.size(), &scalar);
    WCHAR encoded[2];
    units.append(encoded, encode_utf16_value(scalar, encoded));
  }
  return units;
}

// Linux names as bytes and as the listing shows them.
TEST(LinuxNames, EveryNameRoundTrips) {
  const struct {
    std::string name;
    std::u16string units;
  } cases[] = {
      {"plain", u"plain"},
      {"a:b\\c\n", u"a:b\\c\n"},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", u"\u00e9\u20ac\U0001F600"},
      {"a\xff", std::u16string{u'a', 0xDCFF}},
      {"\x80\xc3", std::u16string{0xDC80, 0xDCC3}},
      {"\xc3(\xa9", std::u16string{0xDCC3, u'(', 0xDCA9}},
      {"\xed\xa0\x80", std::u16string{0xDCED, 0xDCA0, 0xDC80}},
      {"\xc0\xaf", std::u16string{0xDCC0, 0xDCAF}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(listed_as(c.name), c.units) << c.name;
    char* back = posix_wide_to_utf8(c.units.data(), c.units.size());
    ASSERT_NE(back, nullptr) << c.name;
    EXPECT_EQ(std::string(back), c.name);
    free(back);
    EXPECT_EQ(platform_check_text(c.units.data(), c.units.size()),
              static_cast<DWORD>(ERROR_SUCCESS));
  }
}

TEST(LinuxNames, RefusesTextsNoNameListsAs) {
  const std::u16string refused[] = {
      std::u16string{u'a', 0xD800, u'b'},  // an unpaired high surrogate
      std::u16string{0xDC00},              // below the escapes
      std::u16string{0xDC7F},
      std::u16string{0xDD00},              // above them
      std::u16string{u'a', 0x0000},        // an embedded NUL
      // Escapes whose bytes decode as a character: the name of "\u00e9".
      std::u16string{0xDCC3, 0xDCA9},
      std::u16string{u'x', 0xDCF0, 0xDC9F, 0xDC98, 0xDC80},
  };
  for (const auto& units : refused) {
    SetLastError(0);
    EXPECT_EQ(posix_wide_to_utf8(units.data(), units.size()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME));
    EXPECT_EQ(platform_check_text(units.data(), units.size()),
              static_cast<DWORD>(ERROR_INVALID_NAME));
  }
}
