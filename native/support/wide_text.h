#ifndef CORVANE_SUPPORT_WIDE_TEXT_H
#define CORVANE_SUPPORT_WIDE_TEXT_H

#include "platform.h"

// A new NUL-terminated UTF-16 copy of a UTF-8 text, which the caller frees;
// NULL when the text is not valid UTF-8 or the copy cannot be allocated. It
// throws nothing and sets no last error of its own.
WCHAR* utf8_to_wide(const char* text);

#endif
