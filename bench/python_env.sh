# Sourced by the bench scripts (after setting $here, the top directory).

# The path of program NAME in the build directory DIR (default: build);
# ends the script when it is not built.
#   program_path NAME [DIR]
program_path() {
  local build
  build="$(cd "${2:-$here/build}" 2>/dev/null && pwd)" || { echo "no build directory ${2:-$here/build}" >&2; exit 1; }
  [ -x "$build/$1" ] || { echo "no $build/$1: build the target $1 first" >&2; exit 1; }
  echo "$build/$1"
}

# Sets $py to a python3 that has the modules given (Debian's packages of them
# are installed with apt-get when missing), and $work to a scratch directory
# removed at exit, entered.
#   need_python MODULE:PACKAGE...
need_python() {
  py=/usr/bin/python3
  [ -x "$py" ] || py=python3
  local spec missing=()
  for spec in "$@"; do
    "$py" -c "import ${spec%%:*}" 2>/dev/null || missing+=("${spec#*:}")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "installing ${missing[*]}" >&2
    apt-get install -y "${missing[@]}" >/dev/null 2>&1 ||
      { apt-get update >/dev/null && apt-get install -y "${missing[@]}" >/dev/null; }
  fi
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' EXIT
  cd "$work"
}
