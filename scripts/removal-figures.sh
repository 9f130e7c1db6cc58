#!/usr/bin/env bash
# Measures remove against the same-user racer (test/fixtures/remove-racer.c)
# in every form, for files and directories, in each directory given (one per
# file system), and prints one Markdown table row per run. docs/linux-removal.md
# holds the figures this printed.
#   scripts/removal-figures.sh <build dir> <rounds> <directory>...
# The build directory holds corvane.node, remove_racer and corvane_faults.so
# (scripts/build.sh linux makes them). As root the runs are made as uid 65534,
# since root passes every permission check that the racer must face.
set -euo pipefail
build=$(cd "$1" && pwd)
rounds=$2
shift 2
driver="$(cd "$(dirname "$0")/.." && pwd)/test/fixtures/remove-race.js"
forms=(exchange exchange300 hardlink sigstop chmod rmdir full-disk-exchange300 full-disk-hardlink)
as_user=()
if [ "$(id -u)" = 0 ]; then
  as_user=(setpriv --reuid 65534 --regid 65534 --clear-groups)
  shared=$(mktemp -d)
  chmod 755 "$shared"
  cp "$build/corvane.node" "$build/remove_racer" "$build/corvane_faults.so" "$driver" "$shared/"
  build=$shared
  driver=$shared/remove-race.js
  trap 'rm -rf "$shared"' EXIT
fi
echo "| file system | kind | form | rounds | removed | refused (ESTALE) | baits lost | wrong successes | deletions reported as failed |"
echo "|---|---|---|---|---|---|---|---|---|"
run() {
  local place=$1 kind=$2 form=$3
  local dir="$place/removal-figures-$kind-$form" env=() racer_form=$form
  case $form in
    full-disk-*)
      racer_form=${form#full-disk-}
      env=(LD_PRELOAD="$build/corvane_faults.so" CORVANE_FAULT_NAME=mkdirat CORVANE_FAULT_ERRNO=28 CORVANE_FAULT_EVERY=1) ;;
  esac
  rm -rf "$dir"
  mkdir -p "$dir"
  [ ${#as_user[@]} -eq 0 ] || chown 65534:65534 "$dir"
  local counts
  counts=$(env "${env[@]}" "${as_user[@]}" node "$driver" "$build/corvane.node" "$build/remove_racer" \
    "$dir" "$rounds" "$racer_form" "$kind")
  rm -rf "$dir"
  node -e '
    const [fsType, kind, form, text] = process.argv.slice(1);
    const c = JSON.parse(text);
    const refused = Object.values(c.refusals).reduce((a, b) => a + b, 0);
    const stale = c.refusals["Prepared native entry changed / ESTALE"] || 0;
    console.log(`| ${fsType} | ${kind} | ${form} | ${c.rounds} | ${c.removed} | ${refused} (${stale}) | ` +
      `${c.wrongDeletions} | ${c.wrongSuccesses} | ${c.deletedButFailed} |`);
  ' "$(df --output=fstype "$place" | tail -1)" "$kind" "$form" "$counts"
}
for place in "$@"; do
  for kind in file directory; do
    for form in "${forms[@]}"; do run "$place" "$kind" "$form"; done
  done
done
