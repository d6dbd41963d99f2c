#!/usr/bin/env bash
# Builds the module into Vornlex/helper/ and runs the demonstration:
#
#   scripts/run.sh [SERIES]
#
# for the oldest supported series this machine has, or for the series given
# (e.g. 3.12), or for the interpreter that PYTHON names.

source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
usage_or_continue "$@"
if [ $# -gt 1 ] || { [ $# -eq 1 ] && ! [[ $1 =~ ^3\.[0-9]+$ ]]; }; then
  echo "usage: scripts/run.sh [SERIES], e.g. scripts/run.sh 3.12 (see --help)" >&2
  exit 2
fi
need_tools cmake g++ make
use_python "${1:-}"
echo "Python $SERIES: $PYTHON"
build_tree "$(series_build_dir)" -DVORNLEX_PACKAGE_ROOT="$ROOT"
cd "$ROOT"
PYTHONPATH="$ROOT${PYTHONPATH:+:$PYTHONPATH}" exec "$PYTHON" scripts/demo.py
