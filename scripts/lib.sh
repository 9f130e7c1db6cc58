# Shared by the build and test scripts: where things are, the pinned runtimes
# and how Wine and qemu run them.
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
runtimes="$repo/scripts/runtimes.json"

# Prints the named fields of a runtime of scripts/runtimes.json on one line;
# fails when there is no such runtime.
runtime_field() {
  node -e '
    const [file, name, ...fields] = process.argv.slice(1);
    const runtime = require(file)[name];
    if (!runtime) process.exit(1);
    console.log(fields.map((field) => runtime[field]).join(" "));
  ' "$runtimes" "$@"
}

# Where the executable of a pinned runtime is cached (scripts/fetch-runtime.sh
# puts it there).
runtime_path() {
  local package version executable
  read -r package version executable < <(runtime_field "$1" package version executable) || return 1
  package=${package#@}
  echo "$repo/.cache/${package//\//-}-$version/$(basename "$executable")"
}

windows_node=$(runtime_path wine)

# The Debian trixie root that Wine 10 runs from (scripts/wine10.sh makes it).
wine10_root="$repo/.cache/wine10-trixie"

# The Windows Node.js under Wine, in the prefix named by WINEPREFIX. Its stdout
# must be a file, not a pipe, so callers redirect it.
wine_env() {
  export WINEDEBUG=-all NODE_SKIP_PLATFORM_CHECK=1 WINEDLLOVERRIDES="mscoree,mshtml=" CORVANE_WINE=1 \
    CORVANE_WINE_MAJOR="$wine_major"
}

# The Wine of a leg: the system's Wine 8, or for the wine10 legs Wine 10 from
# the trixie root (scripts/wine10.sh). Callers run "${wine_run[@]}" wine,
# wineboot or wineserver, and the suite learns the version from wine_env.
wine_run=()
wine_major=8
wine_for_leg() {
  case "$1" in
    wine10*) wine_run=("$repo/scripts/wine10.sh"); wine_major=10 ;;
    *) wine_run=(); wine_major=8 ;;
  esac
}

# Makes a fresh Wine prefix of the run's own and prints its path.
wine_prefix_new() {
  local prefix
  prefix=$(mktemp -d "${TMPDIR:-/tmp}/corvane-wine.XXXXXX")
  (wine_env; WINEPREFIX="$prefix" "${wine_run[@]}" wineboot -i >/dev/null 2>&1) || true
  echo "$prefix"
}

wine_prefix_remove() {
  local prefix=$1
  (wine_env; WINEPREFIX="$prefix" "${wine_run[@]}" wineserver -k >/dev/null 2>&1) || true
  rm -rf "$prefix"
  # The mount point that scripts/wine10.sh made for the prefix inside the root.
  if [ -d "$wine10_root$prefix" ]; then rmdir "$wine10_root$prefix" 2>/dev/null || true; fi
}
