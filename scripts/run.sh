#!/usr/bin/env bash
# Builds the module into Vornlex/helper/ and runs the demonstration.
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
build_tree "$ROOT/build"
cd "$ROOT"
PYTHONPATH="$ROOT${PYTHONPATH:+:$PYTHONPATH}" exec "$PYTHON" scripts/demo.py
