// The Linux side's names: the listing's decoding of bytes to UTF-16 units, the
// one conversion back to bytes, and which texts can be names at all.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "sys/linux/names.h"

static sys_text text_of(const std::u16string& units) { return sys_text{units.c_str(), units.size()}; }

static std::u16string listed_as(const std::string& name) {
  std::vector<char16_t> units(name.size() + 1);
  size_t count = linux_name_to_units(name.data(), name.size(), units.data());
  return std::u16string(units.data(), count);
}

TEST(LinuxNames, EveryNameRoundTrips) {
  const struct {
    std::string name;
    std::u16string units;
  } cases[] = {
      {"plain", u"plain"},
      {"a:b\\c\n", u"a:b\\c\n"},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", u"\u00e9\u20ac\U0001F600"},
      {"\xf4\x8f\xbf\xbf", u"\U0010FFFF"},
      {"a\xff", std::u16string{u'a', 0xDCFF}},
      {"\x80\xc3", std::u16string{0xDC80, 0xDCC3}},
      {"\xc3(\xa9", std::u16string{0xDCC3, u'(', 0xDCA9}},
      // An encoded surrogate, an overlong '/', a value above U+10FFFF and a
      // truncated sequence are no characters: each byte is escaped.
      {"\xed\xa0\x80", std::u16string{0xDCED, 0xDCA0, 0xDC80}},
      {"\xc0\xaf", std::u16string{0xDCC0, 0xDCAF}},
      {"\xf4\x90\x80\x80", std::u16string{0xDCF4, 0xDC90, 0xDC80, 0xDC80}},
      {"a\xe2\x82", std::u16string{u'a', 0xDCE2, 0xDC82}},
      // An escape right after a character, and a character right after one.
      {"\xc3\xa9\xa9", std::u16string{0x00E9, 0xDCA9}},
      {"\xe2\xc3\xa9", std::u16string{0xDCE2, 0x00E9}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(listed_as(c.name), c.units) << c.name;
    char* back = NULL;
    sys_error error = linux_name_of(text_of(c.units), &back);
    ASSERT_EQ(error.code, SYS_OK) << c.name;
    EXPECT_EQ(std::string(back), c.name);
    free(back);
    EXPECT_EQ(sys_text_acceptable(text_of(c.units)), SYS_OK) << c.name;
  }
}

TEST(LinuxNames, RefusesTextsNoNameListsAs) {
  const std::u16string refused[] = {
      std::u16string{u'a', 0xD800, u'b'},  // an unpaired high surrogate
      std::u16string{0xDBFF},
      std::u16string{0xDC00},              // below the escapes
      std::u16string{0xDC7F},
      std::u16string{0xDD00},              // above them
      std::u16string{0xDFFF},
      std::u16string{u'a', 0x0000, u'b'},  // an embedded NUL
      // Escapes whose bytes decode as a character: the name of "\u00e9".
      std::u16string{0xDCC3, 0xDCA9},
      std::u16string{u'x', 0xDCF0, 0xDC9F, 0xDC98, 0xDC80},
      std::u16string{0xDCE2, 0xDC82, 0xDCAC, u'y'},
  };
  for (const auto& units : refused) {
    char* name = reinterpret_cast<char*>(1);
    EXPECT_EQ(linux_name_of(text_of(units), &name).code, SYS_INVALID);
    EXPECT_EQ(name, nullptr);
    EXPECT_EQ(sys_text_acceptable(text_of(units)), SYS_INVALID);
  }
}

// The earlier form of the check: make the bytes, decode them again as the
// listing does, and accept only a text that comes back unit for unit. The
// check of the side decides from the escapes alone, without the bytes.
static size_t encode_utf8(uint32_t value, std::string* out) {
  size_t before = out->size();
  if (value < 0x80) {
    out->push_back(static_cast<char>(value));
  } else if (value < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (value >> 6)));
    out->push_back(static_cast<char>(0x80 | (value & 0x3F)));
  } else if (value < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (value >> 12)));
    out->push_back(static_cast<char>(0x80 | ((value >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (value & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (value >> 18)));
    out->push_back(static_cast<char>(0x80 | ((value >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((value >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (value & 0x3F)));
  }
  return out->size() - before;
}

static bool accepted_by_decoding_again(const std::u16string& units) {
  std::string bytes;
  for (size_t i = 0; i < units.size(); i++) {
    uint32_t unit = units[i];
    if (unit == 0) return false;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 1 >= units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF) return false;
      encode_utf8(0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00u), &bytes);
      i++;
    } else if (unit >= 0xDC80 && unit <= 0xDCFF) {
      bytes.push_back(static_cast<char>(unit - 0xDC00));
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      return false;
    } else {
      encode_utf8(unit, &bytes);
    }
  }
  std::u16string decoded;
  const unsigned char* raw = reinterpret_cast<const unsigned char*>(bytes.data());
  for (size_t at = 0; at < bytes.size();) {
    uint32_t scalar = 0;
    at += linux_name_scalar(raw, at, bytes.size(), &scalar);
    if (scalar < 0x10000) {
      decoded.push_back(static_cast<char16_t>(scalar));
    } else {
      decoded.push_back(static_cast<char16_t>(0xD800 + ((scalar - 0x10000) >> 10)));
      decoded.push_back(static_cast<char16_t>(0xDC00 + ((scalar - 0x10000) & 0x3FF)));
    }
  }
  return decoded == units;
}

// Every text of up to three units from every escape and a few units of each
// other kind, and every text of four from the escapes that can begin or
// continue a character: the two checks agree on each.
TEST(LinuxNames, AcceptsExactlyTheTextsThatDecodeBackUnchanged) {
  std::vector<char16_t> alphabet = {u'a', u'/', 0x00E9, 0x20AC, 0xD83D, 0xDE00, 0xD800,
                                    0xDBFF, 0xDC00, 0xDC7F, 0xDD00, 0xFFFD};
  for (char16_t escape = 0xDC80; escape <= 0xDCFF; escape++) alphabet.push_back(escape);
  size_t accepted = 0;
  size_t refused = 0;
  auto compare = [&](const std::u16string& units) {
    bool expected = accepted_by_decoding_again(units);
    ASSERT_EQ(sys_text_acceptable(text_of(units)) == SYS_OK, expected)
        << "text of " << units.size() << " units, first " << std::hex << units[0];
    expected ? accepted++ : refused++;
  };
  for (char16_t first : alphabet) {
    compare(std::u16string{first});
    for (char16_t second : alphabet) {
      compare(std::u16string{first, second});
      for (char16_t third : alphabet) compare(std::u16string{first, second, third});
    }
  }
  const char16_t leads[] = {0xDCC2, 0xDCC3, 0xDCDF, 0xDCE0, 0xDCE2, 0xDCED, 0xDCEF, 0xDCF0,
                            0xDCF4, 0xDCF5, 0xDC80, 0xDC8F, 0xDC90, 0xDC9F, 0xDCA0, 0xDCBF,
                            u'a', 0x00E9};
  for (char16_t a : leads) {
    for (char16_t b : leads) {
      for (char16_t c : leads) {
        for (char16_t d : leads) compare(std::u16string{a, b, c, d});
      }
    }
  }
  EXPECT_GT(accepted, 0u);
  EXPECT_GT(refused, 0u);
}

TEST(LinuxNames, ReservesOnlyTheSeparator) {
  EXPECT_TRUE(sys_component_unit_reserved(u'/'));
  for (char16_t unit : {u'\\', u':', u'*', u'?', u'"', u'<', u'>', u'|', u'.', u' ',
                        static_cast<char16_t>(0xDCAF), static_cast<char16_t>(0x2215)}) {
    EXPECT_FALSE(sys_component_unit_reserved(unit)) << unit;
  }
}
