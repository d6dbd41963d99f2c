#!/usr/bin/env bash
# Runs the Python interpreter that the other scripts would build for:
#
#   scripts/python.sh [SERIES] [python arguments...]
#
# SERIES (3.8 by default) is one of the supported series, e.g. 3.12; PYTHON
# names an interpreter explicitly. The interpreter is found as for the build:
# a working pythonSERIES on PATH, else pyenv's newest release of the series.
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
series=
if [[ ${1:-} =~ ^3\.[0-9]+$ ]]; then
  series=$1; shift
fi
use_python "$series"
exec "$PYTHON" "$@"
