#!/usr/bin/env bash
# npm test: sets up what is missing, builds the modules and runs the legs.
#   unit          C++ unit tests of the pure routines (GoogleTest through CTest)
#   binary        export and import tables of the builds; glibc floor, hardening
#                 and stripping of the shipped binaries (prebuilds/)
#   linux         the JS suite against the Linux module with the system Node.js
#   linux-nodeNN  the same with the pinned Node.js NN (18, 22, 24, 26)
#   smoke         the smoke script on the oldest Node.js of each range that
#                 "engines" claims (12, 14, 15, 16: no node:test there)
#   arm64         the JS suite against the linux-arm64 module with the arm64
#                 Node.js under qemu-user
#   wine          the JS suite under Wine against the Windows DLL with the
#                 pinned Windows Node.js; wine-node18 and wine-node22 the same
#                 with Windows Node.js 18 and 22 (Wine 8, the system's)
#   wine10        the same under Wine 10 (Debian trixie's, from a root made once
#                 under .cache/ by scripts/wine10.sh) with Windows Node.js 24;
#                 wine10-node22 with Windows Node.js 22
#   bun, deno     the JS suite under Bun and Deno against the Linux module
#   asan          the JS suite against a Linux build with ASan and UBSan
#   strace        the system calls and heap use of entries, read, readChunk
#                 and remove (test/syscalls/strace-check.sh)
#   bench         a quick run of the benchmark on Linux and under Wine (no
#                 timed check)
# Arguments choose legs (default: all). Exit status is non-zero when any leg
# fails. Every runtime comes from scripts/runtimes.json.
set -uo pipefail
source "$(dirname "$0")/lib.sh"
all_legs=(unit binary linux linux-node18 linux-node22 linux-node24 linux-node26 smoke arm64
  wine wine-node18 wine-node22 wine10 wine10-node22 bun deno asan strace bench)
smoke_runtimes=(smoke-node12 smoke-node14 smoke-node15 smoke-node16)
legs=("$@")
[ ${#legs[@]} -gt 0 ] || legs=("${all_legs[@]}")
for leg in "${legs[@]}"; do
  case " ${all_legs[*]} " in *" $leg "*) ;; *) echo "unknown leg: $leg (legs: ${all_legs[*]})" >&2; exit 2 ;; esac
done
started=$(date +%s)

"$repo/scripts/ensure-deps.sh" || exit 1
# The development tools of package.json (the typings checks with both
# TypeScript compilers, esbuild, the pinned Node-API headers that the build
# takes, rimraf for the benchmark), from the lockfile; again when the lockfile
# is newer than the install.
if [ ! -f "$repo/node_modules/.package-lock.json" ] || [ "$repo/package-lock.json" -nt "$repo/node_modules/.package-lock.json" ]; then
  (cd "$repo" && npm ci --no-audit --no-fund --silent) || exit 1
fi

# The runtimes the chosen legs run, fetched and checked once.
fetch=()
for leg in "${legs[@]}"; do
  case "$leg" in
    binary|linux|unit|asan|strace) ;;
    bench) fetch+=(wine) ;;
    smoke) fetch+=("${smoke_runtimes[@]}") ;;
    *) fetch+=("$leg") ;;
  esac
done
# The package test loads the installed tarball under Wine and qemu too.
case " ${legs[*]} " in *" linux "*) fetch+=(wine arm64) ;; esac
if [ ${#fetch[@]} -gt 0 ]; then
  "$repo/scripts/fetch-runtime.sh" $(printf '%s\n' "${fetch[@]}" | sort -u) >/dev/null || exit 1
fi

# Every leg builds the three shipped modules and lays them out in prebuilds/,
# so that whatever loads the package through index.js gets the current build.
targets=()
for leg in "${legs[@]}"; do
  case "$leg" in unit) targets+=(unit) ;; asan) targets+=(asan) ;; esac
