/*
 * Converts between UTF-16 units and generalized UTF-8 in both directions, one value at a time.
 * Going out, surrogate pairs are joined into one value before encoding; coming back, each decoded
 * value is split into units again. The encoders do no range checks and rely on their callers,
 * while the decoder validates its input fully. A rule spanning two values, that a pair must not
 * arrive as two separate surrogates, is kept by the loop that builds the wide copy.
 */
#include "wide_text.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

static bool is_high_surrogate(uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }

static bool is_low_surrogate(uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

size_t wide_units_to_text(const char16_t* units, size_t count, char* text) {
  size_t out = 0;
  for (size_t i = 0; i < count; i++) {
    uint32_t scalar = units[i];
    // Only a high surrogate directly followed by a low one is a pair; every
    // other surrogate stands for itself.
    if (is_high_surrogate(scalar) && i + 1 < count && is_low_surrogate(units[i + 1])) {
      // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      scalar = 0x10000 + ((scalar - 0xD800) << 10) + (units[i + 1] - 0xDC00u);
      i++;
    }
    // NULL is passed on as NULL, never offset, so a counting call stays one throughout.
    out += encode_utf8_value(scalar, text != NULL ? text + out : NULL);
  }
  return out;
}

size_t encode_utf8_value(uint32_t value, char* text) {
  unsigned char encoded[4];
  size_t length = 0;
  if (value < 0x80) {
    encoded[length++] = static_cast<unsigned char>(value);
  } else if (value < 0x800) {
    encoded[length++] = static_cast<unsigned char>(0xC0 | (value >> 6));
    encoded[length++] = static_cast<unsigned char>(0x80 | (value & 0x3F));
  } else if (value < 0x10000) {
    encoded[length++] = static_cast<unsigned char>(0xE0 | (value >> 12));
    encoded[length++] = static_cast<unsigned char>(0x80 | ((value >> 6) & 0x3F));
    encoded[length++] = static_cast<unsigned char>(0x80 | (value & 0x3F));
  } else {
    encoded[length++] = static_cast<unsigned char>(0xF0 | (value >> 18));
    encoded[length++] = static_cast<unsigned char>(0x80 | ((value >> 12) & 0x3F));
    encoded[length++] = static_cast<unsigned char>(0x80 | ((value >> 6) & 0x3F));
    encoded[length++] = static_cast<unsigned char>(0x80 | (value & 0x3F));
  }
  if (text != NULL) memcpy(text, encoded, length);
  return length;
}

size_t encode_utf16_value(uint32_t value, WCHAR* wide) {
  if (value < 0x10000) {
    if (wide != NULL) wide[0] = static_cast<WCHAR>(value);
    return 1;
  }
  if (wide != NULL) {
    // For 0x1F600 the offset is 0xF600, whose top ten bits give D83D and low ten DE00.
    wide[0] = static_cast<WCHAR>(0xD800 + ((value - 0x10000) >> 10));
    wide[1] = static_cast<WCHAR>(0xDC00 + ((value - 0x10000) & 0x3FF));
  }
  return 2;
}

// The first byte is read before end is checked, so at must be below end. On a return of 0, *value
// is left untouched.
size_t decode_utf8_value(const unsigned char* text, size_t at, size_t end, uint32_t* value) {
  unsigned char lead = text[at];
  size_t extra;
  uint32_t decoded;
  uint32_t minimum;
  if (lead < 0x80) {
    *value = lead;
    // C0 and C1 are left out because they could only start overlong forms of values below 0x80.
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    extra = 1;
    decoded = lead & 0x1F;
    minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    extra = 2;
    decoded = lead & 0x0F;
    minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    extra = 3;
    decoded = lead & 0x07;
    minimum = 0x10000;
  } else {
    return 0;
  }
  if (at + extra >= end) return 0;
  for (size_t i = 1; i <= extra; i++) {
    unsigned char next = text[at + i];
    if ((next & 0xC0) != 0x80) return 0;
    decoded = (decoded << 6) | (next & 0x3F);
  }
  // The lead byte alone cannot rule these out: E0 80 80 decodes to 0, below 0x800, and F4 90 80 80
  // to 0x110000.
  if (decoded < minimum || decoded > 0x10FFFF) return 0;
  *value = decoded;
  return extra + 1;
}

WCHAR* utf8_to_wide(const char* text) {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
  size_t length = strlen(text);
  // Each byte gives at most one unit, so this bounds the copy with its NUL.
  WCHAR* wide = static_cast<WCHAR*>(calloc(length + 1, sizeof(WCHAR)));
  if (wide == NULL) return NULL;
  size_t units = 0;
  bool after_lone_high = false;
  for (size_t at = 0; at < length;) {
    uint32_t value = 0;
    size_t taken = decode_utf8_value(bytes, at, length, &value);
    // A low surrogate written alone right after a high one written alone is
    // a pair that wide_units_to_text would have written as four bytes.
    if (taken == 0 || (after_lone_high && is_low_surrogate(value))) {
      free(wide);
      return NULL;
    }
    // ED A0 BD sets this for D83D, so a following ED B8 80 (DE00) is refused; a four-byte value
    // clears it.
    after_lone_high = is_high_surrogate(value);
    units += encode_utf16_value(value, wide + units);
    at += taken;
  }
  wide[units] = 0;
  return wide;
}
