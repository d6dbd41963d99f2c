#!/usr/bin/env bash
# Builds the module into Vornlex/helper/ and runs the demonstration:
#
#   scripts/run.sh [SERIES]
#
# for Python 3.8 by default, or for the series given (e.g. 3.12), or for the
# interpreter that PYTHON names.
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
use_python "${1:-}"
echo "Python $SERIES: $PYTHON"
build_tree "$(series_build_dir)" -DVORNLEX_PACKAGE_ROOT="$ROOT"
cd "$ROOT"
PYTHONPATH="$ROOT${PYTHONPATH:+:$PYTHONPATH}" exec "$PYTHON" scripts/demo.py