done
if [ ${#targets[@]} -gt 0 ]; then "$repo/scripts/build.sh" "${targets[@]}" || exit 1; fi
prebuilt=$("$repo/scripts/prebuild.sh" 2>&1) || { echo "$prebuilt" >&2; exit 1; }

js_tests=()
while IFS= read -r file; do js_tests+=("$file"); done < <(cd "$repo" && ls test/js/*.test.js)
summaries=()
failed=0
out_dir="$repo/build/test"
mkdir -p "$out_dir"

# Adds the summary line of a report; fails when the report shows a failure.
summarize() {
  local line status
  line=$(node "$repo/scripts/summary.js" "$@")
  status=$?
  summaries+=("$line")
  return $status
}

# The JS suite with node --test under the given command, reported as TAP.
node_suite() {
  local leg=$1 addon=$2
  shift 2
  local out="$out_dir/$leg.tap"
  (cd "$repo" && CORVANE_ADDON="$addon" CORVANE_RUNTIME="$leg" \
    "$@" --test --test-reporter=tap "${js_tests[@]}") >"$out" 2>&1
  grep -aE '^not ok|^# (pass|fail|skipped) ' "$out" || true
  summarize "$leg" tap "$out"
}

# The JS suite under Wine with the Windows Node.js of the leg, in a fresh
# prefix. node.exe's stdout must be a file under Wine.
wine_suite() {
  local leg=$1
  local out="$out_dir/$leg.tap" prefix
  wine_for_leg "$leg"
  if [ "$wine_major" = 10 ]; then "$repo/scripts/wine10.sh" ensure || return 1; fi
  prefix=$(wine_prefix_new)
  # An interrupted run still takes its prefix away.
  trap 'wine_prefix_remove "$prefix"; exit 130' INT TERM
  (cd "$repo" && wine_env && WINEPREFIX="$prefix" CORVANE_ADDON="$repo/build/win32/corvane.node" CORVANE_RUNTIME="$leg" \
    "${wine_run[@]}" wine "$(runtime_path "$leg")" --test --test-reporter=tap "${js_tests[@]}" >"$out" 2>"$out.err" </dev/null)
  wine_prefix_remove "$prefix"
  trap - INT TERM
  tr -d '\r' <"$out" | grep -aE '^not ok|^# (pass|fail|skipped) ' || true
  # The root's bind mounts live in a namespace of each command's own and end
  # with it; one seen here would have leaked into the machine's.
  if grep -qF "$wine10_root" /proc/mounts; then
    summaries+=("$leg: a mount inside $wine10_root was left behind")
    return 1
  fi
  summarize "$leg" tap "$out"
}

# The limits that the suite declares for the runtime it runs in, one a line.
runtime_limits() {
  local leg=$1 out=$2
  shift 2
  (cd "$repo" && CORVANE_ADDON="$repo/build/linux/corvane.node" CORVANE_RUNTIME="$leg" "$@" \
    "$repo/test/runtime-limits.js") >"$out" 2>/dev/null || : >"$out"
}

run_leg() {
  local leg=$1
  echo "== $leg"
  case "$leg" in
    unit)
      local out="$out_dir/unit.out"
      (cd "$repo/build/unit" && ctest --output-on-failure) >"$out" 2>&1
      local status=$?
      tail -n 40 "$out" | grep -vE '^\s*([0-9]+/[0-9]+ Test +#[0-9]+:|Start +[0-9]+:)' || true
      local line
      line=$(grep -E 'tests passed' "$out" | tail -1)
      summaries+=("unit: ${line:-no summary}")
      return $status
      ;;
    binary)
      local out="$out_dir/binary.out"
      { node "$repo/test/check-binaries.js" "$repo/build/linux/corvane.node" "$repo/build/win32/corvane.node"
        node "$repo/test/check-shipped.js" "$repo"; } >"$out" 2>&1
      cat "$out"
      summarize binary lines "$out"
      ;;
    linux)
      node_suite linux "$repo/build/linux/corvane.node" node
      ;;
    linux-node*)
      node_suite "$leg" "$repo/build/linux/corvane.node" "$(runtime_path "$leg")"
      ;;
    smoke)
      local out="$out_dir/smoke.out" runtime versions=()
      : >"$out"
      for runtime in "${smoke_runtimes[@]}"; do
        versions+=("$(runtime_field "$runtime" version)")
        (cd "$repo" && CORVANE_ADDON="$repo/build/linux/corvane.node" \
          "$(runtime_path "$runtime")" test/runtime-smoke.js) >>"$out" 2>&1
      done
      grep -E '^(not ok|runtime|[0-9]+ passed)' "$out" || true
      local line status=0
      line=$(node "$repo/scripts/summary.js" smoke lines "$out") || status=1
      summaries+=("$line (Node.js ${versions[*]}, without node:test: the smoke script calls all fifteen functions, the tree extensions and the writing extensions)")
      return $status
      ;;
    arm64)
      node_suite arm64 "$repo/build/linux-arm64/corvane.node" "$repo/scripts/qemu-run.sh" "$(runtime_path arm64)"
      ;;
    wine|wine-node*|wine10*)
      wine_suite "$leg"
      ;;
    bun)
      local out="$out_dir/bun.xml"
      runtime_limits bun "$out_dir/bun.limits" "$(runtime_path bun)"
      rm -f "$out"
      (cd "$repo" && CORVANE_ADDON="$repo/build/linux/corvane.node" CORVANE_RUNTIME=bun \
        "$(runtime_path bun)" test --reporter=junit --reporter-outfile="$out" \
        $(printf './%s ' "${js_tests[@]}")) >"$out_dir/bun.out" 2>&1
      grep -aE '^\(fail\)|^ *[0-9]+ (pass|fail|skip)$' "$out_dir/bun.out" || true
      summarize bun junit "$out" "$out_dir/bun.limits" "$out_dir/linux.tap"
      ;;
    deno)
      local out="$out_dir/deno.xml"
      runtime_limits deno "$out_dir/deno.limits" "$(runtime_path deno)" run -A --unstable-detect-cjs
      rm -f "$out"
      # -A: the suite reads and writes temporary trees, starts processes,
      # reads the environment and loads the add-on (--allow-ffi). --no-check:
      # Deno would type-check the checkout's own index.d.mts against index.js
      # read as CommonJS, which only a local checkout meets (from node_modules
      # it takes the typings); tsc checks the typings on the linux leg.
      (cd "$repo" && CORVANE_ADDON="$repo/build/linux/corvane.node" CORVANE_RUNTIME=deno NO_COLOR=1 \
        "$(runtime_path deno)" test -A --unstable-detect-cjs --no-check --junit-path="$out" "${js_tests[@]}") \
        >"$out_dir/deno.out" 2>&1
      grep -aE 'FAILED|^(ok|FAILED) \|' "$out_dir/deno.out" || true
      summarize deno junit "$out" "$out_dir/deno.limits" "$out_dir/linux.tap"
      ;;
    asan)
      local out="$out_dir/asan.tap"
      local runtime
      runtime=$(gcc -print-file-name=libasan.so)
      if ! ldd "$repo/build/asan/corvane.node" | grep -q libasan; then
        summaries+=("asan: the module is not instrumented")
        return 1
      fi
      # Node itself is not instrumented and keeps allocations alive at exit, so
      # leak detection stays off for the node processes.
      (cd "$repo" && CORVANE_ADDON="$repo/build/asan/corvane.node" CORVANE_RUNTIME=asan LD_PRELOAD="$runtime" \
        ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        node --test --test-reporter=tap "${js_tests[@]}") >"$out" 2>&1
      grep -aE '^not ok|^# (pass|fail|skipped) |AddressSanitizer|runtime error' "$out" || true
      if grep -qaE 'ERROR: AddressSanitizer|runtime error:' "$out"; then
        summaries+=("asan: the sanitizers reported an error (build/test/asan.tap)")
        return 1
      fi
      summarize asan tap "$out"
      ;;
    strace)
      local out="$out_dir/strace.out"
      "$repo/test/syscalls/strace-check.sh" "$repo/build/linux/corvane.node" >"$out" 2>&1
      local status=$?
      grep -E '^(ok|not ok)\b' "$out" || tail -n 20 "$out"
      summarize strace lines "$out" && [ $status = 0 ]
      ;;
    bench)
      # Only that it runs and both sides do the same work; its figures are not checked.
      local out="$out_dir/bench.out"
      "$repo/bench/bench.sh" --linux --wine --quick >"$out" 2>&1
      local status=$?
      cat "$out"
      summaries+=("bench: $([ $status = 0 ] && echo 'quick run printed its tables on Linux and under Wine' || echo 'FAILED')")
      return $status
      ;;
  esac
}

for leg in "${legs[@]}"; do
  run_leg "$leg" || failed=1
done
echo "== summary ($(( $(date +%s) - started )) s)"
printf '%s\n' "${summaries[@]}"
# The whole run in the plain form that CI reads: the counts of every leg added.
printf '%s\n' "${summaries[@]}" | awk '
  match($0, /: [0-9]+ passed, [0-9]+ failed/) {
    split(substr($0, RSTART + 2, RLENGTH - 2), n, /[^0-9]+/); passed += n[1]; failedn += n[2]
    if (match($0, /failed, [0-9]+ skipped/)) { split(substr($0, RSTART, RLENGTH), m, /[^0-9]+/); skipped += m[2] }
  }
  / tests passed, [0-9]+ tests failed out of [0-9]+/ {
    match($0, /[0-9]+ tests failed out of [0-9]+/); split(substr($0, RSTART, RLENGTH), u, /[^0-9]+/)
    passed += u[2] - u[1]; failedn += u[1]
  }
  END { printf "total: %d passed, %d failed, %d skipped\n", passed, failedn, skipped }'
exit $failed
