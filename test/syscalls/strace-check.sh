#!/usr/bin/env bash
# Shows on Linux which system calls openRoot, openEntry, entries, read, readChunk,
# remove (first and again through one handle), list, removeTree and close make,
# and that entries, read and readChunk make
# no heap allocation of their own: a small scenario runs under strace with the
# fault injector built next to the module preloaded, counting and reporting
# only the allocations of corvane.node, each as a visible write() of its name.
# Prints the calls of each function and a line per expectation; a
# demonstration, not a timed test.
#   test/syscalls/strace-check.sh [path/to/corvane.node]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
addon=${1:-${CORVANE_ADDON:-$repo/build/linux/corvane.node}}
work=$(mktemp -d "${TMPDIR:-/tmp}/corvane-strace.XXXXXX")
trap 'rm -rf "$work"' EXIT

faults=$(dirname "$addon")/corvane_faults.so
[ -f "$faults" ] || { echo "the fault injector is not built next to $addon" >&2; exit 1; }
strace -f -qq -o "$work/trace" \
  -e trace=access,faccessat,faccessat2,getdents64,lseek,read,pread64,fstat,newfstatat,statx,openat,close,mkdirat,renameat2,unlinkat,geteuid,getrandom,fcntl,write,brk,mmap,munmap \
  env LD_PRELOAD="$faults" CORVANE_FAULT_CALLS=malloc,calloc,realloc CORVANE_FAULT_REPORT_FD=2 \
  node "$here/scenario.js" run "$addon" "$work/tree" \
  2>"$work/run.err" || { cat "$work/run.err" >&2; exit 1; }
node "$here/scenario.js" report "$work/trace" "$work/tree"
