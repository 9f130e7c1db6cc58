#!/usr/bin/env bash
# npm run prebuild: builds the Linux and the Windows module and lays them out
# as prebuilt binaries (prebuilds/<platform>-<arch>/corvane.node, the layout of
# prebuildify and node-gyp-build), which the packed tarball carries and the
# loader in index.js finds first.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
"$repo/scripts/build.sh" linux win32
linux_arch=$(node -p process.arch)
install -D -m 0644 "$repo/build/linux/corvane.node" "$repo/prebuilds/linux-$linux_arch/corvane.node"
install -D -m 0644 "$repo/build/win32/corvane.node" "$repo/prebuilds/win32-x64/corvane.node"
echo "prebuilds/linux-$linux_arch/corvane.node"
echo "prebuilds/win32-x64/corvane.node"
