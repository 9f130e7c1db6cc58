/* Preloaded by strace-check.sh: reports every malloc, calloc and realloc that
 * corvane.node itself makes, as a write() of one line that the system-call
 * trace shows in place, so that each call's own heap use can be counted. The
 * module's address range is learnt when it is loaded. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <link.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <unistd.h>

extern void* __libc_malloc(size_t size);
extern void* __libc_calloc(size_t count, size_t size);
extern void* __libc_realloc(void* pointer, size_t size);

static uintptr_t module_start;
static uintptr_t module_end;

static int find_module(struct dl_phdr_info* info, size_t size, void* data) {
  (void)size;
  (void)data;
  if (info->dlpi_name == NULL || strstr(info->dlpi_name, "corvane.node") == NULL) return 0;
  for (int i = 0; i < info->dlpi_phnum; i++) {
    const ElfW(Phdr)* segment = &info->dlpi_phdr[i];
    if (segment->p_type != PT_LOAD || (segment->p_flags & PF_X) == 0) continue;
    module_start = info->dlpi_addr + segment->p_vaddr;
    module_end = module_start + segment->p_memsz;
  }
  return 1;
}

void* dlopen(const char* file, int mode) {
  static void* (*next)(const char*, int);
  if (next == NULL) next = (void* (*)(const char*, int))dlsym(RTLD_NEXT, "dlopen");
  void* handle = next(file, mode);
  if (handle != NULL && file != NULL && strstr(file, "corvane.node") != NULL) {
    dl_iterate_phdr(find_module, NULL);
  }
  return handle;
}

static void report(const char* line, size_t length, void* caller) {
  uintptr_t address = (uintptr_t)caller;
  if (address >= module_start && address < module_end) {
    ssize_t ignored = write(2, line, length);
    (void)ignored;
  }
}

void* malloc(size_t size) {
  static const char line[] = "corvane-heap-call malloc\n";
  report(line, sizeof(line) - 1, __builtin_return_address(0));
  return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) {
  static const char line[] = "corvane-heap-call calloc\n";
  report(line, sizeof(line) - 1, __builtin_return_address(0));
  return __libc_calloc(count, size);
}

void* realloc(void* pointer, size_t size) {
  static const char line[] = "corvane-heap-call realloc\n";
  report(line, sizeof(line) - 1, __builtin_return_address(0));
  return __libc_realloc(pointer, size);
}
