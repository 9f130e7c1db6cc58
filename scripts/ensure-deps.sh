#!/usr/bin/env bash
# Makes sure the Debian packages a task needs are present: installs the missing
# ones with apt-get when running as root, otherwise names them and fails.
#   scripts/ensure-deps.sh build   what npm start needs to build the Linux
#                                  module: cmake g++ make
#   scripts/ensure-deps.sh         what npm test needs besides: the Windows and
#                                  arm64 cross compilers, Wine, qemu-user,
#                                  GoogleTest, the ASan runtime, strace, python3
set -euo pipefail
missing=()
need() { command -v "$1" >/dev/null 2>&1 || missing+=("$2"); }
need cmake cmake
need g++ g++
need make make
if [ "${1:-test}" != build ]; then
  need x86_64-w64-mingw32-g++ g++-mingw-w64-x86-64
  need aarch64-linux-gnu-g++ g++-aarch64-linux-gnu
  need wine wine64
  need qemu-aarch64 qemu-user
  need strace strace
  need python3 python3
  need git git
  [ -f /usr/include/gtest/gtest.h ] || missing+=(libgtest-dev)
  command -v gcc >/dev/null 2>&1 && { [ -e "$(gcc -print-file-name=libasan.so)" ] || missing+=(libasan8); }
fi
if [ ${#missing[@]} -eq 0 ]; then exit 0; fi
if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  # wine64 provides the wine command through the wine package on Debian.
  apt-get install -y -qq "${missing[@]}" $(printf '%s\n' "${missing[@]}" | grep -q wine64 && echo wine) >/dev/null
  exit 0
fi
echo "missing system packages: ${missing[*]} (install them, e.g. apt-get install ${missing[*]})" >&2
exit 1
