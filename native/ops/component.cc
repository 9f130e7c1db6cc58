/*
 * Checks a counted name unit by unit, so "..." passes the dot tests and only reserved units refuse
 * it.
 */
#include "component.h"

bool validate_component(sys_text name) {
  if (name.count == 0) return false;
  if (name.count == 1 && name.units[0] == u'.') return false;
  if (name.count == 2 && name.units[0] == u'.' && name.units[1] == u'.') return false;
  for (size_t i = 0; i < name.count; i++) {
    if (sys_component_unit_reserved(name.units[i])) return false;
  }
  return true;
}
