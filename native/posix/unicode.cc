#include "unicode.h"

#include <stdlib.h>
#include <string.h>

#include "../support/wide_text.h"

// Linux names are bytes. Well-formed UTF-8 is decoded strictly: an overlong
// form, an encoded surrogate, a value above U+10FFFF or a truncated sequence is
// no character, and its bytes are escaped one by one as the listing shows them.

size_t posix_decode_utf8_scalar(const unsigned char* text, size_t at, size_t end,
                                uint32_t* scalar) {
  uint32_t value = 0;
  size_t taken = decode_utf8_value(text, at, end, &value);
  // An encoded surrogate is no character of UTF-8 proper.
  if (taken == 0 || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  *scalar = value;
  return taken;
}

size_t posix_wide_length(const WCHAR* wide) {
  size_t units = 0;
  while (wide[units] != 0) units++;
  return units;
}

size_t posix_name_scalar(const unsigned char* bytes, size_t at, size_t length,
                         uint32_t* scalar) {
  size_t taken = posix_decode_utf8_scalar(bytes, at, length, scalar);
  if (taken != 0) return taken;
  *scalar = 0xDC00u + bytes[at];
  return 1;
}

// True when the listing's decoding of the bytes gives back exactly the units.
static bool posix_name_gives_back(const char* name, size_t length, const WCHAR* wide,
                                  size_t units) {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(name);
  size_t compared = 0;
  size_t at = 0;
  while (at < length) {
    uint32_t scalar;
    size_t taken = posix_name_scalar(bytes, at, length, &scalar);
    WCHAR decoded[2];
    size_t count = encode_utf16_value(scalar, decoded);
    if (compared + count > units) return false;
    for (size_t i = 0; i < count; i++) {
      if (decoded[i] != wide[compared + i]) return false;
    }
    compared += count;
    at += taken;
  }
  return compared == units;
}

char* posix_wide_to_utf8(const WCHAR* wide, size_t units) {
  // Three bytes per unit bound every encoding: a surrogate pair (2 units) takes
  // 4 and an escape 1.
  char* text = static_cast<char*>(malloc(units * 3 + 1));
  if (text == NULL) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return NULL;
  }
  size_t out = 0;
  bool escaped = false;
  for (size_t i = 0; i < units; i++) {
    uint32_t scalar = wide[i];
    if (scalar == 0) goto invalid;
    if (scalar >= 0xD800 && scalar <= 0xDBFF) {
      if (i + 1 >= units || wide[i + 1] < 0xDC00 || wide[i + 1] > 0xDFFF) goto invalid;
      scalar = 0x10000 + ((scalar - 0xD800) << 10) + (wide[i + 1] - 0xDC00u);
      i++;
    } else if (scalar >= 0xDC80 && scalar <= 0xDCFF) {
      // The listing's escape of an undecodable byte stands for that byte.
      text[out++] = static_cast<char>(scalar - 0xDC00);
      escaped = true;
      continue;
    } else if (scalar >= 0xDC00 && scalar <= 0xDFFF) {
      goto invalid;
    }
    out += encode_utf8_value(scalar, text + out);
  }
  text[out] = '\0';
  // Escaped bytes that together form a character (U+DCC3 U+DCA9 gives the
  // bytes of "\u00e9") are the name of another string's entry: refused, so
  // that every name means the one entry that the listing shows under it.
  // Without escapes the bytes are well-formed UTF-8, which decodes back as is.
  if (escaped && !posix_name_gives_back(text, out, wide, units)) goto invalid;
  return text;
invalid:
  free(text);
  SetLastError(ERROR_INVALID_NAME);
  return NULL;
}

DWORD platform_check_text(const char16_t* units, size_t count) {
  // Well-formed UTF-16 is the listing's decoding of its own UTF-8, so only a
  // text with an escape needs its bytes made and decoded again; any other
  // unpaired surrogate is no name at all.
  bool escaped = false;
  for (size_t i = 0; i < count; i++) {
    uint32_t unit = units[i];
    if (unit == 0) return ERROR_INVALID_NAME;
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      i++;
    } else if (unit >= 0xDC80 && unit <= 0xDCFF) {
      escaped = true;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      return ERROR_INVALID_NAME;
    }
  }
  if (!escaped) return ERROR_SUCCESS;
  char* text = posix_wide_to_utf8(units, count);
  if (text == NULL) return GetLastError();
  free(text);
  return ERROR_SUCCESS;
}
