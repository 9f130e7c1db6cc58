// The one-component rule for names relative to an open directory.
#ifndef CORVANE_OPS_COMPONENT_H
#define CORVANE_OPS_COMPONENT_H

#include "../sys/sys.h"

// True when name is exactly one path component: not empty, not "." or "..",
// and without a unit that separates or qualifies components on this system.
bool validate_component(sys_text name);

#endif
