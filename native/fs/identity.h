// The identity of an open file-system handle, read once per decision.
#ifndef CORVANE_FS_IDENTITY_H
#define CORVANE_FS_IDENTITY_H

#include <stdint.h>

#include "../support/platform.h"

struct file_snapshot {
  uint64_t dev;
  uint64_t ino;
  uint64_t size;
  uint64_t mtime;
  uint64_t nlink;
  uint64_t uid;
  int32_t is_directory;
  int32_t is_regular;
};

constexpr size_t FORMAT_U64_BYTES = 32;

// Reads the identity of an open handle and classifies it; a reparse point is
// refused with ERROR_CANT_ACCESS_FILE. On failure the last error says why: the
// error of GetFileInformationByHandle or GetFileType, or that one.
bool take_snapshot(HANDLE handle, file_snapshot* snapshot);

// The decimal text of value, written into the caller's FORMAT_U64_BYTES buffer.
char* format_u64(uint64_t value, char* buffer);

// Nanoseconds since 1970 for a FILETIME, modulo 2^64: times before 1970 wrap.
uint64_t filetime_to_unix_nanoseconds(FILETIME time);

// True when after shows the same object, unchanged, with exactly one link.
bool snapshot_unchanged(const file_snapshot* before, const file_snapshot* after);

#endif
