// The fault injector of the Linux module's tests, loaded with LD_PRELOAD: it
// counts the C library calls that corvane.node itself makes, fails the one a
// test chooses, and appends every event to its report at once, so that a
// runtime that ends without running destructors (Bun) still leaves a report.
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <signal.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

// The settings, read from the environment at every counted call, because a
// fixture arms one run after another in the same process:
//   CORVANE_FAULT_AT=[<run>:]<k>  the k-th counted call fails (0 or unset: none);
//                                 the count starts again whenever <run> changes
//   CORVANE_FAULT_NAME=<f>        only calls of f fail: the k-th of them (unset
//                                 CORVANE_FAULT_AT: the first)
//   CORVANE_FAULT_EVERY=1         the chosen call and every later one fail, as
//                                 a lasting condition does (a full disk)
//   CORVANE_FAULT_ERRNO=<e>       the error number (default: the function's
//                                 own under pressure, such as EMFILE for socket)
//   CORVANE_FAULT_CALLS=<f>,...   only these functions are counted at all
//   CORVANE_FAULT_REPORT=<file>   appended: the name of every counted call, and
//                                 "injected <k> <name>" after one that failed
//   CORVANE_FAULT_REPORT_FD=<n>   the same lines written to descriptor n, so that
//                                 a system call trace sees each as one write()
// The module makes its calls on the JavaScript thread, the only thread that
// changes the environment, so reading it here is safe. A failed call does
// nothing; close is never failed, as Linux releases the descriptor whatever
// close reports.
struct settings {
  unsigned long run, at;
  const char* name;
  int every, error;
  const char* calls;
  const char* report;
  int report_fd;
};

// The C library's own entry points that the module may reach, declared here
// because the headers declare them only in some builds.
extern int __fxstat(int version, int fd, struct stat* status);
extern int __fxstatat(int version, int directory, const char* path, struct stat* status, int flags);
extern int __open_2(const char* path, int flags);
extern int __openat_2(int directory, const char* path, int flags);
extern ssize_t __read_chk(int fd, void* buffer, size_t bytes, size_t room);
extern void* __libc_malloc(size_t size);
extern void* __libc_calloc(size_t count, size_t size);
extern void* __libc_realloc(void* block, size_t size);

static uintptr_t module_start;
static uintptr_t module_end;
static char state_lock;
static unsigned long state_run;
static unsigned long state_counted;
static unsigned long state_candidates;
// Set while this library resolves a function of the next library, whose
// lookup may allocate in turn.
static __thread int resolving __attribute__((tls_model("initial-exec")));

static void* next(const char* name) {
  resolving++;
  void* found = dlsym(RTLD_NEXT, name);
  resolving--;
  return found;
}

