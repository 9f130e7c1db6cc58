#!/usr/bin/env bash
# npm start: the demo in examples/demo.js, on its sample tree, or read-only on a
# directory of the user's (npm start -- <dir>). On a fresh Linux machine it
# first builds the Linux module, after scripts/ensure-deps.sh build has
# installed what that build needs (cmake, g++, make) if anything was missing.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
if [ "$(uname -s)" = Linux ]; then
  arch=$(node -p process.arch)
  if [ ! -f "$repo/prebuilds/linux-$arch/corvane.node" ] && [ ! -f "$repo/build/linux/corvane.node" ]; then
    "$repo/scripts/ensure-deps.sh" build
    echo "building the Linux module (scripts/build.sh linux)"
    "$repo/scripts/build.sh" linux
  fi
fi
# npm runs scripts from the package folder; a directory given by the user is
# meant relative to where npm was started.
cd "${INIT_CWD:-$PWD}"
exec node "$repo/examples/demo.js" "$@"
