#include "component.h"

#include <string.h>

#include "../support/platform.h"

bool validate_component(const char* name) {
  if (name[0] == '\0') return false;
  if (strcmp(name, ".") == 0) return false;
  if (strcmp(name, "..") == 0) return false;
  // The reserved characters are ASCII, and no byte of a multi-byte sequence
  // is, so a byte search finds exactly those characters.
  return strpbrk(name, PLATFORM_COMPONENT_RESERVED) == NULL;
}
