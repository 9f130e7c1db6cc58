// A preloaded library that makes one system call of corvane.node fail, for the
// fault-injection sweep of remove. It stands in for the C library's functions
// that the module's file layer calls and counts only the calls made from
// corvane.node itself (by return address), so Node.js and libuv run untouched.
//
//   CORVANE_FAULT_AT=k      the k-th counted call fails (0: none fails)
//   CORVANE_FAULT_NAME=n    instead, the first counted call of function n fails
//   CORVANE_FAULT_ERRNO=e   the error number it fails with (default EIO)
//   CORVANE_FAULT_EVERY=1   with CORVANE_FAULT_NAME, every call of n fails, as a
//                           lasting condition does (a full disk)
//   CORVANE_FAULT_REPORT=f  at exit, f receives one line per counted call (its
//                           function name) and "injected <k> <name>" if a call failed
//
// close is never failed: Linux releases the descriptor whatever close reports,
// so its failure carries nothing to act on. A failed call does nothing.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#define MAX_TRACE 512

static long fault_at = -1;
static const char* fault_name;
static int fault_errno = EIO;
static int fault_every;
static long counted;
static long injected;
static const char* injected_name;
static const char* trace[MAX_TRACE];
static void* module_base;

static void load_settings(void) {
  if (fault_at >= 0) return;
  const char* at = getenv("CORVANE_FAULT_AT");
  fault_at = at != NULL ? atol(at) : 0;
  fault_name = getenv("CORVANE_FAULT_NAME");
  const char* number = getenv("CORVANE_FAULT_ERRNO");
  if (number != NULL) fault_errno = atoi(number);
  fault_every = getenv("CORVANE_FAULT_EVERY") != NULL && fault_name != NULL;
}

// True when the call comes from corvane.node; remembers the module once found.
static int from_module(void* return_address) {
  Dl_info info;
  if (dladdr(return_address, &info) == 0 || info.dli_fname == NULL) return 0;
  if (module_base != NULL) return info.dli_fbase == module_base;
  const char* name = strrchr(info.dli_fname, '/');
  name = name != NULL ? name + 1 : info.dli_fname;
  if (strcmp(name, "corvane.node") != 0) return 0;
  module_base = info.dli_fbase;
  return 1;
}

// Counts a call of the module and says whether it is the one to fail.
static int should_fail(void* return_address, const char* name) {
  load_settings();
  if (!from_module(return_address)) return 0;
  counted++;
  if (counted <= MAX_TRACE) trace[counted - 1] = name;
  if (injected > 0 && !fault_every) return 0;
  if (fault_name != NULL ? strcmp(fault_name, name) != 0 : counted != fault_at) return 0;
  if (injected == 0) injected = counted;
  injected_name = name;
  errno = fault_errno;
  return 1;
}

#define REAL(name, type) ((type)dlsym(RTLD_NEXT, name))
#define CHECK(name) should_fail(__builtin_return_address(0), name)

int openat(int dirfd, const char* path, int flags, ...) {
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list args;
    va_start(args, flags);
    mode = va_arg(args, mode_t);
    va_end(args);
  }
  if (CHECK("openat")) return -1;
  return REAL("openat", int (*)(int, const char*, int, ...))(dirfd, path, flags, mode);
}

int open(const char* path, int flags, ...) {
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list args;
    va_start(args, flags);
    mode = va_arg(args, mode_t);
    va_end(args);
  }
  if (CHECK("open")) return -1;
  return REAL("open", int (*)(const char*, int, ...))(path, flags, mode);
}

int fstat(int fd, struct stat* status) {
  if (CHECK("fstat")) return -1;
  return REAL("fstat", int (*)(int, struct stat*))(fd, status);
}

int fstatat(int dirfd, const char* path, struct stat* status, int flags) {
  if (CHECK("fstatat")) return -1;
  return REAL("fstatat", int (*)(int, const char*, struct stat*, int))(dirfd, path, status, flags);
}

// The forms that builds against an older C library call.
int __fxstat(int version, int fd, struct stat* status) {
  if (CHECK("fstat")) return -1;
  return REAL("__fxstat", int (*)(int, int, struct stat*))(version, fd, status);
}

int __fxstatat(int version, int dirfd, const char* path, struct stat* status, int flags) {
  if (CHECK("fstatat")) return -1;
  return REAL("__fxstatat", int (*)(int, int, const char*, struct stat*, int))(version, dirfd, path,
                                                                             status, flags);
}

int mkdirat(int dirfd, const char* path, mode_t mode) {
  if (CHECK("mkdirat")) return -1;
  return REAL("mkdirat", int (*)(int, const char*, mode_t))(dirfd, path, mode);
}

int renameat2(int olddirfd, const char* oldpath, int newdirfd, const char* newpath,
              unsigned int flags) {
  if (CHECK("renameat2")) return -1;
  return REAL("renameat2", int (*)(int, const char*, int, const char*, unsigned int))(
      olddirfd, oldpath, newdirfd, newpath, flags);
}

int unlinkat(int dirfd, const char* path, int flags) {
  if (CHECK(flags & AT_REMOVEDIR ? "rmdir" : "unlinkat")) return -1;
  return REAL("unlinkat", int (*)(int, const char*, int))(dirfd, path, flags);
}

int fchmod(int fd, mode_t mode) {
  if (CHECK("fchmod")) return -1;
  return REAL("fchmod", int (*)(int, mode_t))(fd, mode);
}

int fcntl(int fd, int command, ...) {
  va_list args;
  va_start(args, command);
  long argument = va_arg(args, long);
  va_end(args);
  if (CHECK("fcntl")) return -1;
  return REAL("fcntl", int (*)(int, int, ...))(fd, command, argument);
}

ssize_t getrandom(void* buffer, size_t length, unsigned int flags) {
  if (CHECK("getrandom")) return -1;
  return REAL("getrandom", ssize_t (*)(void*, size_t, unsigned int))(buffer, length, flags);
}

// Calls the module makes through syscall() where the C library's wrapper is
// too new for the oldest system it supports.
long syscall(long number, ...) {
  va_list args;
  va_start(args, number);
  long a = va_arg(args, long), b = va_arg(args, long), c = va_arg(args, long);
  long d = va_arg(args, long), e = va_arg(args, long), f = va_arg(args, long);
  va_end(args);
  const char* name = NULL;
  switch (number) {
    case SYS_fstat: name = "fstat"; break;
    case SYS_newfstatat: name = "fstatat"; break;
#ifdef SYS_statx
    case SYS_statx: name = "fstatat"; break;
#endif
    case SYS_renameat2: name = "renameat2"; break;
    case SYS_getrandom: name = "getrandom"; break;
    default: break;
  }
  if (name != NULL && CHECK(name)) return -1;
  return REAL("syscall", long (*)(long, ...))(number, a, b, c, d, e, f);
}

__attribute__((destructor)) static void write_report(void) {
  const char* path = getenv("CORVANE_FAULT_REPORT");
  if (path == NULL) return;
  FILE* report = fopen(path, "w");
  if (report == NULL) return;
  for (long i = 0; i < counted && i < MAX_TRACE; i++) fprintf(report, "%s\n", trace[i]);
  if (injected > 0) fprintf(report, "injected %ld %s\n", injected, injected_name);
  fclose(report);
}
