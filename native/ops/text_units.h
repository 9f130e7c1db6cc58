// How long a string of UTF-16 units is in generalized UTF-8: UTF-8 in which an
// unpaired surrogate takes the three bytes its value takes. The string limit
// is counted in that form, so a limit means the same bytes on every side.
#ifndef CORVANE_OPS_TEXT_UNITS_H
#define CORVANE_OPS_TEXT_UNITS_H

#include <stddef.h>

size_t generalized_utf8_length(const char16_t* units, size_t count);

#endif
