#ifndef CORVANE_POSIX_UNICODE_H
#define CORVANE_POSIX_UNICODE_H

#include <stddef.h>

#include "win32_api.h"

// A new NUL-terminated UTF-8 copy of units UTF-16 code units, which the caller
// frees. NULL with ERROR_INVALID_NAME for an unpaired surrogate or an embedded
// NUL, or ERROR_NOT_ENOUGH_MEMORY.
char* posix_wide_to_utf8(const WCHAR* wide, size_t units);

// The number of units before the terminating NUL.
size_t posix_wide_length(const WCHAR* wide);

#endif
