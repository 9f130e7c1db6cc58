#include "text_units.h"

size_t generalized_utf8_length(const char16_t* units, size_t count) {
  size_t bytes = 0;
  for (size_t i = 0; i < count; i++) {
    char16_t unit = units[i];
    // Only a high surrogate directly followed by a low one is a pair, which
    // takes four bytes; every other surrogate stands for itself.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      bytes += 4;
      i++;
    } else if (unit < 0x80) {
      bytes += 1;
    } else if (unit < 0x800) {
      bytes += 2;
    } else {
      bytes += 3;
    }
  }
  return bytes;
}
