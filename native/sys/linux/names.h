// Names between corvane's UTF-16 units and the bytes of Linux names. A listing
// decodes a name's bytes as UTF-8 and escapes each byte that starts no
// character as U+DC00 + byte; a text goes to the system only when it is the
// listing's decoding of some name, so every name has exactly one text.
#ifndef CORVANE_SYS_LINUX_NAMES_H
#define CORVANE_SYS_LINUX_NAMES_H

#include <stddef.h>
#include <stdint.h>

#include "../sys.h"

// One step of the listing's decoding of a name of length bytes: the scalar
// value at bytes[at] and the bytes it takes, or, for a byte that does not
// begin a well-formed sequence, U+DC00 + byte (U+DC80 to U+DCFF) and 1.
size_t linux_name_scalar(const unsigned char* bytes, size_t at, size_t length, uint32_t* scalar);

// The listing's decoding of a name of length bytes into units, which has room
// for length units (no byte gives more than one); returns the units written.
size_t linux_name_to_units(const char* name, size_t length, char16_t* units);

// The Linux name of text, NUL-terminated, which the caller frees: an escape
// gives back its byte. SYS_INVALID for a text that is no listing's decoding
// of any name (an embedded NUL, any other unpaired surrogate, escapes whose
// bytes decode as a character), SYS_ENOMEM when no copy can be made.
sys_error linux_name_of(sys_text text, char** name);

#endif
