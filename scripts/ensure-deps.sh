#!/usr/bin/env bash
# Makes sure the system packages the build and tests need are present: installs
# them when running as root with apt-get, otherwise names what is missing.
set -euo pipefail
missing=()
need() { command -v "$1" >/dev/null 2>&1 || missing+=("$2"); }
need cmake cmake
need g++ g++
need make make
need x86_64-w64-mingw32-g++ g++-mingw-w64-x86-64
need aarch64-linux-gnu-g++ g++-aarch64-linux-gnu
need wine wine64
need strace strace
need python3 python3
[ -f /usr/include/gtest/gtest.h ] || missing+=(libgtest-dev)
command -v gcc >/dev/null 2>&1 && { [ -e "$(gcc -print-file-name=libasan.so)" ] || missing+=(libasan8); }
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
