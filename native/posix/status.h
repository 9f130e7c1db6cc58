// The layer's two error tables. Like Windows, whose Win32 calls report the
// NTSTATUS of the native call beneath them through RtlNtStatusToDosError, the
// layer turns errno into an NTSTATUS and that into a Windows error.
#ifndef CORVANE_POSIX_STATUS_H
#define CORVANE_POSIX_STATUS_H

#include "win32_api.h"

NTSTATUS posix_status_from_errno(int error_number);

// SetLastError with the Windows error that errno stands for.
void posix_set_last_error_from_errno(int error_number);

#endif
