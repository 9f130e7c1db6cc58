// Names on Windows are the caller's UTF-16 units, taken as they are.
#include "win.h"

// NTFS stores any units, unpaired surrogates included, so every text names
// exactly itself here.
sys_code sys_text_acceptable(sys_text text) {
  (void)text;
  return SYS_OK;
}

// Windows takes the units themselves: there is nothing to convert.
sys_code sys_name_prepare(sys_text text, sys_name* name) {
  name->text = text;
  name->encoded = NULL;
  return SYS_OK;
}

void sys_name_release(sys_name* name) { name->encoded = NULL; }

// '/' and '\' separate components, and ':' reaches a file's streams or names
// a drive.
bool sys_component_unit_reserved(char16_t unit) {
  return unit == u'/' || unit == u'\\' || unit == u':';
}
