#include "wide_text.h"

#include <stdlib.h>

WCHAR* utf8_to_wide(const char* text) {
  int count = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, NULL, 0);
  if (count == 0) return NULL;
  WCHAR* buffer = static_cast<WCHAR*>(calloc(static_cast<size_t>(count), sizeof(WCHAR)));
  if (buffer == NULL) return NULL;
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, buffer, count);
  return buffer;
}
