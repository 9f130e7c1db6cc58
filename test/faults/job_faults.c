// A fault injector for the job calls of the Linux module, loaded with
// LD_PRELOAD. It fails one chosen call among those that corvane.node itself
// makes to the C library (system calls, allocations, the /proc listing), so
// that a test can fail every step of a job call in turn.
//
// CORVANE_FAULT_AT="<generation>:<n>" arms it: the n-th such call counted
// since the generation last changed fails. Only calls made from the module
// are counted, and the module runs on the JavaScript thread, which is also the
// only thread that changes the environment, so reading it here is safe.
// CORVANE_FAULT_LOG names a file to which the name of every failed call is
// appended, so that the test knows what was failed and when a call made fewer
// calls than n (nothing appended).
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

// The allocator wrappers below call these directly, so no symbol lookup is needed before memory
// can be handed out.
extern void* __libc_malloc(size_t size);
extern void* __libc_calloc(size_t count, size_t size);
extern void* __libc_realloc(void* block, size_t size);

// Zero means that the module has not been found yet; from_module takes the pair as the half-open
// range from start to end.
static uintptr_t module_start;
static uintptr_t module_end;
// Nonzero while this thread is inside the injector, so that calls the injector causes itself are
// neither counted nor failed. The initial-exec model keeps access to the variable from allocating
// thread storage, which would lead back into malloc.
static __thread int busy __attribute__((tls_model("initial-exec")));
// Neither counter is atomic or locked: they rely on the module making its calls from one thread.
static unsigned long current_generation;
static unsigned long counted;

// Callback for dl_iterate_phdr: returning 0 goes on to the next loaded object, 1 ends the walk.
static int find_module(struct dl_phdr_info* info, size_t size, void* data) {
  (void)size;
  (void)data;
  const char* name = info->dlpi_name;
  size_t length = name == NULL ? 0 : strlen(name);
  // 12 is the length of "corvane.node". Testing the length first keeps the suffix pointer from
  // landing before the start of a shorter name.
  if (length < 12 || strcmp(name + length - 12, "corvane.node") != 0) return 0;
  uintptr_t start = UINTPTR_MAX;
  uintptr_t end = 0;
  for (int i = 0; i < info->dlpi_phnum; i++) {
    const ElfW(Phdr)* header = &info->dlpi_phdr[i];
    // Each loadable segment widens one span, gaps included: with a base of 0x7000, segments at 0x0
    // of 0x500 bytes and at 0x2000 of 0x300 bytes give 0x7000 to 0x9300.
    if (header->p_type != PT_LOAD) continue;
    uintptr_t from = info->dlpi_addr + header->p_vaddr;
    if (from < start) start = from;
    if (from + header->p_memsz > end) end = from + header->p_memsz;
  }
  // The end goes first, because a nonzero start is what tells a reader that both are set; in the
  // other order a reader could pair a valid start with an end of 0.
  __atomic_store_n(&module_end, end, __ATOMIC_RELEASE);
  __atomic_store_n(&module_start, start, __ATOMIC_RELEASE);
  return 1;
}

// The walk takes the dynamic linker's lock, and an allocation may come from inside the linker, so
// the allocators pass 0 for may_search. Until another intercepted call has found the module, its
// allocations are therefore not counted.
static int from_module(void* caller, int may_search) {
  uintptr_t start = __atomic_load_n(&module_start, __ATOMIC_ACQUIRE);
  if (start == 0 && may_search) {
    dl_iterate_phdr(find_module, NULL);
    start = __atomic_load_n(&module_start, __ATOMIC_ACQUIRE);
  }
  if (start == 0) return 0;
  uintptr_t at = (uintptr_t)caller;
  return at >= start && at < __atomic_load_n(&module_end, __ATOMIC_ACQUIRE);
}

