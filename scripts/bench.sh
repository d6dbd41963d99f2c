#!/usr/bin/env bash
# Builds the module (plain, optimised) into Vornlex/helper/ and runs the
# benchmark: the table of native / pure-Python ratios with the memory line,
# then the callgrind profile of one hook_type call.
#
#   scripts/bench.sh [X.Y] [bench.py options, e.g. --rounds 60]
#
# BENCH_PROFILE names the workloads to profile under callgrind (default
# hook_type; empty skips the profile). VORNLEX_BENCH_BUILD builds into that
# directory, with the package beside it, instead of the source tree. It runs
# the series given first (3.8 by default), or the interpreter that PYTHON names.
VORNLEX_NEED_VALGRIND=1
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
series=
if [ $# -gt 0 ] && [[ $1 =~ ^[0-9]+\.[0-9]+$ ]]; then
  series=$1
  shift
fi
use_python $series

# Like build_tree, but only the module itself: the benchmark needs no probes,
# and the tree's other settings stay as they are.
build_module() {
  local dir=$1; shift
  cmake -S "$ROOT" -B "$dir" -DPYTHON="$PYTHON" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j "$JOBS" --target _json _hook_floor >/dev/null
}

build=${VORNLEX_BENCH_BUILD:-}
if [ -n "$build" ]; then
  build_module "$build" -DVORNLEX_PACKAGE_ROOT="$build/pkg"
  package_root=$build/pkg
else
  build=$(series_build_dir)
  build_module "$build" -DVORNLEX_PACKAGE_ROOT="$ROOT"
  package_root=$ROOT
fi
cd "$ROOT"
"$PYTHON" bench/bench.py --package-root "$package_root" --floor-dir "$build/bench" "$@"
for workload in ${BENCH_PROFILE-hook_type}; do
  echo
  "$PYTHON" bench/callgrind_share.py --package-root "$package_root" --workload "$workload"
done
