#!/usr/bin/env bash
# Fetches the pinned Windows Node.js of the wine leg (scripts/runtimes.json)
# and prints the path of its node.exe.
exec "$(dirname "$0")/fetch-runtime.sh" wine
