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

# The Windows Node.js under Wine, in the prefix named by WINEPREFIX. Its stdout
# must be a file, not a pipe, so callers redirect it.
wine_env() {
  export WINEDEBUG=-all NODE_SKIP_PLATFORM_CHECK=1 WINEDLLOVERRIDES="mscoree,mshtml=" CORVANE_WINE=1
}

# Makes a fresh Wine prefix of the run's own and prints its path.
wine_prefix_new() {
  local prefix
  prefix=$(mktemp -d "${TMPDIR:-/tmp}/corvane-wine.XXXXXX")
  (wine_env; WINEPREFIX="$prefix" wineboot -i >/dev/null 2>&1) || true
  echo "$prefix"
}

wine_prefix_remove() {
  local prefix=$1
  (wine_env; WINEPREFIX="$prefix" wineserver -k >/dev/null 2>&1) || true
  rm -rf "$prefix"
}
