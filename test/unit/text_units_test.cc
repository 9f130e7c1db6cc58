// The string limit's measure: generalized UTF-8 length of UTF-16 units.
#include <gtest/gtest.h>

#include <string>

#include "ops/text_units.h"

TEST(GeneralizedUtf8Length, CountsWhatEachUnitTakes) {
  const struct {
    std::u16string units;
    size_t bytes;
  } cases[] = {
      {u"", 0},
      {u"abc", 3},
      {u"\u00e9t\u00e9", 5},
      {u"\u20ac", 3},
      {u"\U0001F600", 4},
      {u"\U0010FFFF", 4},
      // Unpaired surrogates take the three bytes of their value, as many as
      // the U+FFFD that UTF-8 would put in their place.
      {std::u16string{u'a', 0xD800, u'b'}, 5},
      {std::u16string{0xDCFF}, 3},
      {std::u16string{0xDC00, 0xD800}, 6},
      // A high surrogate before a pair is unpaired; the pair that follows is one.
      {std::u16string{0xD800, 0xD800, 0xDC00}, 7},
      // A pair cut off by the end of the text is no pair.
      {std::u16string{u'x', 0xDBFF}, 4},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(generalized_utf8_length(c.units.data(), c.units.size()), c.bytes);
  }
}
