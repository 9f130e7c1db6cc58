// The module's own form of a JavaScript string between reading it and handing
// it to the system: generalized UTF-8, that is UTF-8 in which an unpaired
// surrogate is written as the three bytes its value takes. Unlike UTF-8 it
// keeps every string's UTF-16 units exactly, so no two strings share a text,
// and for a well-formed string it is plain UTF-8, byte for byte.
#ifndef CORVANE_SUPPORT_WIDE_TEXT_H
#define CORVANE_SUPPORT_WIDE_TEXT_H

#include <stddef.h>
#include <stdint.h>

#include "platform.h"

// The generalized UTF-8 of count UTF-16 units, written into text (which may be
// NULL to count only, and gets no terminator); returns its length in bytes. A
// surrogate pair takes four bytes and any other unit one to three, so the
// length is what UTF-8 would take with each unpaired surrogate replaced.
size_t wide_units_to_text(const char16_t* units, size_t count, char* text);

// A new NUL-terminated UTF-16 copy of a generalized UTF-8 text, which the
// caller frees: the exact units that wide_units_to_text was given. NULL when
// the text is not in that form or the copy cannot be allocated. It throws
// nothing and sets no last error of its own.
WCHAR* utf8_to_wide(const char* text);

// Decodes the one value that starts at text[at], using no byte at or past end,
// and returns the bytes it takes, or 0 for anything that wide_units_to_text
// does not write: an overlong form, a value above U+10FFFF, a truncated
// sequence or a stray byte. Surrogate values are accepted, as generalized
// UTF-8 writes them; a caller that wants UTF-8 proper refuses them itself.
size_t decode_utf8_value(const unsigned char* text, size_t at, size_t end, uint32_t* value);

// Writes value (at most U+10FFFF; a surrogate value as its own three bytes) in
// generalized UTF-8 into text, which may be NULL to count only, and returns the
// bytes it takes, 1 to 4; no terminator is written.
size_t encode_utf8_value(uint32_t value, char* text);

// Writes value (at most U+10FFFF) as UTF-16 into wide, which may be NULL to
// count only, and returns the units it takes: 1, or 2 for a surrogate pair.
size_t encode_utf16_value(uint32_t value, WCHAR* wide);

#endif
