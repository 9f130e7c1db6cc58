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
// extra_flags join the POSIX-semantics request (the tree removal adds
// FILE_DISPOSITION_FLAG_IGNORE_READONLY_ATTRIBUTE; remove adds none).
DWORD win_set_disposition(HANDLE handle, bool* classic_only, DWORD extra_flags);

// The NTSTATUS values the Windows side tells apart (ntstatus.h, which clashes
// with windows.h unless every include is arranged for it).
constexpr NTSTATUS WIN_STATUS_ACCESS_DENIED = static_cast<NTSTATUS>(0xC0000022L);
constexpr NTSTATUS WIN_STATUS_NAME_NOT_FOUND = static_cast<NTSTATUS>(0xC0000034L);
constexpr NTSTATUS WIN_STATUS_PATH_NOT_FOUND = static_cast<NTSTATUS>(0xC000003AL);
constexpr NTSTATUS WIN_STATUS_SHARING_VIOLATION = static_cast<NTSTATUS>(0xC0000043L);
constexpr NTSTATUS WIN_STATUS_DELETE_PENDING = static_cast<NTSTATUS>(0xC0000056L);
constexpr NTSTATUS WIN_STATUS_NOT_SUPPORTED = static_cast<NTSTATUS>(0xC00000BBL);
constexpr NTSTATUS WIN_STATUS_NAME_TOO_LONG = static_cast<NTSTATUS>(0xC0000106L);

// Opens name relative to dir as itself (no reparse point followed), sharing
// everything, with the access and create options given: the NTSTATUS, and in
// *error its Windows error, ERROR_SUCCESS once opened.
NTSTATUS win_open_relative(HANDLE dir, sys_text name, ACCESS_MASK desired, ULONG options,
                           HANDLE* opened, DWORD* error);

// The options of every relative open: synchronous, the final component as
// itself.
constexpr ULONG WIN_CHILD_OPTIONS = FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT;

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