// Runs with busy set, so the syscall wrapper below lets these calls through uncounted. It may
// change errno, which is why the wrappers set their error number only after should_fail returns.
static void record(const char* call) {
  const char* path = getenv("CORVANE_FAULT_LOG");
  if (path == NULL) return;
  int fd = (int)syscall(SYS_openat, AT_FDCWD, path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  char line[64];
  size_t length = strlen(call);
  // At most 62 bytes of the name are kept, which leaves room for the newline in the 64-byte
  // buffer.
  if (length > sizeof(line) - 2) length = sizeof(line) - 2;
  memcpy(line, call, length);
  line[length] = '\n';
  ssize_t written = write(fd, line, length + 1);
  (void)written;
  syscall(SYS_close, fd);
}

// Whether this call, made from caller, is the one to fail.
static int should_fail(const char* call, void* caller, int may_search) {
  if (busy) return 0;
  busy = 1;
  int fail = 0;
  if (from_module(caller, may_search)) {
    const char* spec = getenv("CORVANE_FAULT_AT");
    if (spec != NULL) {
      // "3:2" gives generation 3 and call 2. Without a colon, at stays 0, which counted can't
      // equal right after its increment, so calls are counted but none fails.
      char* rest = NULL;
      unsigned long generation = strtoul(spec, &rest, 10);
      unsigned long at = rest != NULL && *rest == ':' ? strtoul(rest + 1, NULL, 10) : 0;
      // Changing only the number after the colon does not restart the count: going from "3:1" to
      // "3:2" after one counted call makes the very next one fail.
      if (generation != current_generation) {
        current_generation = generation;
        counted = 0;
      }
      counted++;
      // Equality, not "at least": the calls after the chosen one run normally, so a test also sees
      // how the module cleans up after a single failure.
      if (counted == at) {
        fail = 1;
        record(call);
      }
    }
  }
  busy = 0;
  return fail;
}

// dlsym may allocate, and busy lets that allocation pass. It is counted up and down rather than
// set, because record can get here through syscall while should_fail still holds it at 1; clearing
// it would expose the rest of record to injection.
static void* next(const char* name) {
  busy++;
  void* found = dlsym(RTLD_NEXT, name);
  busy--;
  return found;
}

// Must be expanded in the exported function itself: in a helper it would give an address inside
// this library, and from_module would reject the call.
#define CALLER __builtin_return_address(0)
// Declares a static pointer in the function that uses it, so each wrapper looks up its target on
// first need and keeps it.
#define REAL(name) \
  static __typeof__(&name) real_##name; \
  if (real_##name == NULL) real_##name = (__typeof__(&name))next(#name)
// Returns from the enclosing wrapper before the real function is reached, so a failed call has no
// effect on the system.
#define FAIL_WITH(name, error, value) \
  if (should_fail(name, CALLER, 1)) { errno = (error); return (value); }

void* malloc(size_t size) {
  if (should_fail("malloc", CALLER, 0)) { errno = ENOMEM; return NULL; }
  return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) {
  if (should_fail("calloc", CALLER, 0)) { errno = ENOMEM; return NULL; }
  return __libc_calloc(count, size);
}

// A failed realloc leaves the old block untouched and still owned by the caller, as the C standard
// requires.
void* realloc(void* block, size_t size) {
  if (should_fail("realloc", CALLER, 0)) { errno = ENOMEM; return NULL; }
  return __libc_realloc(block, size);
}

int socket(int domain, int type, int protocol) {
  FAIL_WITH("socket", EMFILE, -1);
  REAL(socket);
  return real_socket(domain, type, protocol);
}

int bind(int fd, const struct sockaddr* address, socklen_t length) {
  FAIL_WITH("bind", ENOMEM, -1);
  REAL(bind);
  return real_bind(fd, address, length);
}

int listen(int fd, int backlog) {
  FAIL_WITH("listen", ENOMEM, -1);
  REAL(listen);
  return real_listen(fd, backlog);
}

int connect(int fd, const struct sockaddr* address, socklen_t length) {
  FAIL_WITH("connect", ENOMEM, -1);
  REAL(connect);
  return real_connect(fd, address, length);
}

int accept4(int fd, struct sockaddr* address, socklen_t* length, int flags) {
  FAIL_WITH("accept4", EMFILE, -1);
  REAL(accept4);
  return real_accept4(fd, address, length, flags);
}

int getsockopt(int fd, int level, int name, void* value, socklen_t* length) {
  // SO_PEERPIDFD makes a descriptor, so it can meet the descriptor limit.
  FAIL_WITH(name == SO_PEERCRED ? "getsockopt SO_PEERCRED" : "getsockopt", name == SO_PEERCRED ? ENOBUFS : EMFILE, -1);
  REAL(getsockopt);
  return real_getsockopt(fd, level, name, value, length);
}

ssize_t sendmsg(int fd, const struct msghdr* message, int flags) {
  FAIL_WITH("sendmsg", ENOBUFS, -1);
  REAL(sendmsg);
  return real_sendmsg(fd, message, flags);
}

int poll(struct pollfd* fds, nfds_t count, int timeout) {
  FAIL_WITH("poll", ENOMEM, -1);
  REAL(poll);
  return real_poll(fds, count, timeout);
}

int fcntl(int fd, int command, ...) {
  va_list arguments;
  va_start(arguments, command);
  // Taken at pointer width, so an integer argument and a pointer to a structure are passed on in
  // the same way.
  void* argument = va_arg(arguments, void*);
  va_end(arguments);
  FAIL_WITH("fcntl", EINVAL, -1);
  REAL(fcntl);
  return real_fcntl(fd, command, argument);
}

int setpgid(pid_t pid, pid_t group) {
  FAIL_WITH("setpgid", EPERM, -1);
  REAL(setpgid);
  return real_setpgid(pid, group);
}

pid_t getpgid(pid_t pid) {
  FAIL_WITH("getpgid", EPERM, -1);
  REAL(getpgid);
  return real_getpgid(pid);
}

int kill(pid_t pid, int signal_number) {
  FAIL_WITH("kill", ENOMEM, -1);
  REAL(kill);
  return real_kill(pid, signal_number);
}

long syscall(long number, ...) {
  va_list arguments;
  va_start(arguments, number);
  // Six is the most arguments a Linux system call takes, so all are forwarded whatever the number.
  long a = va_arg(arguments, long), b = va_arg(arguments, long), c = va_arg(arguments, long);
  long d = va_arg(arguments, long), e = va_arg(arguments, long), f = va_arg(arguments, long);
  va_end(arguments);
  // The module makes fstat and fstatat through syscall() where the C
  // library's function is newer than its glibc floor; they count under their
  // own names.
  const char* name = number == SYS_pidfd_open ? "pidfd_open"
                     : number == SYS_pidfd_send_signal ? "pidfd_send_signal"
                     : number == SYS_fstat ? "fstat"
                     : number == SYS_newfstatat ? "fstatat"
                                                : "syscall";
  int error = number == SYS_pidfd_open ? EMFILE : number == SYS_fstat || number == SYS_newfstatat ? EIO : ENOMEM;
  FAIL_WITH(name, error, -1);
  REAL(syscall);
  return real_syscall(number, a, b, c, d, e, f);
}

// The caller passes a mode only when the flags can create a file, so it is fetched only then;
// otherwise 0 goes on. It has to run between the caller's va_start and va_end.
static int open_mode(int flags, va_list arguments) {
  return (flags & O_CREAT) || (flags & __O_TMPFILE) == __O_TMPFILE ? va_arg(arguments, int) : 0;
}

int open(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  int mode = open_mode(flags, arguments);
  va_end(arguments);
  FAIL_WITH("open", EMFILE, -1);
  REAL(open);
  return real_open(path, flags, mode);
}

int openat(int directory, const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  int mode = open_mode(flags, arguments);
  va_end(arguments);
  FAIL_WITH("openat", EMFILE, -1);
  REAL(openat);
  return real_openat(directory, path, flags, mode);
}

// A fortified build may call this form when it passes no mode; it shares the name "open", so the
// log reads the same for either build.
int __open_2(const char* path, int flags) {
  FAIL_WITH("open", EMFILE, -1);
  REAL(__open_2);
  return real___open_2(path, flags);
}

int __openat_2(int directory, const char* path, int flags) {
  FAIL_WITH("openat", EMFILE, -1);
  REAL(__openat_2);
  return real___openat_2(directory, path, flags);
}

int mkdirat(int directory, const char* path, mode_t mode) {
  FAIL_WITH("mkdirat", ENOSPC, -1);
  REAL(mkdirat);
  return real_mkdirat(directory, path, mode);
}

int fstat(int fd, struct stat* status) {
  FAIL_WITH("fstat", EIO, -1);
  REAL(fstat);
  return real_fstat(fd, status);
}

int fstatat(int directory, const char* path, struct stat* status, int flags) {
  FAIL_WITH("fstatat", EIO, -1);
  REAL(fstatat);
  return real_fstatat(directory, path, status, flags);
}

int fchmodat(int directory, const char* path, mode_t mode, int flags) {
  FAIL_WITH("fchmodat", EIO, -1);
  REAL(fchmodat);
  return real_fchmodat(directory, path, mode, flags);
}

int unlinkat(int directory, const char* path, int flags) {
  FAIL_WITH("unlinkat", EIO, -1);
  REAL(unlinkat);
  return real_unlinkat(directory, path, flags);
}

int flock(int fd, int operation) {
  FAIL_WITH("flock", ENOLCK, -1);
  REAL(flock);
  return real_flock(fd, operation);
}

DIR* opendir(const char* path) {
  FAIL_WITH("opendir", EMFILE, NULL);
  REAL(opendir);
  return real_opendir(path);
}

// NULL also marks the end of a listing, so only the errno set here tells the module that this is a
// failure.
struct dirent* readdir(DIR* directory) {
  FAIL_WITH("readdir", EIO, NULL);
  REAL(readdir);
  return real_readdir(directory);
}

ssize_t read(int fd, void* buffer, size_t bytes) {
  FAIL_WITH("read", EIO, -1);
  REAL(read);
  return real_read(fd, buffer, bytes);
}

// The room goes on unchanged, so the C library's own check of bytes against the buffer size still
// takes place.
ssize_t __read_chk(int fd, void* buffer, size_t bytes, size_t room) {
  FAIL_WITH("read", EIO, -1);
  REAL(__read_chk);
  return real___read_chk(fd, buffer, bytes, room);
}
