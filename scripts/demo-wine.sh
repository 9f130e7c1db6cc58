#!/usr/bin/env bash
# The demo with the Windows build and the Windows Node.js under Wine, in a Wine
# prefix of its own. What Wine cannot show (symlinks and other reparse points,
# a successful guarded deletion, job membership asked with limited access) is
# skipped with its reason. Arguments go to the demo (a directory to walk).
set -euo pipefail
source "$(dirname "$0")/lib.sh"
"$repo/scripts/ensure-deps.sh"
"$repo/scripts/fetch-windows-node.sh" >/dev/null
if [ ! -f "$repo/prebuilds/win32-x64/corvane.node" ] && [ ! -f "$repo/build/win32/corvane.node" ]; then
  "$repo/scripts/build.sh" win32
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
(cd "$repo" && wine_env && WINEPREFIX="$prefix" \
  wine "$windows_node" examples/demo.js "$@" >"$out/stdout" 2>"$out/stderr" </dev/null) || status=$?
tr -d '\r' <"$out/stdout"
tr -d '\r' <"$out/stderr" >&2
exit $status
