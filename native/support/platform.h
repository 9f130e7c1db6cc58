// The one seam between the add-on and its platform. Every part of the add-on is
// written against the Windows calls it makes; on Windows those come from the SDK
// headers, elsewhere from our own layer in native/posix, which declares the same
// names with the same layouts and provides them over POSIX.
#ifndef CORVANE_SUPPORT_PLATFORM_H
#define CORVANE_SUPPORT_PLATFORM_H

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
#else
#include "../posix/win32_api.h"

// WCHAR is char16_t in our layer, so literals take the u prefix.
#define WIDE_TEXT(text) u##text

// The module is built with hidden visibility; only the two module symbols show.
#define CORVANE_MODULE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

#endif
