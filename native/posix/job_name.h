// Where a named job lives: a socket file in a directory that belongs to the
// user alone, named by a digest of the job's name.
//
// Windows keeps named jobs in the session's namespace of named objects, which
// another user cannot write to. Here a job is a listening AF_UNIX socket bound
// to a path in a per-user directory of mode 0700 whose owner is checked, so a
// process of another user can neither bind the name first nor connect to the
// job (and so cannot fill its backlog). The directory is the first of these
// that can serve:
//   1. $XDG_RUNTIME_DIR/corvane-jobs-<uid>, when that variable names an
//      absolute directory that the user owns and no one else may enter;
//   2. /run/user/<uid>/corvane-jobs-<uid>, on the same condition, which is
//      where the variable points in a login session, so that a process whose
//      environment lost it still finds the same jobs;
//   3. /run/corvane-jobs-<uid>, where only root can create entries;
//   4. /tmp/corvane-jobs-<uid>, the one place every user can write to, where
//      another user may have made the directory first: it is then refused
//      (ERROR_ACCESS_DENIED), never used.
// The socket is reached through /proc/self/fd/<directory>/<digest>, so the
// directory that was checked is the one that is used, whatever its path.
#ifndef CORVANE_POSIX_JOB_NAME_H
#define CORVANE_POSIX_JOB_NAME_H

#include <stddef.h>
#include <sys/socket.h>
#include <sys/un.h>

#include "sha256.h"
#include "win32_api.h"

enum posix_job_namespace {
  // "x" and "Local\x": the namespace of the caller's session.
  POSIX_JOB_NAMESPACE_LOCAL = 1,
  // "Global\x": the namespace Windows shares between sessions.
  POSIX_JOB_NAMESPACE_GLOBAL = 2
};

// The file name of a job's socket: its digest in hexadecimal.
constexpr size_t POSIX_JOB_KEY_CHARS = 2 * POSIX_SHA256_BYTES;

// Reads a job name (units UTF-16 code units, at least one) as Windows reads
// it below the session's directory of named objects: "Local\" and "Global\"
// select a namespace and may repeat ("Global\" is kept once chosen, as
// Windows' global directory links "Local" to itself); any other backslash
// would name a directory that does not exist. Gives the namespace and where
// the job's own name starts, or the Windows error: ERROR_PATH_NOT_FOUND for a
// backslash after anything else, ERROR_INVALID_NAME for an empty component,
// ERROR_INVALID_HANDLE for a name that is one of the links themselves.
DWORD posix_job_name_parse(const WCHAR* name, size_t units, posix_job_namespace* space,
                           size_t* start);

// The socket file name of the job: the SHA-256, in lower-case hexadecimal, of
// the namespace byte followed by the exact UTF-16 units of the job's own name
// (little-endian), so that two different names never meet, whatever units
// they hold. key has POSIX_JOB_KEY_CHARS + 1 bytes of room.
void posix_job_key(posix_job_namespace space, const WCHAR* name, size_t units, char* key);

// posix_job_name_parse and posix_job_key over a NUL-terminated name; false
// with the last error set when the name is refused.
bool posix_job_name_key(LPCWSTR name, char* key);

// Opens the user's job directory, making it when it is absent: a descriptor,
// or -1 with the last error set.
int posix_job_directory_open(void);

// The address of the socket named key in the directory open as directory.
void posix_job_socket_address(int directory, const char* key, sockaddr_un* address,
                              socklen_t* length);

#endif
