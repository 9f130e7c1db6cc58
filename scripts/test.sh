#!/usr/bin/env bash
# npm test: sets up what is missing, builds both modules and runs the legs.
#   unit    C++ unit tests of the pure routines (GoogleTest through CTest)
#   binary  export and import tables of both modules
#   linux   the JS suite against the Linux module with the system Node.js
#   wine    the same suite under Wine against the Windows DLL with the Windows Node.js
#   asan    the JS suite against a Linux build with ASan and UBSan
#   bench   a quick run of the benchmark on Linux and under Wine (no timed check)
# Arguments choose legs (default: all). Exit status is non-zero when any leg fails.
set -uo pipefail
source "$(dirname "$0")/lib.sh"
legs=("$@")
[ ${#legs[@]} -gt 0 ] || legs=(unit binary linux wine asan bench)

"$repo/scripts/ensure-deps.sh" || exit 1
# The development tools of package.json (the typings check), installed once.
if [ ! -d "$repo/node_modules" ] && grep -q '"devDependencies"' "$repo/package.json"; then
  (cd "$repo" && npm install --no-audit --no-fund --silent) || exit 1
fi
needs_windows=0
needs_asan=0
for leg in "${legs[@]}"; do
  case "$leg" in wine|binary) needs_windows=1 ;; asan) needs_asan=1 ;; esac
done
if [ $needs_windows = 1 ]; then "$repo/scripts/fetch-windows-node.sh" >/dev/null || exit 1; fi
targets=(linux)
[ $needs_windows = 1 ] && targets+=(win32)
[ $needs_asan = 1 ] && targets+=(asan)
"$repo/scripts/build.sh" "${targets[@]}" || exit 1

js_tests=()
while IFS= read -r file; do js_tests+=("$file"); done < <(cd "$repo" && ls test/js/*.test.js)
summaries=()
failed=0

# Prints the TAP counts of a node --test run as one line and says whether all passed.
tap_summary() {
  local leg=$1 file=$2
  local pass fail skip
  pass=$(grep -aE '^# pass ' "$file" | tail -1 | awk '{print $3}')
  fail=$(grep -aE '^# fail ' "$file" | tail -1 | awk '{print $3}')
  skip=$(grep -aE '^# skipped ' "$file" | tail -1 | awk '{print $3}')
  pass=$(echo "$pass" | tr -d '\r'); fail=$(echo "$fail" | tr -d '\r'); skip=$(echo "$skip" | tr -d '\r')
  if [ -z "$pass" ]; then
    summaries+=("$leg: no test summary (the runner did not finish)")
    return 1
  fi
  summaries+=("$leg: ${pass} passed, ${fail:-?} failed, ${skip:-0} skipped")
  [ "${fail:-1}" = 0 ]
}

run_leg() {
  local leg=$1
  echo "== $leg"
  case "$leg" in
    unit)
      local out="$repo/build/unit.out"
      (cd "$repo/build/linux" && ctest --output-on-failure) >"$out" 2>&1
      local status=$?
      tail -n 40 "$out" | grep -vE '^\s+[0-9]+/[0-9]+ Test' || true
      local line
      line=$(grep -E 'tests passed' "$out" | tail -1)
      summaries+=("unit: ${line:-no summary}")
      return $status
      ;;
    binary)
      node "$repo/test/check-binaries.js" "$repo/build/linux/corvane.node" "$repo/build/win32/corvane.node"
      local status=$?
      summaries+=("binary: $([ $status = 0 ] && echo 'export and import tables hold' || echo 'FAILED')")
      return $status
      ;;
    linux)
      local out="$repo/build/linux-js.tap"
      (cd "$repo" && CORVANE_ADDON="$repo/build/linux/corvane.node" \
        node --test --test-reporter=tap "${js_tests[@]}") >"$out" 2>&1
      grep -aE '^not ok|^# (pass|fail|skipped)' "$out" || true
      tap_summary linux "$out"
      ;;
    asan)
      local out="$repo/build/asan-js.tap"
      local runtime
      runtime=$(gcc -print-file-name=libasan.so)
      if ! ldd "$repo/build/asan/corvane.node" | grep -q libasan; then
        summaries+=("asan: the module is not instrumented")
        return 1
      fi
      # Node itself is not instrumented and keeps allocations alive at exit, so
      # leak detection stays off for the node processes.
      (cd "$repo" && CORVANE_ADDON="$repo/build/asan/corvane.node" LD_PRELOAD="$runtime" \
        ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        node --test --test-reporter=tap "${js_tests[@]}") >"$out" 2>&1
      grep -aE '^not ok|^# (pass|fail|skipped)|AddressSanitizer|runtime error' "$out" || true
      ! grep -qaE 'ERROR: AddressSanitizer|runtime error:' "$out" && tap_summary asan "$out"
      ;;
    wine)
      local out="$repo/build/wine-js.tap"
      local prefix
      prefix=$(wine_prefix_new)
      # node.exe's stdout must be a file under Wine.
      (cd "$repo" && wine_env && WINEPREFIX="$prefix" CORVANE_ADDON="$repo/build/win32/corvane.node" \
        wine "$windows_node" --test --test-reporter=tap "${js_tests[@]}" >"$out" 2>"$out.err" </dev/null)
      wine_prefix_remove "$prefix"
      tr -d '\r' <"$out" | grep -aE '^not ok|^# (pass|fail|skipped)' || true
      tap_summary wine "$out"
      ;;
    bench)
      # Only that it runs and both sides do the same work; its figures are not checked.
      local out="$repo/build/bench.out"
      "$repo/bench/bench.sh" --linux --wine --quick >"$out" 2>&1
      local status=$?
      cat "$out"
      summaries+=("bench: $([ $status = 0 ] && echo 'quick run printed its tables on Linux and under Wine' || echo 'FAILED')")
      return $status
      ;;
    *)
      echo "unknown leg: $leg" >&2
      return 2
      ;;
  esac
}

for leg in "${legs[@]}"; do
  run_leg "$leg" || failed=1
done
echo "== summary"
printf '%s\n' "${summaries[@]}"
exit $failed
