# Sourced by the other scripts: the tools the project needs, and how an
# interpreter is found for a series.
#
# Whatever names an interpreter (PYTHON, a pythonX.Y on PATH, which may be a
# launcher script such as pyenv's, or pyenv's own prefix of the series) is
# resolved once to the interpreter's own executable (its sys.executable); the
# build, the tests and the demonstration all use that.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
JOBS=$(nproc 2>/dev/null || echo 2)
# The series the module builds for, oldest first.
SUPPORTED_SERIES="3.8 3.9 3.10 3.11 3.12 3.13"
DEFAULT_SERIES=3.8

need_packages=()
command -v cmake >/dev/null 2>&1 || need_packages+=(cmake)
command -v g++ >/dev/null 2>&1 || need_packages+=(g++)
command -v make >/dev/null 2>&1 || need_packages+=(make)
if [ "${VORNLEX_NEED_VALGRIND:-0}" = 1 ] && ! command -v valgrind >/dev/null 2>&1; then
  need_packages+=(valgrind)
fi
if ((${#need_packages[@]})); then
  echo "installing: ${need_packages[*]}" >&2
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need_packages[@]}"
fi

# Prints "SERIES EXECUTABLE" for a command that runs a CPython interpreter;
# fails quietly for anything else (a launcher with no interpreter behind it).
python_facts() {
  "$1" -c 'import sys; print("%d.%d" % sys.version_info[:2], sys.executable)' 2>/dev/null
}

# in_list WORD [ITEM...]: whether WORD is one of the items.
in_list() {
  local word=$1 item; shift
  for item in "$@"; do [ "$item" = "$word" ] && return 0; done
  return 1
}

# shellcheck disable=SC2086  # the list is split on purpose
is_supported() { in_list "$1" $SUPPORTED_SERIES; }

# require_supported SERIES: exits with the reason unless the module builds for it.
require_supported() {
  is_supported "$1" && return 0
  echo "Python $1 is not supported: the module builds for $SUPPORTED_SERIES" >&2
  exit 1
}

# Prints the executable of an interpreter of SERIES that this machine has:
# pythonSERIES on PATH if it runs as that series, else the newest patch
# release of the series that pyenv knows. Fails when there is none.
find_series() {
  local series=$1 facts version prefix
  if command -v "python$series" >/dev/null 2>&1; then
    facts=$(python_facts "python$series" || true)
    if [ "${facts%% *}" = "$series" ] && [ -n "${facts#* }" ]; then
      echo "${facts#* }"
      return 0
    fi
  fi
  command -v pyenv >/dev/null 2>&1 || return 1
  version=$(pyenv versions --bare 2>/dev/null | grep -E "^${series//./\\.}\\.[0-9]+\$" \
            | sort -t. -k3 -n | tail -n 1 || true)
  [ -n "$version" ] || return 1
  prefix=$(pyenv prefix "$version") || return 1
  facts=$(python_facts "$prefix/bin/python$series" || true)
  [ "${facts%% *}" = "$series" ] && [ -n "${facts#* }" ] || return 1
  echo "${facts#* }"
}

# use_python [SERIES]: sets PYTHON (the resolved executable) and SERIES.
# PYTHON from the environment wins; a SERIES given as well must match it.
use_python() {
  local wanted=${1:-} facts
  if [ -n "$wanted" ]; then require_supported "$wanted"; fi
  if [ -n "${PYTHON:-}" ]; then
    facts=$(python_facts "$PYTHON" || true)
    if [ -z "$facts" ]; then
      echo "PYTHON=$PYTHON does not run a Python interpreter" >&2
      exit 1
    fi
    SERIES=${facts%% *}
    if [ -n "$wanted" ] && [ "$wanted" != "$SERIES" ]; then
      echo "PYTHON=$PYTHON is Python $SERIES, not $wanted: unset PYTHON or pick $SERIES" >&2
      exit 1
    fi
    require_supported "$SERIES"
    PYTHON=${facts#* }
  else
    SERIES=${wanted:-$DEFAULT_SERIES}
    if ! PYTHON=$(find_series "$SERIES"); then
      echo "No Python $SERIES found (no working python$SERIES on PATH, none in pyenv):" \
           "install it or set PYTHON to its interpreter" >&2
      exit 1
    fi
  fi
  export PYTHON SERIES
}

# The plain build tree of the series in use.
series_build_dir() { echo "$ROOT/build/py$SERIES"; }

# Configures and builds one tree for the interpreter in use:
# build_tree DIR [cmake options...]. A tree configured earlier for another
# interpreter is reconfigured for this one.
build_tree() {
  local dir=$1; shift
  cmake -S "$ROOT" -B "$dir" -DPYTHON="$PYTHON" "$@" >/dev/null
  cmake --build "$dir" -j "$JOBS" >/dev/null
}
