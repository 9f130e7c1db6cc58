#include "job_name.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "handle.h"
#include "status.h"
#include "unicode.h"

static_assert(sizeof(static_cast<sockaddr_un*>(nullptr)->sun_path) == 108,
              "a socket path has the room of sun_path");

// Whether units[0, count) spells the ASCII word.
static bool posix_units_are(const WCHAR* units, size_t count, const char* word) {
  size_t length = strlen(word);
  if (count != length) return false;
  for (size_t i = 0; i < length; i++) {
    if (units[i] != static_cast<WCHAR>(word[i])) return false;
  }
  return true;
}

DWORD posix_job_name_parse(const WCHAR* name, size_t units, posix_job_namespace* space,
                           size_t* start) {
  // The links are matched case-sensitively: named objects are looked up
  // without OBJ_CASE_INSENSITIVE, so "local\x" is a path through a directory
  // named "local", which does not exist.
  posix_job_namespace chosen = POSIX_JOB_NAMESPACE_LOCAL;
  size_t at = 0;
  for (;;) {
    size_t end = at;
    while (end < units && name[end] != u'\\') end++;
    size_t count = end - at;
    if (count == 0) return ERROR_INVALID_NAME;
    bool link = posix_units_are(name + at, count, "Local") ||
                posix_units_are(name + at, count, "Global") ||
                posix_units_are(name + at, count, "Session");
    if (end == units) {
      // The last component names the object; one of the links named alone is
      // an object of another type than a job.
      if (link) return ERROR_INVALID_HANDLE;
      *space = chosen;
      *start = at;
      return ERROR_SUCCESS;
    }
    // "Session\<id>\" reaches another session's namespace, which has no
    // counterpart for a per-user directory, so it is not provided.
    if (posix_units_are(name + at, count, "Global")) {
      chosen = POSIX_JOB_NAMESPACE_GLOBAL;
    } else if (!posix_units_are(name + at, count, "Local")) {
      return ERROR_PATH_NOT_FOUND;
    }
    at = end + 1;
  }
}

void posix_job_key(posix_job_namespace space, const WCHAR* name, size_t units, char* key) {
  posix_sha256_context context;
  posix_sha256_begin(&context);
  uint8_t space_byte = static_cast<uint8_t>(space);
  posix_sha256_add(&context, &space_byte, 1);
  for (size_t i = 0; i < units; i++) {
    uint8_t unit[2] = {static_cast<uint8_t>(name[i] & 0xFF), static_cast<uint8_t>(name[i] >> 8)};
    posix_sha256_add(&context, unit, 2);
  }
  uint8_t digest[POSIX_SHA256_BYTES];
  posix_sha256_end(&context, digest);
  static const char digits[] = "0123456789abcdef";
  for (size_t i = 0; i < POSIX_SHA256_BYTES; i++) {
    key[2 * i] = digits[digest[i] >> 4];
    key[2 * i + 1] = digits[digest[i] & 0x0F];
  }
  key[POSIX_JOB_KEY_CHARS] = '\0';
}

bool posix_job_name_key(LPCWSTR name, char* key) {
  size_t units = posix_wide_length(name);
  posix_job_namespace space = POSIX_JOB_NAMESPACE_LOCAL;
  size_t start = 0;
  DWORD error = posix_job_name_parse(name, units, &space, &start);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return false;
  }
  posix_job_key(space, name + start, units - start, key);
  return true;
}

enum posix_job_base_rule {
  // The base must be the user's own and closed to everyone else.
  POSIX_BASE_PRIVATE = 1,
  // The base must be root's and writable by root alone.
  POSIX_BASE_ROOT = 2,
  // Any base: the directory inside carries the whole check.
  POSIX_BASE_SHARED = 3
};

// Opens the job directory inside the base directory, making it when absent.
// Returns the descriptor; -1 with *skip set when this base cannot serve and
// the next one is to be tried; -1 with the last error set otherwise.
static int posix_job_directory_in(const char* base, int rule, bool* skip) {
  *skip = false;
  char name[32];
  snprintf(name, sizeof(name), "corvane-jobs-%u", static_cast<unsigned>(geteuid()));
  int base_fd = open(base, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (base_fd < 0) {
    int error = errno;
    if (error == ENOENT || error == ENOTDIR || error == EACCES) {
      *skip = true;
    } else {
      posix_set_last_error_from_errno(error);
    }
    return -1;
  }
  int fd = -1;
  int error = 0;
  struct stat status;
  if (rule != POSIX_BASE_SHARED) {
    if (fstat(base_fd, &status) != 0) {
      error = errno;
      goto failed;
    }
    bool usable = rule == POSIX_BASE_PRIVATE
                      ? status.st_uid == geteuid() && (status.st_mode & 077) == 0
                      : status.st_uid == 0 && (status.st_mode & 022) == 0;
    if (!usable) {
      *skip = true;
      goto done;
    }
  }
  for (;;) {
    fd = openat(base_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) break;
    if (errno != ENOENT) {
      // A symbolic link or any other object under the name was not made by
      // this layer.
      if (errno == ELOOP || errno == ENOTDIR) {
        SetLastError(ERROR_ACCESS_DENIED);
        goto done;
      }
      error = errno;
      goto failed;
    }
    if (mkdirat(base_fd, name, 0700) == 0 || errno == EEXIST) continue;
    if (errno == EACCES || errno == EPERM || errno == EROFS) {
      *skip = true;
      goto done;
    }
    error = errno;
    goto failed;
  }
  // Only a directory that the user owns and no one else may enter keeps the
  // jobs in it from other users. One that another user made first is refused,
  // never used.
  if (fstat(fd, &status) != 0) {
    error = errno;
    goto failed;
  }
  if (status.st_uid != geteuid() || (status.st_mode & 077) != 0) {
    posix_close_quietly(fd);
    fd = -1;
    SetLastError(ERROR_ACCESS_DENIED);
  }
  goto done;

failed:
  posix_close_quietly(fd);
  fd = -1;
  posix_set_last_error_from_errno(error);
done:
  posix_close_quietly(base_fd);
  return fd;
}

int posix_job_directory_open(void) {
  char user_runtime[32];
  snprintf(user_runtime, sizeof(user_runtime), "/run/user/%u", static_cast<unsigned>(geteuid()));
  const char* variable = getenv("XDG_RUNTIME_DIR");
  if (variable != NULL && variable[0] != '/') variable = NULL;
  const struct {
    const char* base;
    int rule;
  } bases[] = {
      {variable, POSIX_BASE_PRIVATE},
      {user_runtime, POSIX_BASE_PRIVATE},
      {"/run", POSIX_BASE_ROOT},
      {"/tmp", POSIX_BASE_SHARED},
  };
  for (const auto& candidate : bases) {
    if (candidate.base == NULL) continue;
    bool skip = false;
    int fd = posix_job_directory_in(candidate.base, candidate.rule, &skip);
    if (fd >= 0 || !skip) return fd;
  }
  // /tmp is there on every system; a system without it has no place for jobs.
  SetLastError(ERROR_PATH_NOT_FOUND);
  return -1;
}

void posix_job_socket_address(int directory, const char* key, sockaddr_un* address,
                              socklen_t* length) {
  memset(address, 0, sizeof(*address));
  address->sun_family = AF_UNIX;
  int used = snprintf(address->sun_path, sizeof(address->sun_path), "/proc/self/fd/%d/%s",
                      directory, key);
  *length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + static_cast<size_t>(used) + 1);
}
