#!/usr/bin/env bash
# Runs a command so that arm64 programs start under qemu-user, the arm64 Node.js
# and every child it spawns (the test runner's files, the fixtures) alike: in a
# user and mount namespace of its own, with every user ID mapped through, where
# a private binfmt_misc instance hands arm64 ELF files to qemu-aarch64. Nothing
# outside the namespace changes; the handler goes away with the command.
#   scripts/qemu-run.sh <command> [args...]
set -euo pipefail
source "$(dirname "$0")/lib.sh"
# The arm64 C library of Debian's cross toolchain, and the variable that tells
# the tests they run under qemu.
export QEMU_LD_PREFIX=${QEMU_LD_PREFIX:-/usr/aarch64-linux-gnu} CORVANE_QEMU=1
qemu=$(command -v qemu-aarch64) || { echo "qemu-aarch64 is missing (apt-get install qemu-user)" >&2; exit 1; }
# The ELF magic and machine of an arm64 executable, as Debian's qemu-user
# registers it; F opens the interpreter now, so it is found from any namespace.
magic='\x7f\x45\x4c\x46\x02\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\xb7\x00'
mask='\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
handler=":qemu-aarch64:M::$magic:$mask:$qemu:F"
gate=$(mktemp -u "${TMPDIR:-/tmp}/corvane-qemu.XXXXXX")
mkfifo "$gate"
trap 'rm -f "$gate"' EXIT
# The namespace's user map is written from outside once it exists; the command
# waits at the gate until then.
unshare --user --mount --fork bash -c '
  read -r _ <"$1"
  mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
  printf "%s" "$2" >/proc/sys/fs/binfmt_misc/register
  shift 2
  exec "$@"' qemu-run "$gate" "$handler" "$@" &
pid=$!
own=$(readlink /proc/self/ns/user)
while [ "$(readlink "/proc/$pid/ns/user" 2>/dev/null || echo "$own")" = "$own" ]; do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.05
done
echo "0 0 4294967295" >"/proc/$pid/uid_map"
echo "0 0 4294967295" >"/proc/$pid/gid_map"
echo go >"$gate"
status=0
wait "$pid" || status=$?
exit $status
