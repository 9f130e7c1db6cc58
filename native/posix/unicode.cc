#include "unicode.h"

#include <stdlib.h>
#include <string.h>

// Strict UTF-8 decoding with MB_ERR_INVALID_CHARS semantics: an overlong form,
// an encoded surrogate, a value above U+10FFFF or a truncated sequence fails
// the whole conversion with ERROR_NO_UNICODE_TRANSLATION and a result of 0.

size_t posix_decode_utf8_scalar(const unsigned char* text, size_t at, size_t end,
                                uint32_t* scalar) {
  unsigned char lead = text[at];
  size_t extra;
  uint32_t value;
  uint32_t minimum;
  if (lead < 0x80) {
    *scalar = lead;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    extra = 1;
    value = lead & 0x1F;
    minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    extra = 2;
    value = lead & 0x0F;
    minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    extra = 3;
    value = lead & 0x07;
    minimum = 0x10000;
  } else {
    return 0;
  }
  if (at + extra >= end) return 0;
  for (size_t i = 1; i <= extra; i++) {
    unsigned char next = text[at + i];
    if ((next & 0xC0) != 0x80) return 0;
    value = (value << 6) | (next & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  *scalar = value;
  return extra + 1;
}

size_t posix_encode_utf16(uint32_t scalar, WCHAR* wide) {
  if (scalar < 0x10000) {
    if (wide != NULL) wide[0] = static_cast<WCHAR>(scalar);
    return 1;
  }
  if (wide != NULL) {
    wide[0] = static_cast<WCHAR>(0xD800 + ((scalar - 0x10000) >> 10));
    wide[1] = static_cast<WCHAR>(0xDC00 + ((scalar - 0x10000) & 0x3FF));
  }
  return 2;
}

int MultiByteToWideChar(UINT code_page, DWORD flags, LPCSTR text, int text_bytes, LPWSTR wide,
                        int wide_units) {
  if (code_page != CP_UTF8 || text == NULL || wide_units < 0 || text_bytes == 0 ||
      text_bytes < -1 || (flags & ~static_cast<DWORD>(MB_ERR_INVALID_CHARS)) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
  size_t end = static_cast<size_t>(text_bytes);
  if (text_bytes == -1) {
    // The terminating NUL is converted and counted like any other character.
    end = strlen(text) + 1;
  }
  size_t units = 0;
  size_t at = 0;
  while (at < end) {
    uint32_t scalar;
    size_t taken = posix_decode_utf8_scalar(bytes, at, end, &scalar);
    if (taken == 0) {
      SetLastError(ERROR_NO_UNICODE_TRANSLATION);
      return 0;
    }
    size_t needed = posix_encode_utf16(scalar, NULL);
    if (wide_units != 0) {
      if (units + needed > static_cast<size_t>(wide_units)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
      }
      posix_encode_utf16(scalar, wide + units);
    }
    units += needed;
    at += taken;
  }
  if (units > 0x7FFFFFFF) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return static_cast<int>(units);
}

size_t posix_wide_length(const WCHAR* wide) {
  size_t units = 0;
  while (wide[units] != 0) units++;
  return units;
}

char* posix_wide_to_utf8(const WCHAR* wide, size_t units) {
  // Three bytes per unit bound every encoding: a surrogate pair (2 units) takes 4.
  char* text = static_cast<char*>(malloc(units * 3 + 1));
  if (text == NULL) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return NULL;
  }
  size_t out = 0;
  for (size_t i = 0; i < units; i++) {
    uint32_t scalar = wide[i];
    if (scalar == 0) goto invalid;
    if (scalar >= 0xD800 && scalar <= 0xDBFF) {
      if (i + 1 >= units || wide[i + 1] < 0xDC00 || wide[i + 1] > 0xDFFF) goto invalid;
      scalar = 0x10000 + ((scalar - 0xD800) << 10) + (wide[i + 1] - 0xDC00u);
      i++;
    } else if (scalar >= 0xDC00 && scalar <= 0xDFFF) {
      goto invalid;
    }
    if (scalar < 0x80) {
      text[out++] = static_cast<char>(scalar);
    } else if (scalar < 0x800) {
      text[out++] = static_cast<char>(0xC0 | (scalar >> 6));
      text[out++] = static_cast<char>(0x80 | (scalar & 0x3F));
    } else if (scalar < 0x10000) {
      text[out++] = static_cast<char>(0xE0 | (scalar >> 12));
      text[out++] = static_cast<char>(0x80 | ((scalar >> 6) & 0x3F));
      text[out++] = static_cast<char>(0x80 | (scalar & 0x3F));
    } else {
      text[out++] = static_cast<char>(0xF0 | (scalar >> 18));
      text[out++] = static_cast<char>(0x80 | ((scalar >> 12) & 0x3F));
      text[out++] = static_cast<char>(0x80 | ((scalar >> 6) & 0x3F));
      text[out++] = static_cast<char>(0x80 | (scalar & 0x3F));
    }
  }
  text[out] = '\0';
  return text;
invalid:
  free(text);
  SetLastError(ERROR_INVALID_NAME);
  return NULL;
}
