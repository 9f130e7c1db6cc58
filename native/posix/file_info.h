// The conversion of Linux times to FILETIME, exposed for its unit test.
#ifndef CORVANE_POSIX_FILE_INFO_H
#define CORVANE_POSIX_FILE_INFO_H

#include <time.h>

#include "win32_api.h"

// 100 ns ticks since 1601-01-01 UTC, modulo 2^64, for a Linux time.
FILETIME posix_filetime_from(struct timespec time);

#endif
