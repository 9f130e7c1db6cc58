// The one seam between the add-on and its platform. Every part of the add-on is
// written against the Windows calls it makes; on Windows those come from the SDK
// headers, elsewhere from our own layer in native/posix, which declares the same
// names with the same layouts and provides them over POSIX.
#ifndef CORVANE_SUPPORT_PLATFORM_H
#define CORVANE_SUPPORT_PLATFORM_H

#include <stddef.h>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <winternl.h>

// WCHAR text literals: wchar_t is 16 bits wide here.
#define WIDE_TEXT(text) L##text

// The two module symbols; the .def file lists them for the linker as well.
#define CORVANE_MODULE_EXPORT extern "C" __declspec(dllexport)

// What a single name component may not hold: '/' and '\' separate components,
// and ':' reaches a file's streams or names a drive.
constexpr const char PLATFORM_COMPONENT_RESERVED[] = "/\\:";

// Windows names are UTF-16 units, and NTFS stores any of them, unpaired
// surrogates included, so every text names exactly itself here.
inline DWORD platform_check_text(const char16_t* units, size_t count) {
  (void)units;
  (void)count;
  return ERROR_SUCCESS;
}
#else
#include "../posix/win32_api.h"

// WCHAR is char16_t in our layer, so literals take the u prefix.
#define WIDE_TEXT(text) u##text

// The module is built with hidden visibility; only the two module symbols show.
#define CORVANE_MODULE_EXPORT extern "C" __attribute__((visibility("default")))

// Only '/' separates components of a Linux name; ':' and '\' are ordinary.
constexpr const char PLATFORM_COMPONENT_RESERVED[] = "/";

// Linux names are bytes, and the listing gives an undecodable byte b as the
// unpaired surrogate U+DC00 + b. ERROR_SUCCESS when the text maps to bytes that
// the listing gives back as exactly these units; ERROR_INVALID_NAME for any
// other text, which no Linux name can be; ERROR_NOT_ENOUGH_MEMORY. Provided by
// the layer (posix/unicode.cc).
DWORD platform_check_text(const char16_t* units, size_t count);
#endif

#endif
