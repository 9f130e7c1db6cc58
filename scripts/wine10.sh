#!/usr/bin/env bash
# Wine 10 for the wine10 legs: Debian trixie's Wine 10.0, the first that runs
# POSIX-semantics deletion and the Windows Node.js 24, from a trixie root made
# once under .cache/ and reused. Every command runs in a private mount
# namespace, so its bind mounts go with its last process, also when a run fails
# or is interrupted.
#   scripts/wine10.sh ensure                   makes the root if it is missing
#   scripts/wine10.sh wine|wineboot|wineserver ARGS...   runs it in the root
set -euo pipefail
source "$(dirname "$0")/lib.sh"
root=$wine10_root

# Binds what Wine needs from outside the root at the same paths and runs the
# command chrooted, in the namespace that unshare made for it.
if [ "${1:-}" = --inside ]; then
  shift
  for dir in /proc /dev /dev/pts "$repo" ${WINEPREFIX:+"$WINEPREFIX"}; do
    mkdir -p "$root$dir"
    mount --bind "$dir" "$root$dir"
  done
  command=$1
  shift
  exec chroot "$root" sh -c 'cd "$0" && exec "$@"' "$PWD" "/usr/bin/$command" "$@"
fi

make_root() {
  local partial="$root.partial"
  [ "$(id -u)" = 0 ] || { echo "the Wine 10 root is made as root (debootstrap, chroot)" >&2; exit 1; }
  command -v debootstrap >/dev/null || DEBIAN_FRONTEND=noninteractive apt-get install -y -qq debootstrap >/dev/null
  rm -rf "$partial"
  echo "making the Wine 10 root (Debian trixie) in $root, once" >&2
  # debootstrap and apt mount /proc and more inside the root; in a namespace
  # of their own those mounts cannot outlive them.
  unshare --mount --propagation private sh -c '
    set -e
    debootstrap --variant=minbase --include=ca-certificates trixie "$1" >"$1.log" 2>&1
    for dir in /proc /dev /dev/pts; do mount --bind "$dir" "$1$dir"; done
    chroot "$1" sh -c "DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends wine wine64" >>"$1.log" 2>&1
    chroot "$1" /usr/bin/wine --version >"$1/wine-version" 2>>"$1.log"
  ' sh "$partial" || { echo "making the Wine 10 root failed (log: $partial.log)" >&2; exit 1; }
  mv "$partial.log" "$partial/make.log"
  mv "$partial" "$root"
}

case "${1:-}" in
  ensure)
    [ -x "$root/usr/bin/wine" ] && [ -f "$root/wine-version" ] || make_root
    ;;
  wine|wineboot|wineserver)
    [ -f "$root/wine-version" ] || { echo "no Wine 10 root; run scripts/wine10.sh ensure" >&2; exit 1; }
    exec unshare --mount --propagation private "$0" --inside "$@"
    ;;
  *)
    echo "usage: scripts/wine10.sh ensure | wine|wineboot|wineserver ARGS..." >&2
    exit 2
    ;;
esac
