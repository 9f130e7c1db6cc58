#!/usr/bin/env bash
# npm run bench: builds what is missing and runs bench/run.js with the Linux
# module under the system Node.js (--linux, the default) and/or with the
# Windows module under Wine and the pinned Windows Node.js (--wine). Other
# arguments (--quick, --rounds N, --only WORD) go to bench/run.js. Under Wine
# only the ratios mean anything. --wine-calls counts the Windows calls of each
# row under Wine with the DLL's fault injector (bench/wine-calls.js).
set -uo pipefail
source "$(dirname "$0")/../scripts/lib.sh"
platforms=()
args=()
for argument in "$@"; do
  case "$argument" in
    --linux) platforms+=(linux) ;;
    --wine) platforms+=(wine) ;;
    --wine-calls) platforms+=(wine-calls) ;;
    *) args+=("$argument") ;;
  esac
done
[ ${#platforms[@]} -gt 0 ] || platforms=(linux)
status=0
for platform in "${platforms[@]}"; do
  case "$platform" in
    linux)
      "$repo/scripts/build.sh" linux || exit 1
      # The C floor of the tree rows; without a C compiler those rows show none.
      mkdir -p "$repo/build/bench"
      cc -O2 -o "$repo/build/bench/floor" "$repo/bench/floor.c" 2>/dev/null || rm -f "$repo/build/bench/floor"
      (cd "$repo" && CORVANE_ADDON="$repo/build/linux/corvane.node" node bench/run.js "${args[@]}") || status=1
      ;;
    wine|wine-calls)
      "$repo/scripts/fetch-windows-node.sh" >/dev/null || exit 1
      "$repo/scripts/build.sh" win32 || exit 1
      mkdir -p "$repo/build/bench"
      x86_64-w64-mingw32-gcc -O2 -municode -o "$repo/build/bench/floor.exe" "$repo/bench/floor_win.c" 2>/dev/null ||
        rm -f "$repo/build/bench/floor.exe"
      out=$(mktemp "${TMPDIR:-/tmp}/corvane-bench.XXXXXX")
      prefix=$(wine_prefix_new)
      # node.exe's stdout must be a file under Wine.
      script=(bench/run.js "${args[@]}")
      [ "$platform" = wine ] || script=(bench/wine-calls.js)
      (cd "$repo" && wine_env && WINEPREFIX="$prefix" CORVANE_ADDON="$repo/build/win32/corvane.node" \
        wine "$windows_node" "${script[@]}" >"$out" 2>"$out.err" </dev/null)
      run_status=$?
      wine_prefix_remove "$prefix"
      tr -d '\r' <"$out"
      tr -d '\r' <"$out.err" >&2
      rm -f "$out" "$out.err"
      [ $run_status = 0 ] || status=1
      ;;
  esac
done
exit $status
