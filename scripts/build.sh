#!/usr/bin/env bash
# Builds the modules into build/<target>/corvane.node:
#   linux        Linux on this machine's architecture
#   linux-arm64  Linux arm64, cross-built with g++-aarch64-linux-gnu
#   win32        Windows x64, cross-built with mingw-w64
#   asan         Linux with AddressSanitizer and UBSan
#   unit         Linux with the C++ unit tests (GoogleTest), for the unit leg
# No argument: linux, linux-arm64, win32 and asan.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(linux linux-arm64 win32 asan)
jobs=$(nproc 2>/dev/null || echo 2)
# The Node-API headers: the pinned node-api-headers of devDependencies once
# npm ci has installed them, else those of the Node.js that runs the build
# (npm start on a fresh machine builds before anything is installed).
pinned="$repo/node_modules/node-api-headers/include"
headers=(-UNODE_INCLUDE_DIR)
[ -f "$pinned/node_api.h" ] && headers=("-DNODE_INCLUDE_DIR=$pinned")
for target in "${targets[@]}"; do
  case "$target" in
    linux) args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
    linux-arm64) args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_TOOLCHAIN_FILE=$repo/cmake/aarch64-linux-gnu.cmake") ;;
    win32) args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_TOOLCHAIN_FILE=$repo/cmake/mingw-w64-x86_64.cmake") ;;
    asan) args=(-DCMAKE_BUILD_TYPE=Debug -DCORVANE_SANITIZE=ON) ;;
    unit) args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_UNIT_TESTS=ON) ;;
    *) echo "unknown build target: $target" >&2; exit 2 ;;
  esac
  log="$repo/build/$target.log"
  mkdir -p "$repo/build"
  if ! { cmake -S "$repo" -B "$repo/build/$target" "${args[@]}" "${headers[@]}" &&
         cmake --build "$repo/build/$target" -j "$jobs"; } >"$log" 2>&1; then
    cat "$log" >&2
    echo "build $target failed" >&2
    exit 1
  fi
done
