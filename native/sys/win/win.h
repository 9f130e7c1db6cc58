// What every file of the Windows side shares: the SDK headers, how a sys_file
// or sys_job stands for a HANDLE, and the one table from Windows errors to
// corvane's error value.
#ifndef CORVANE_SYS_WIN_WIN_H
#define CORVANE_SYS_WIN_WIN_H

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <winternl.h>

#include "../sys.h"

// A sys_file, sys_job or sys_process is the HANDLE itself: Windows keeps
// everything an open object needs.
inline HANDLE win_handle(sys_file* file) { return reinterpret_cast<HANDLE>(file); }
inline HANDLE win_handle(sys_job* job) { return reinterpret_cast<HANDLE>(job); }
inline HANDLE win_handle(sys_process* process) { return reinterpret_cast<HANDLE>(process); }

// Nanoseconds since 1970 for a count of 100 ns ticks since 1601, modulo 2^64:
// times before 1970 wrap. Listings and identities convert times alike.
uint64_t win_ticks_to_unix_nanoseconds(uint64_t ticks);

// Asks for the deletion of the object behind handle: with POSIX semantics,
// else, where a volume does not know that request, with the classic
// disposition, which *classic_only then keeps to for later entries. The
// Windows error of the request that decided, ERROR_SUCCESS once asked.
DWORD win_set_disposition(HANDLE handle, bool* classic_only);

// Opens or makes name, one component, relative to dir with NtCreateFile: the
// name matched without regard to case, never through a reparse point, every
// sharing allowed. The translated error of a failed status.
sys_error win_nt_create_file(sys_file* dir, sys_text name, ACCESS_MASK desired,
                             ULONG file_attributes, ULONG disposition, ULONG options,
                             HANDLE* opened);

// True when the mount-point reparse point behind handle leads to a volume
// (a mounted folder), not to a directory as a junction does; unreadable
// reparse data counts as a volume.
bool win_leads_to_volume(HANDLE handle);

// The error of a call that can run out of room: a full disk is SYS_NO_SPACE.
sys_error win_write_error(DWORD error);

// The error value of a Windows error, which it carries as is.
sys_error win_error(DWORD error);

// The error value of the thread's last error, read at once.
inline sys_error win_last_error() { return win_error(GetLastError()); }

#endif
