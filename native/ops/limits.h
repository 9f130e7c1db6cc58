// The bounds of every call, each with one name.
#ifndef CORVANE_OPS_LIMITS_H
#define CORVANE_OPS_LIMITS_H

#include <stddef.h>
#include <stdint.h>

// The longest string argument, in bytes of generalized UTF-8 (text_units.h).
constexpr size_t MAX_STRING_BYTES = 32768;

// The most entries one listing returns (entries, list, and each directory of
// a tree removal): the next one fails the call.
constexpr uint32_t MAX_LISTING_ENTRIES = 100000;

// A whole-file read and one chunk.
constexpr uint64_t MAX_READ_BYTES = 0x4000000;
constexpr uint64_t MAX_CHUNK_BYTES = 0x10000;

// Every integer up to here is a distinct JavaScript number, so any byte of a
// file that size can be named by its offset.
constexpr uint64_t MAX_FILE_OFFSET = 0x1FFFFFFFFFFFFFull;

// Directories below a removed tree's own that are entered at most; each level
// holds an open handle and its listing until its entries are gone.
constexpr uint32_t MAX_TREE_DEPTH = 1024;

// Directories one opening for the package's walk opens and lists at most.
constexpr uint32_t MAX_ENTERED_DIRECTORIES = 32;

#endif
