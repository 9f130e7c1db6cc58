// Making new entries relative to a held directory with NtCreateFile and
// FILE_CREATE, which fails on any existing name, a reparse point included,
// and writing through the handle it gives. A temporary file is a new file
// under a random "." name; its close removes it unless it was published.
#include <stddef.h>
#include <stdio.h>

#include "win.h"

constexpr ULONG SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Rights to read, write and rename or delete through the handle: a created
// file may be read back, and a temporary one is published or removed through
// this very handle.
constexpr ACCESS_MASK WRITABLE_ACCESS = FILE_GENERIC_READ | FILE_GENERIC_WRITE | DELETE;
constexpr ACCESS_MASK DIRECTORY_ACCESS = SYNCHRONIZE | FILE_READ_ATTRIBUTES | FILE_LIST_DIRECTORY;
constexpr ULONG NEW_OPTIONS = FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT;
constexpr int TEMPORARY_ATTEMPTS = 8;
// One WriteFile takes at most a 32-bit count; a larger write goes in parts.
constexpr size_t MAX_WRITE_REQUEST = 0x40000000;

sys_error win_write_error(DWORD error) {
  if (error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL) {
    return sys_error{SYS_NO_SPACE, error};
  }
  return win_error(error);
}

// A name that is taken (by anything, a reparse point too) is a refusal of its
// own; NtCreateFile's collision status translates to ERROR_ALREADY_EXISTS.
static sys_error create_error(sys_error error) {
  if (error.system == ERROR_ALREADY_EXISTS || error.system == ERROR_FILE_EXISTS) {
    return sys_error{SYS_EXISTS, error.system};
  }
  return win_write_error(error.system);
}

sys_error sys_create_directory(sys_file* dir, const sys_name* name, sys_file** file) {
  HANDLE handle = NULL;
  sys_error error = win_nt_create_file(dir, name->text, DIRECTORY_ACCESS, FILE_ATTRIBUTE_NORMAL,
                                       FILE_CREATE, NEW_OPTIONS | FILE_DIRECTORY_FILE, &handle);
  if (sys_failed(error)) return create_error(error);
  *file = reinterpret_cast<sys_file*>(handle);
  return SYS_SUCCESS;
}

sys_error sys_create_file(sys_file* dir, const sys_name* name, sys_file** file) {
  HANDLE handle = NULL;
  sys_error error = win_nt_create_file(dir, name->text, WRITABLE_ACCESS, FILE_ATTRIBUTE_NORMAL,
                                       FILE_CREATE, NEW_OPTIONS | FILE_NON_DIRECTORY_FILE,
                                       &handle);
  if (sys_failed(error)) return create_error(error);
  *file = reinterpret_cast<sys_file*>(handle);
  return SYS_SUCCESS;
}

// The name need not be secret: FILE_CREATE never opens what another process
// put there first, and a taken name is only tried again. The counter of the
// performance clock and the stack's address keep two calls apart.
static void temporary_name(char16_t* units, size_t* count) {
  LARGE_INTEGER counter;
  counter.QuadPart = 0;
  QueryPerformanceCounter(&counter);
  uint64_t bits = static_cast<uint64_t>(counter.QuadPart) ^
                  (static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&counter)) << 20);
  // A 64-bit mix (splitmix64's finalizer), so that neighbouring counters give
  // unrelated names.
  bits ^= bits >> 30;
  bits *= 0xbf58476d1ce4e5b9ull;
  bits ^= bits >> 27;
  bits *= 0x94d049bb133111ebull;
  bits ^= bits >> 31;
  static const char prefix[] = ".corvane-tmp-";
  static const char digits[] = "0123456789abcdef";
  size_t at = 0;
  for (const char* c = prefix; *c != '\0'; c++) units[at++] = static_cast<char16_t>(*c);
  for (int shift = 60; shift >= 0; shift -= 4) {
    units[at++] = static_cast<char16_t>(digits[(bits >> shift) & 0xf]);
  }
  units[at] = 0;
  *count = at;
}

sys_error sys_create_temporary(sys_file* dir, sys_file** file) {
  char16_t units[32];
  size_t count = 0;
  sys_error error = SYS_SUCCESS;
  for (int attempt = 0; attempt < TEMPORARY_ATTEMPTS; attempt++) {
    HANDLE handle = NULL;
    temporary_name(units, &count);
    error = win_nt_create_file(dir, sys_text{units, count}, WRITABLE_ACCESS,
                               FILE_ATTRIBUTE_NORMAL, FILE_CREATE,
                               NEW_OPTIONS | FILE_NON_DIRECTORY_FILE, &handle);
    if (!sys_failed(error)) {
      *file = reinterpret_cast<sys_file*>(handle);
      return SYS_SUCCESS;
    }
    error = create_error(error);
    if (error.code != SYS_EXISTS) return error;
  }
  return sys_error{SYS_EIO, ERROR_ALREADY_EXISTS};
}

sys_error sys_discard_temporary(sys_file* file) {
  bool classic_only = false;
  return win_error(win_set_disposition(win_handle(file), &classic_only, 0));
}

sys_error sys_write_at(sys_file* file, uint64_t offset, const unsigned char* bytes, size_t count,
                       size_t* done) {
  OVERLAPPED position = {};
  DWORD written = 0;
  *done = 0;
  // On a synchronous handle the offset of the OVERLAPPED record positions the
  // write, so one call both places and writes it.
  position.Offset = static_cast<DWORD>(offset & 0xffffffffu);
  position.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD request = static_cast<DWORD>(count < MAX_WRITE_REQUEST ? count : MAX_WRITE_REQUEST);
  if (!WriteFile(win_handle(file), bytes, request, &written, &position)) {
    return win_write_error(GetLastError());
  }
  *done = written;
  return SYS_SUCCESS;
}

sys_error sys_sync(sys_file* file) {
  if (!FlushFileBuffers(win_handle(file))) return win_write_error(GetLastError());
  return SYS_SUCCESS;
}