#define REAL(name)                        \
  static __typeof__(&name) real_##name; \
  if (real_##name == NULL) real_##name = (__typeof__(&name))next(#name)

// The executable segments of corvane.node, where every return address of a
// call it makes lies; learnt once, when it is loaded.
static int find_module(struct dl_phdr_info* info, size_t size, void* data) {
  (void)size;
  (void)data;
  const char* name = info->dlpi_name == NULL ? NULL : strrchr(info->dlpi_name, '/');
  name = name != NULL ? name + 1 : info->dlpi_name;
  if (name == NULL || strcmp(name, "corvane.node") != 0) return 0;
  uintptr_t start = UINTPTR_MAX;
  uintptr_t end = 0;
  for (int i = 0; i < info->dlpi_phnum; i++) {
    const ElfW(Phdr)* segment = &info->dlpi_phdr[i];
    if (segment->p_type != PT_LOAD || (segment->p_flags & PF_X) == 0) continue;
    uintptr_t from = info->dlpi_addr + segment->p_vaddr;
    if (from < start) start = from;
    if (from + segment->p_memsz > end) end = from + segment->p_memsz;
  }
  if (end == 0) return 0;
  __atomic_store_n(&module_end, end, __ATOMIC_RELEASE);
  __atomic_store_n(&module_start, start, __ATOMIC_RELEASE);
  return 1;
}

// An allocation may come while the dynamic linker holds its lock, so only
// the other calls may look for a module loaded other than through dlopen.
static int from_module(void* caller, int may_search) {
  uintptr_t start = __atomic_load_n(&module_start, __ATOMIC_ACQUIRE);
  if (start == 0 && may_search && !resolving) {
    dl_iterate_phdr(find_module, NULL);
    start = __atomic_load_n(&module_start, __ATOMIC_ACQUIRE);
  }
  uintptr_t at = (uintptr_t)caller;
  return start != 0 && at >= start && at < __atomic_load_n(&module_end, __ATOMIC_ACQUIRE);
}

void* dlopen(const char* file, int mode) {
  REAL(dlopen);
  void* handle = real_dlopen(file, mode);
  if (handle != NULL && __atomic_load_n(&module_start, __ATOMIC_ACQUIRE) == 0) {
    dl_iterate_phdr(find_module, NULL);
  }
  return handle;
}

static unsigned long number_of(const char* text, const char** rest) {
  unsigned long value = 0;
  while (*text >= '0' && *text <= '9') value = value * 10 + (unsigned long)(*text++ - '0');
  if (rest != NULL) *rest = text;
  return value;
}

static struct settings read_settings(void) {
  struct settings s = {0, 0, NULL, 0, 0, NULL, NULL, -1};
  s.name = getenv("CORVANE_FAULT_NAME");
  const char* at = getenv("CORVANE_FAULT_AT");
  if (at != NULL) {
    const char* rest = NULL;
    s.at = number_of(at, &rest);
    if (*rest == ':') {
      s.run = s.at;
      s.at = number_of(rest + 1, NULL);
    }
  } else if (s.name != NULL) {
    s.at = 1;
  }
  const char* every = getenv("CORVANE_FAULT_EVERY");
  s.every = every != NULL && *every != '\0' && strcmp(every, "0") != 0;
  const char* error = getenv("CORVANE_FAULT_ERRNO");
  if (error != NULL) s.error = (int)number_of(error, NULL);
  s.calls = getenv("CORVANE_FAULT_CALLS");
  s.report = getenv("CORVANE_FAULT_REPORT");
  const char* fd = getenv("CORVANE_FAULT_REPORT_FD");
  if (fd != NULL && *fd != '\0') s.report_fd = (int)number_of(fd, NULL);
  return s;
}

static int listed(const char* call, const char* list) {
  size_t length = strlen(call);
  for (const char* item = list; *item != '\0';) {
    const char* end = strchr(item, ',');
    size_t item_length = end != NULL ? (size_t)(end - item) : strlen(item);
    if (item_length == length && memcmp(item, call, length) == 0) return 1;
    if (end == NULL) break;
    item = end + 1;
  }
  return 0;
}

static size_t put_text(char* line, size_t used, size_t room, const char* text) {
  while (*text != '\0' && used < room) line[used++] = *text++;
  return used;
}

static size_t put_number(char* line, size_t used, size_t room, unsigned long value) {
  char digits[24];
  size_t count = 0;
  do {
    digits[count++] = (char)('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (count > 0 && used < room) line[used++] = digits[--count];
  return used;
}

// One line, appended at once with unbuffered system calls; the descriptor
// lives only for the write, so that no count of open descriptors sees it.
static void report_line(const struct settings* s, const char* call, unsigned long injected_at) {
  char line[96];
  size_t room = sizeof(line) - 1;
  size_t used = 0;
  if (injected_at != 0) {
    used = put_text(line, used, room, "injected ");
    used = put_number(line, used, room, injected_at);
    used = put_text(line, used, room, " ");
  }
  used = put_text(line, used, room, call);
  line[used++] = '\n';
  int saved = errno;
  if (s->report_fd >= 0) {
    ssize_t written = write(s->report_fd, line, used);
    (void)written;
  } else if (s->report != NULL && *s->report != '\0') {
    REAL(openat);
    int fd = real_openat(AT_FDCWD, s->report, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ssize_t written = write(fd, line, used);
      (void)written;
      close(fd);
    }
  }
  errno = saved;
}

// The error number that this call, made from caller, fails with, or 0 when
// it runs as it is.
static int fault_of(const char* call, int natural_error, void* caller, int may_search) {
  if (resolving || !from_module(caller, may_search)) return 0;
  struct settings s = read_settings();
  if (s.calls != NULL && !listed(call, s.calls)) return 0;
  while (__atomic_test_and_set(&state_lock, __ATOMIC_ACQUIRE)) {
  }
  if (s.run != state_run) {
    state_run = s.run;
    state_counted = 0;
    state_candidates = 0;
  }
  unsigned long counted = ++state_counted;
  int fail = 0;
  if (s.name == NULL || strcmp(s.name, call) == 0) {
    unsigned long candidate = ++state_candidates;
    fail = s.at != 0 && (candidate == s.at || (s.every && candidate > s.at));
  }
  report_line(&s, call, 0);
  if (fail) report_line(&s, call, counted);
  __atomic_clear(&state_lock, __ATOMIC_RELEASE);
  if (!fail) return 0;
  return s.error != 0 ? s.error : natural_error;
}

// Fails the call that it stands in with value and the chosen error number.
#define FAIL_FROM(may_search, name, error, value)                                    \
  do {                                                                               \
    int fault_ = fault_of((name), (error), __builtin_return_address(0), may_search); \
    if (fault_ != 0) {                                                               \
      errno = fault_;                                                                \
      return (value);                                                                \
    }                                                                                \
  } while (0)
#define FAIL_AS(name, error, value) FAIL_FROM(1, name, error, value)

// The allocations go to the next library's, not straight to the C library's,
// so that a sanitizer's allocator that comes later still sees every block;
// while that one is looked up, the C library's serves.
#define ALLOCATION(name, params, args)                                     \
  void* name params {                                                      \
    static __typeof__(&name) real_##name;                                  \
    if (real_##name == NULL) {                                             \
      if (resolving) return __libc_##name args;                            \
      real_##name = (__typeof__(&name))next(#name);                        \
    }                                                                      \
    FAIL_FROM(0, #name, ENOMEM, NULL);                                     \
    return real_##name args;                                               \
  }
ALLOCATION(malloc, (size_t size), (size))
ALLOCATION(calloc, (size_t count, size_t size), (count, size))
ALLOCATION(realloc, (void* block, size_t size), (block, size))

// The C library's strdup allocates from inside the C library, where the
// allocation is not the module's; so the copy is made here.
char* strdup(const char* text) {
  FAIL_FROM(0, "strdup", ENOMEM, NULL);
  size_t size = strlen(text) + 1;
  char* copy = malloc(size);
  if (copy != NULL) memcpy(copy, text, size);
  return copy;
}

// A call that counts under its own name and, failed, returns fail_value with
// error, the error number the system gives that call under pressure.
#define INTERCEPT(type, name, error, fail_value, params, args) \
  type name params {                                           \
    FAIL_AS(#name, error, fail_value);                         \
    REAL(name);                                                \
    return real_##name args;                                   \
  }
INTERCEPT(int, socket, EMFILE, -1, (int domain, int type, int protocol), (domain, type, protocol))
INTERCEPT(int, bind, ENOMEM, -1, (int fd, const struct sockaddr* address, socklen_t length), (fd, address, length))
INTERCEPT(int, listen, ENOMEM, -1, (int fd, int backlog), (fd, backlog))
INTERCEPT(int, connect, ENOMEM, -1, (int fd, const struct sockaddr* address, socklen_t length), (fd, address, length))
INTERCEPT(int, accept4, EMFILE, -1, (int fd, struct sockaddr* address, socklen_t* length, int flags),
          (fd, address, length, flags))
INTERCEPT(ssize_t, sendmsg, ENOBUFS, -1, (int fd, const struct msghdr* message, int flags), (fd, message, flags))
INTERCEPT(int, poll, ENOMEM, -1, (struct pollfd* fds, nfds_t count, int timeout), (fds, count, timeout))
INTERCEPT(int, setpgid, EPERM, -1, (pid_t pid, pid_t group), (pid, group))
INTERCEPT(pid_t, getpgid, EPERM, -1, (pid_t pid), (pid))
INTERCEPT(int, kill, ENOMEM, -1, (pid_t pid, int signal_number), (pid, signal_number))
INTERCEPT(int, mkdirat, ENOSPC, -1, (int directory, const char* path, mode_t mode), (directory, path, mode))
INTERCEPT(int, renameat2, EIO, -1, (int from_directory, const char* from, int to_directory, const char* to,
          unsigned int flags), (from_directory, from, to_directory, to, flags))
INTERCEPT(int, fstat, EIO, -1, (int fd, struct stat* status), (fd, status))
INTERCEPT(int, fstatat, EIO, -1, (int directory, const char* path, struct stat* status, int flags),
          (directory, path, status, flags))
INTERCEPT(int, fchmod, EIO, -1, (int fd, mode_t mode), (fd, mode))
INTERCEPT(int, fchmodat, EIO, -1, (int directory, const char* path, mode_t mode, int flags),
          (directory, path, mode, flags))
INTERCEPT(int, flock, ENOLCK, -1, (int fd, int operation), (fd, operation))
INTERCEPT(ssize_t, getrandom, EIO, -1, (void* buffer, size_t length, unsigned int flags), (buffer, length, flags))
INTERCEPT(DIR*, opendir, EMFILE, NULL, (const char* path), (path))
INTERCEPT(struct dirent*, readdir, EIO, NULL, (DIR* directory), (directory))
INTERCEPT(ssize_t, read, EIO, -1, (int fd, void* buffer, size_t bytes), (fd, buffer, bytes))
INTERCEPT(int, linkat, EIO, -1, (int from_directory, const char* from, int to_directory, const char* to, int flags),
          (from_directory, from, to_directory, to, flags))
INTERCEPT(ssize_t, pwrite, ENOSPC, -1, (int fd, const void* buffer, size_t bytes, off_t offset),
          (fd, buffer, bytes, offset))
INTERCEPT(int, fsync, EIO, -1, (int fd), (fd))

// The same under another entry point: the forms that a fortified build calls,
// and those that a build against a C library older than 2.33 calls.
#define INTERCEPT_AS(type, name, counted, error, params, args) \
  type name params {                                          \
    FAIL_AS(counted, error, -1);                              \
    REAL(name);                                               \
    return real_##name args;                                  \
  }
INTERCEPT_AS(int, __open_2, "open", EMFILE, (const char* path, int flags), (path, flags))
INTERCEPT_AS(int, __openat_2, "openat", EMFILE, (int directory, const char* path, int flags), (directory, path, flags))
INTERCEPT_AS(ssize_t, __read_chk, "read", EIO, (int fd, void* buffer, size_t bytes, size_t room),
             (fd, buffer, bytes, room))
INTERCEPT_AS(int, __fxstat, "fstat", EIO, (int version, int fd, struct stat* status), (version, fd, status))
INTERCEPT_AS(int, __fxstatat, "fstatat", EIO, (int version, int directory, const char* path, struct stat* status,
             int flags), (version, directory, path, status, flags))

int getsockopt(int fd, int level, int name, void* value, socklen_t* length) {
  // SO_PEERPIDFD makes a descriptor, so it can meet the descriptor limit.
  if (name == SO_PEERCRED) FAIL_AS("getsockopt SO_PEERCRED", ENOBUFS, -1);
  else FAIL_AS("getsockopt", EMFILE, -1);
  REAL(getsockopt);
  return real_getsockopt(fd, level, name, value, length);
}

int unlinkat(int directory, const char* path, int flags) {
  FAIL_AS((flags & AT_REMOVEDIR) ? "rmdir" : "unlinkat", EIO, -1);
  REAL(unlinkat);
  return real_unlinkat(directory, path, flags);
}

int fcntl(int fd, int command, ...) {
  va_list arguments;
  va_start(arguments, command);
  void* argument = va_arg(arguments, void*);
  va_end(arguments);
  FAIL_AS("fcntl", EINVAL, -1);
  REAL(fcntl);
  return real_fcntl(fd, command, argument);
}

static int open_mode(int flags, va_list arguments) {
  return (flags & O_CREAT) || (flags & __O_TMPFILE) == __O_TMPFILE ? va_arg(arguments, int) : 0;
}

int open(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  int mode = open_mode(flags, arguments);
  va_end(arguments);
  FAIL_AS("open", EMFILE, -1);
  REAL(open);
  return real_open(path, flags, mode);
}

int openat(int directory, const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  int mode = open_mode(flags, arguments);
  va_end(arguments);
  FAIL_AS("openat", EMFILE, -1);
  REAL(openat);
  return real_openat(directory, path, flags, mode);
}

// The module makes through syscall() the calls whose C library functions are
// newer than its glibc floor, or that glibc has no function for; they count
// under the names of the calls they stand for.
static const char* syscall_name(long number, int* error) {
  *error = EIO;
  switch (number) {
    case SYS_fstat: return "fstat";
    case SYS_newfstatat: return "fstatat";
#ifdef SYS_statx
    case SYS_statx: return "fstatat";
#endif
    case SYS_renameat2: return "renameat2";
    case SYS_getrandom: return "getrandom";
    case SYS_getdents64: return "getdents64";
    case SYS_faccessat2: *error = ENOMEM; return "faccessat2";
    case SYS_pidfd_open: *error = EMFILE; return "pidfd_open";
    case SYS_pidfd_send_signal: *error = ENOMEM; return "pidfd_send_signal";
    default: *error = ENOMEM; return "syscall";
  }
}

long syscall(long number, ...) {
  va_list arguments;
  va_start(arguments, number);
  long a = va_arg(arguments, long), b = va_arg(arguments, long), c = va_arg(arguments, long);
  long d = va_arg(arguments, long), e = va_arg(arguments, long), f = va_arg(arguments, long);
  va_end(arguments);
  int error = 0;
  const char* name = syscall_name(number, &error);
  FAIL_AS(name, error, -1);
  REAL(syscall);
  return real_syscall(number, a, b, c, d, e, f);
}
