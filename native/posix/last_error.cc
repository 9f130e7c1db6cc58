#include "win32_api.h"

// The per-thread last error, as Windows keeps it; the only thread-local state of
// the add-on.
static thread_local DWORD posix_last_error = ERROR_SUCCESS;

DWORD GetLastError(void) { return posix_last_error; }

void SetLastError(DWORD error) { posix_last_error = error; }
