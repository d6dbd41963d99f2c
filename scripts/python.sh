#!/usr/bin/env bash
# Runs the Python interpreter that the other scripts would build for:
#
#   scripts/python.sh [SERIES] [python arguments...]
#
# SERIES is one of the supported series, e.g. 3.12; without it, the oldest
# supported series this machine has; PYTHON names an interpreter explicitly.
# The interpreter is found as scripts/find_python.sh --help describes.

source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
usage_or_continue "$@"
series=
if [[ ${1:-} =~ ^3\.[0-9]+$ ]]; then
  series=$1; shift
fi
use_python "$series"
exec "$PYTHON" "$@"
