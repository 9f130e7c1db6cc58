// The Linux module must load with any C library from glibc 2.17 on, the oldest
// that the distributions still running Node.js 16 and later ship. A few of the
// calls the Linux side makes are newer than that as C library functions, though
// the kernel calls under them are old: fstat and fstatat became exported
// functions only in glibc 2.33 (before, they were inline wrappers of __fxstat),
// renameat2 appeared as a function in 2.28 and getrandom in 2.25. The build
// links with --wrap for exactly these names (CMakeLists.txt), so every call of
// ours lands here and goes straight to the kernel, and the module references
// no symbol version above GLIBC_2.17; test/check-shipped.js holds that floor.
//
// The direct fstat is also the faster one: glibc's own fstat is newfstatat with
// an empty path, which the kernel must first copy in and look at, about a tenth
// of the time of a snapshot. syscall() keeps the C library's convention: -1
// with errno set on failure.
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>

// glibc's struct stat is the kernel's own on the 64-bit architectures the module
// is built for, so the kernel fills it directly.
#if defined(__x86_64__)
static_assert(sizeof(struct stat) == 144, "struct stat matches the kernel's x86_64 layout");
static_assert(offsetof(struct stat, st_mtim) == 88, "st_mtim where the x86_64 kernel writes it");
#elif defined(__aarch64__)
static_assert(sizeof(struct stat) == 128, "struct stat matches the kernel's generic layout");
static_assert(offsetof(struct stat, st_mtim) == 88, "st_mtim where the generic kernel layout has it");
#else
#error "the kernel's struct stat layout is checked for x86_64 and aarch64 only"
#endif

extern "C" {

int __wrap_fstat(int fd, struct stat* status) {
  return static_cast<int>(syscall(SYS_fstat, fd, status));
}

int __wrap_fstatat(int dir_fd, const char* name, struct stat* status, int flags) {
  return static_cast<int>(syscall(SYS_newfstatat, dir_fd, name, status, flags));
}

int __wrap_renameat2(int old_dir_fd, const char* old_name, int new_dir_fd, const char* new_name,
                     unsigned int flags) {
  return static_cast<int>(syscall(SYS_renameat2, old_dir_fd, old_name, new_dir_fd, new_name, flags));
}

ssize_t __wrap_getrandom(void* buffer, size_t length, unsigned int flags) {
  return static_cast<ssize_t>(syscall(SYS_getrandom, buffer, length, flags));
}

}  // extern "C"
