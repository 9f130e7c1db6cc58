#include "component.h"

#include <string.h>

bool validate_component(const char* name) {
  if (name[0] == '\0') return false;
  if (strcmp(name, ".") == 0) return false;
  if (strcmp(name, "..") == 0) return false;
  if (strchr(name, '/') != NULL) return false;
  if (strchr(name, '\\') != NULL) return false;
  if (strchr(name, ':') != NULL) return false;
  return true;
}
