// The one conversion of names between UTF-16 units and Linux bytes. UTF-8 is
// decoded strictly: an overlong form, an encoded surrogate, a value above
// U+10FFFF or a truncated sequence is no character, and its bytes are escaped
// one by one, as the listing shows them.
#include "names.h"

#include <errno.h>
#include <stdlib.h>

#include "errors.h"

static bool is_high_surrogate(uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }

static bool is_low_surrogate(uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The listing's escape of an undecodable byte.
static bool is_escape(uint32_t unit) { return unit >= 0xDC80 && unit <= 0xDCFF; }

// Decodes one scalar value of well-formed UTF-8 at text[at], using no byte at
// or past end: the bytes it takes, or 0 for anything that is no character.
static size_t decode_utf8_scalar(const unsigned char* text, size_t at, size_t end,
                                 uint32_t* scalar) {
  unsigned char lead = text[at];
  size_t extra;
  uint32_t decoded;
  uint32_t minimum;
  if (lead < 0x80) {
    *scalar = lead;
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
  if (decoded < minimum || decoded > 0x10FFFF) return 0;
  if (decoded >= 0xD800 && decoded <= 0xDFFF) return 0;
  *scalar = decoded;
  return extra + 1;
}

static size_t encode_utf8_scalar(uint32_t value, char* text) {
  size_t length = 0;
  if (value < 0x80) {
    text[length++] = static_cast<char>(value);
  } else if (value < 0x800) {
    text[length++] = static_cast<char>(0xC0 | (value >> 6));
    text[length++] = static_cast<char>(0x80 | (value & 0x3F));
  } else if (value < 0x10000) {
    text[length++] = static_cast<char>(0xE0 | (value >> 12));
    text[length++] = static_cast<char>(0x80 | ((value >> 6) & 0x3F));
    text[length++] = static_cast<char>(0x80 | (value & 0x3F));
  } else {
    text[length++] = static_cast<char>(0xF0 | (value >> 18));
    text[length++] = static_cast<char>(0x80 | ((value >> 12) & 0x3F));
    text[length++] = static_cast<char>(0x80 | ((value >> 6) & 0x3F));
    text[length++] = static_cast<char>(0x80 | (value & 0x3F));
  }
  return length;
}

size_t linux_name_scalar(const unsigned char* bytes, size_t at, size_t length, uint32_t* scalar) {
  size_t taken = decode_utf8_scalar(bytes, at, length, scalar);
  if (taken != 0) return taken;
  *scalar = 0xDC00u + bytes[at];
  return 1;
}

size_t linux_name_to_units(const char* name, size_t length, char16_t* units) {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(name);
  size_t count = 0;
  size_t at = 0;
  while (at < length) {
    // Most names are ASCII, which needs no decoding.
    if (bytes[at] < 0x80) {
      units[count++] = bytes[at++];
      continue;
    }
    uint32_t scalar = 0;
    at += linux_name_scalar(bytes, at, length, &scalar);
    if (scalar < 0x10000) {
      units[count++] = static_cast<char16_t>(scalar);
    } else {
      units[count++] = static_cast<char16_t>(0xD800 + ((scalar - 0x10000) >> 10));
      units[count++] = static_cast<char16_t>(0xDC00 + ((scalar - 0x10000) & 0x3FF));
    }
  }
  return count;
}

// True when the escape at units[at] would not come back as itself: its byte,
// with the escaped bytes right after it, forms a character. Only escapes can
// supply the continuation bytes, since every character of the text is written
// as well-formed UTF-8, whose first byte is never one; so these few units
// decide what the listing's decoding of the whole name would give.
static bool escape_forms_character(const char16_t* units, size_t at, size_t count) {
  unsigned char bytes[4];
  size_t taken = 0;
  while (taken < sizeof(bytes) && at + taken < count && is_escape(units[at + taken])) {
    bytes[taken] = static_cast<unsigned char>(units[at + taken] - 0xDC00u);
    taken++;
  }
  uint32_t scalar = 0;
  return decode_utf8_scalar(bytes, 0, taken, &scalar) != 0;
}

// SYS_OK when the units are the listing's decoding of some name. Well-formed
// UTF-16 is the decoding of its own UTF-8; an escape must stand for a byte
// that the decoding escapes; any other unpaired surrogate is no name at all.
static sys_code check_units(const char16_t* units, size_t count) {
  for (size_t i = 0; i < count; i++) {
    uint32_t unit = units[i];
    if (unit == 0) return SYS_INVALID;
    if (is_high_surrogate(unit) && i + 1 < count && is_low_surrogate(units[i + 1])) {
      i++;
    } else if (is_escape(unit)) {
      // Escaped bytes that together form a character (U+DCC3 U+DCA9 gives the
      // bytes of "\u00e9") are the name of another string's entry.
      if (escape_forms_character(units, i, count)) return SYS_INVALID;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      return SYS_INVALID;
    }
  }
  return SYS_OK;
}

sys_code sys_text_acceptable(sys_text text) { return check_units(text.units, text.count); }

// Only '/' separates components of a Linux path; every other byte but NUL,
// which no text holds, may be part of a name.
bool sys_component_unit_reserved(char16_t unit) { return unit == u'/'; }

sys_error linux_name_of(sys_text text, char** name) {
  *name = NULL;
  if (check_units(text.units, text.count) != SYS_OK) return linux_error_of(SYS_INVALID, EILSEQ);
  // Three bytes per unit bound every encoding: a surrogate pair (2 units)
  // takes 4 and an escape 1.
  char* bytes = static_cast<char*>(malloc(text.count * 3 + 1));
  if (bytes == NULL) return linux_error(ENOMEM);
  size_t out = 0;
  for (size_t i = 0; i < text.count; i++) {
    uint32_t scalar = text.units[i];
    if (is_high_surrogate(scalar)) {
      // check_units let through only a high surrogate that has its low one.
      scalar = 0x10000 + ((scalar - 0xD800) << 10) + (text.units[i + 1] - 0xDC00u);
      i++;
    } else if (is_escape(scalar)) {
      bytes[out++] = static_cast<char>(scalar - 0xDC00);
      continue;
    }
    out += encode_utf8_scalar(scalar, bytes + out);
  }
  bytes[out] = '\0';
  *name = bytes;
  return SYS_SUCCESS;
}

sys_code sys_name_prepare(sys_text text, sys_name* name) {
  name->text = text;
  return linux_name_of(text, &name->encoded).code;
}

void sys_name_release(sys_name* name) {
  free(name->encoded);
  name->encoded = NULL;
}
