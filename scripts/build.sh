#!/usr/bin/env bash
# Builds the modules: linux (build/linux), win32 (build/win32, mingw-w64) and
# asan (build/asan, Linux with AddressSanitizer and UBSan). No argument: all.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(linux win32 asan)
jobs=$(nproc 2>/dev/null || echo 2)
for target in "${targets[@]}"; do
  case "$target" in
    linux) args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_UNIT_TESTS=ON) ;;
    win32) args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_TOOLCHAIN_FILE=$repo/cmake/mingw-w64-x86_64.cmake") ;;
    asan) args=(-DCMAKE_BUILD_TYPE=Debug -DCORVANE_SANITIZE=ON -DCORVANE_UNIT_TESTS=OFF) ;;
    *) echo "unknown build target: $target" >&2; exit 2 ;;
  esac
  log="$repo/build/$target.log"
  mkdir -p "$repo/build"
  if ! { cmake -S "$repo" -B "$repo/build/$target" "${args[@]}" &&
         cmake --build "$repo/build/$target" -j "$jobs"; } >"$log" 2>&1; then
    cat "$log" >&2
    echo "build $target failed" >&2
    exit 1
  fi
done
