#ifndef CORVANE_POSIX_UNICODE_H
#define CORVANE_POSIX_UNICODE_H

#include <stddef.h>

#include "win32_api.h"

// Decodes one scalar value of well-formed UTF-8 at text[at] (end exclusive):
// the bytes it takes, or 0 for an overlong form, an encoded surrogate, a value
// above U+10FFFF, a truncated sequence or a stray byte.
size_t posix_decode_utf8_scalar(const unsigned char* text, size_t at, size_t end,
                                uint32_t* scalar);

// One step of the listing's decoding of a Linux name of length bytes: the
// scalar value at bytes[at] and the bytes it takes, or, for a byte that does
// not begin a well-formed sequence, the unpaired surrogate U+DC00 + byte
// (U+DC80 to U+DCFF) and 1, as Python's surrogateescape does.
size_t posix_name_scalar(const unsigned char* bytes, size_t at, size_t length, uint32_t* scalar);

// The Linux name of units UTF-16 code units, NUL-terminated, which the caller
// frees: the exact inverse of the listing's decoding, an escape U+DC80 to U+DCFF
// giving back its byte. NULL with ERROR_INVALID_NAME for a text that is no
// listing's decoding of any name (an embedded NUL, any other unpaired
// surrogate, escapes whose bytes decode as characters), or with
// ERROR_NOT_ENOUGH_MEMORY.
char* posix_wide_to_utf8(const WCHAR* wide, size_t units);

// The number of units before the terminating NUL.
size_t posix_wide_length(const WCHAR* wide);

#endif
