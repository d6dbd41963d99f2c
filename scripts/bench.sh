#!/usr/bin/env bash
# Builds the module (plain, optimised) into Vornlex/helper/ and runs the
# benchmark: the memory lines, the table of native / pure-Python ratios,
# then the callgrind profile of one hook_type call.
#
#   scripts/bench.sh [bench.py options, e.g. --rounds 60 or --only hook memory]
#
# `--only` runs only the parts it names (workloads, memory, callgrind);
# BENCH_PROFILE or --profile names the workloads to profile under callgrind
# (default hook_type). The exit status is 1 when a target is missed;
# --report-only only reports. `scripts/bench.sh --help-bench` lists every
# option. VORNLEX_BENCH_BUILD builds into that directory, with the package
# beside it, instead of the source tree. It runs the oldest supported series
# this machine has, or the interpreter that PYTHON names. Pin it to cores
# with taskset; it prints the cores it may use.

source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
usage_or_continue "$@"
if [ "${1:-}" = --help-bench ]; then set -- --help; fi
need_tools cmake g++ make
use_python

# The module alone: the benchmark needs no probes.
build_module() {
  build_tree --target _json "$1" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${@:2}"
}

build=${VORNLEX_BENCH_BUILD:-}
if [ -n "$build" ]; then
  build_module "$build" -DVORNLEX_PACKAGE_ROOT="$build/pkg"
  package_root=$build/pkg
else
  build_module "$(series_build_dir)" -DVORNLEX_PACKAGE_ROOT="$ROOT"
  package_root=$ROOT
fi
cd "$ROOT"
exec "$PYTHON" bench/bench.py --package-root "$package_root" "$@"
