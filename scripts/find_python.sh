#!/usr/bin/env bash
# How an interpreter is found for a series: the one place that knows it. The
# other scripts source this file; the CMake build runs it.
#
#   scripts/find_python.sh --list           "SERIES EXECUTABLE" for every supported
#                                           series found, oldest first
#   scripts/find_python.sh --series X.Y     the executable of series X.Y
#   scripts/find_python.sh --default        "SERIES EXECUTABLE" of the series used
#                                           when none is named: the oldest found
#   scripts/find_python.sh --resolve CMD    "SERIES EXECUTABLE" of the interpreter CMD runs
#   scripts/find_python.sh --supported      the series the module builds for
#
# For a series X.Y it takes, in this order, the first that runs as X.Y:
# pythonX.Y on PATH (which may be a launcher script such as pyenv's shim),
# the newest X.Y release that pyenv has installed, python3 on PATH. Whatever
# is found is resolved to the interpreter's own executable (its
# sys.executable), so the build, the tests and the demonstration all run the
# same one. VORNLEX_PYTHONS, a list of interpreters (paths or commands),
# replaces that search: only they are looked at.

# The series the module builds for, oldest first.
SUPPORTED_SERIES="3.8 3.9 3.10 3.11 3.12 3.13"

# Prints "SERIES EXECUTABLE" for a command that runs a CPython interpreter;
# fails quietly for anything else (a launcher with no interpreter behind it).
python_facts() {
  local facts
  facts=$("$1" -c 'import sys; print("%d.%d" % sys.version_info[:2], sys.executable)' \
          2>/dev/null) || return 1
  [[ $facts =~ ^3\.[0-9]+\ /. ]] || return 1
  echo "$facts"
}

# in_list WORD [ITEM...]: whether WORD is one of the items.
in_list() {
  local word=$1 item; shift
  for item in "$@"; do [ "$item" = "$word" ] && return 0; done
  return 1
}

# shellcheck disable=SC2086  # the list is split on purpose
is_supported() { in_list "$1" $SUPPORTED_SERIES; }

# The commands that may run an interpreter of SERIES, in the order of the search.
series_candidates() {
  local series=$1 version prefix
  if [ -n "${VORNLEX_PYTHONS+set}" ]; then
    # shellcheck disable=SC2086  # a list, split on purpose
    printf '%s\n' ${VORNLEX_PYTHONS}
    return 0
  fi
  command -v "python$series" 2>/dev/null || true
  if command -v pyenv >/dev/null 2>&1; then
    version=$(pyenv versions --bare 2>/dev/null | grep -E "^${series//./\\.}\\.[0-9]+\$" \
              | sort -t. -k3 -n | tail -n 1 || true)
    if [ -n "$version" ] && prefix=$(pyenv prefix "$version" 2>/dev/null); then
      echo "$prefix/bin/python$series"
    fi
  fi
  command -v python3 2>/dev/null || true
}

# Prints the executable of an interpreter of SERIES that this machine has;
# fails when there is none.
find_series() {
  local series=$1 candidate facts
  while IFS= read -r candidate; do
    [ -n "$candidate" ] || continue
    facts=$(python_facts "$candidate") || continue
    if [ "${facts%% *}" = "$series" ]; then
      echo "${facts#* }"
      return 0
    fi
  done < <(series_candidates "$series")
  return 1
}

# Prints "SERIES EXECUTABLE" for every supported series found, oldest first.
find_all() {
  local series executable
  for series in $SUPPORTED_SERIES; do
    if executable=$(find_series "$series"); then echo "$series $executable"; fi
  done
}

# Prints "SERIES EXECUTABLE" of the oldest supported series found.
find_default() {
  local series executable
  for series in $SUPPORTED_SERIES; do
    if executable=$(find_series "$series"); then
      echo "$series $executable"
      return 0
    fi
  done
  return 1
}

# The message for a machine where no supported series is found.
none_found_message() {
  if [ -n "${VORNLEX_PYTHONS+set}" ]; then
    echo "No Python ${SUPPORTED_SERIES// /, } among VORNLEX_PYTHONS (\"$VORNLEX_PYTHONS\")"
  else
    echo "No Python ${SUPPORTED_SERIES// /, } found (no python3.X on PATH or in pyenv" \
         "runs as one): install one with its headers (Debian: apt-get install python3-dev)" \
         "or set PYTHON to an interpreter"
  fi
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -euo pipefail
  case "${1:-}" in
    --list) find_all ;;
    --series)
      [ $# -eq 2 ] || { echo "usage: $0 --series X.Y" >&2; exit 2; }
      find_series "$2" ;;
    --default) find_default || { none_found_message >&2; exit 1; } ;;
    --resolve)
      [ $# -eq 2 ] || { echo "usage: $0 --resolve COMMAND" >&2; exit 2; }
      python_facts "$2" ;;
    --supported) echo "$SUPPORTED_SERIES" ;;
    -h|--help) sed -n '2,/^$/{s/^# \{0,1\}//;p}' "$0" ;;
    *) sed -n '2,/^$/{s/^# \{0,1\}//;p}' "$0" >&2; exit 2 ;;
  esac
fi
