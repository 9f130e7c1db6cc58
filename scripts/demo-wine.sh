#!/usr/bin/env bash
# The demo with the Windows build and the Windows Node.js under Wine, in a Wine
# prefix of its own. Wine makes no reparse points: the test-only injector
# (build/win32/win_faults.node) makes the DLL see one on a plain directory, a
# demonstration of the refusal path, not of a real link. What Wine cannot show
# otherwise (job membership asked with limited access) is skipped with its
# reason. Arguments go to the demo (a directory to walk); CORVANE_DEMO_WINE=10
# runs it under Wine 10 with the Windows Node.js 24 (scripts/wine10.sh).
set -euo pipefail
source "$(dirname "$0")/lib.sh"
"$repo/scripts/ensure-deps.sh"
"$repo/scripts/fetch-windows-node.sh" >/dev/null
if [ ! -f "$repo/build/win32/corvane.node" ] || [ ! -f "$repo/build/win32/win_faults.node" ]; then
  "$repo/scripts/build.sh" win32
fi
node_exe=$windows_node
if [ "${CORVANE_DEMO_WINE:-8}" = 10 ]; then
  wine_for_leg wine10
  "$repo/scripts/wine10.sh" ensure
  node_exe=$("$repo/scripts/fetch-runtime.sh" wine10)
fi
out=$(mktemp -d "${TMPDIR:-/tmp}/corvane-demo-wine.XXXXXX")
prefix=$(wine_prefix_new)
cleanup() {
  wine_prefix_remove "$prefix"
  rm -rf "$out"
}
trap cleanup EXIT
# node.exe's stdout must be a file under Wine; it is shown once the demo ends.
status=0
(cd "$repo" && wine_env && WINEPREFIX="$prefix" CORVANE_ADDON="$repo/build/win32/corvane.node" \
  CORVANE_WIN_FAULTS="$repo/build/win32/win_faults.node" \
  "${wine_run[@]}" wine "$node_exe" examples/demo.js "$@" >"$out/stdout" 2>"$out/stderr" </dev/null) || status=$?
tr -d '\r' <"$out/stdout"
tr -d '\r' <"$out/stderr" >&2
exit $status
