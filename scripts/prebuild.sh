#!/usr/bin/env bash
# npm run prebuild, and npm pack through its prepack step: builds the modules
# for linux-x64, linux-arm64 and win32-x64 and lays them out, stripped of their
# debug information, as prebuilt binaries (prebuilds/<platform>-<arch>/
# corvane.node, the layout of prebuildify and node-gyp-build), which the packed
# tarball carries and the loader in index.js finds first. It fails, naming what
# is missing, rather than let npm pack make a tarball without binaries.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
missing=()
for tool in cmake make g++ strip x86_64-w64-mingw32-g++ x86_64-w64-mingw32-strip aarch64-linux-gnu-g++ aarch64-linux-gnu-strip; do
  command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "corvane: cannot build the prebuilt binaries that the package must carry; missing: ${missing[*]}" >&2
  echo "(Debian packages cmake make g++ g++-mingw-w64-x86-64 g++-aarch64-linux-gnu; scripts/ensure-deps.sh installs them as root)" >&2
  exit 1
fi
[ "$(uname -m)" = x86_64 ] || { echo "corvane: the prebuilt binaries are built on a Linux x86_64 machine" >&2; exit 1; }
"$repo/scripts/build.sh" linux linux-arm64 win32
# npm pack prints what its scripts write to stdout into its own output, --json
# included, so this script reports on stderr.
ship() {
  local strip=$1 from=$2 to=$3
  install -D -m 0644 "$repo/build/$from/corvane.node" "$repo/prebuilds/$to/corvane.node"
  "$strip" --strip-all "$repo/prebuilds/$to/corvane.node"
  echo "prebuilds/$to/corvane.node" >&2
}
ship strip linux linux-x64
ship aarch64-linux-gnu-strip linux-arm64 linux-arm64
ship x86_64-w64-mingw32-strip win32 win32-x64
