# shellcheck shell=bash
# Sourced by the other scripts: the tools the project needs, and which
# interpreter a script runs (found as scripts/find_python.sh describes).
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=find_python.sh
source "$ROOT/scripts/find_python.sh"
JOBS=$(nproc 2>/dev/null || echo 2)

# usage_or_continue "$@": answers -h or --help with the calling script's
# usage (its leading comment) and exits 0.
usage_or_continue() {
  case "${1:-}" in
    -h|--help) sed -n '2,/^$/{s/^# \{0,1\}//;p}' "$0"; exit 0 ;;
  esac
}

# need_tools TOOL...: installs the Debian packages of the missing tools when
# that is possible (as root, with apt-get); otherwise, or when the install
# fails, exits with the command that installs them.
need_tools() {
  local tool missing=()
  for tool in "$@"; do
    command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
  done
  ((${#missing[@]})) || return 0
  # Each tool's Debian package has the tool's name.
  local packages=("${missing[@]}") install
  install="apt-get install ${packages[*]}"
  if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
    echo "installing: ${packages[*]}" >&2
    if apt-get update -qq >&2 && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq \
         "${packages[@]}" >&2; then
      return 0
    fi
    echo "${missing[*]} missing and the install failed (no network?): run \"$install\"," \
         "or install them another way and put them on PATH" >&2
  else
    [ "$(id -u)" = 0 ] || install="sudo $install"
    echo "${missing[*]} missing: run \"$install\" (or install them another way" \
         "and put them on PATH)" >&2
  fi
  exit 1
}

# use_python [SERIES]: sets PYTHON (the resolved executable) and SERIES.
# PYTHON from the environment wins; a SERIES given as well must match it.
# Without either, the oldest supported series found.
use_python() {
  local wanted=${1:-} facts
  if [ -n "$wanted" ]; then require_supported "$wanted"; fi
  if [ -n "${PYTHON:-}" ]; then
    if ! facts=$(python_facts "$PYTHON"); then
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
  elif [ -n "$wanted" ]; then
    SERIES=$wanted
    if ! PYTHON=$(find_series "$SERIES"); then
      echo "No Python $SERIES found: install it, name another series (found:" \
           "$(found_series)), or set PYTHON to an interpreter" >&2
      exit 1
    fi
  else
    if ! facts=$(find_default); then
      none_found_message >&2
      exit 1
    fi
    SERIES=${facts%% *}
    PYTHON=${facts#* }
  fi
  export PYTHON SERIES
}

# require_supported SERIES: exits with the reason unless the module builds for it.
require_supported() {
  is_supported "$1" && return 0
  echo "Python $1 is not supported: the module builds for ${SUPPORTED_SERIES// /, }" >&2
  exit 1
}

# The series found, for a message: "3.8 3.11", or "none".
found_series() {
  local series list=()
  while read -r series _; do list+=("$series"); done < <(find_all)
  echo "${list[*]:-none}"
}

# The plain build tree of the series in use.
series_build_dir() { echo "$ROOT/build/py$SERIES"; }

# Configures and builds one tree for the interpreter in use:
# build_tree [--target NAME] DIR [cmake options...]; --target builds only
# that target. A tree configured earlier for another interpreter is
# reconfigured for this one. The tools' output goes to DIR/build.log, whose
# end is shown when the build fails.
build_tree() {
  local build_args=()
  if [ "$1" = --target ]; then build_args=(--target "$2"); shift 2; fi
  local dir=$1; shift
  mkdir -p "$dir"
  if ! { cmake -S "$ROOT" -B "$dir" -DPYTHON="$PYTHON" "$@" &&
         cmake --build "$dir" -j "$JOBS" "${build_args[@]}"; } >"$dir/build.log" 2>&1; then
    tail -n 40 "$dir/build.log" >&2
    echo "the build in $dir failed (whole output: $dir/build.log)" >&2
    exit 1
  fi
}
