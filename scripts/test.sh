#!/usr/bin/env bash
# Builds the module for each Python series it tests, plainly and (for the
# oldest and the newest series tested) with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test against each build. Each
# series has its own trees, build/pyX.Y and build-asan/pyX.Y.
#
#   scripts/test.sh [--plan]
#
# It tests every supported series this machine has, and needs one, any one.
# VORNLEX_SERIES picks series: a list such as "3.8 3.12" (each must be on the
# machine), or "all", the default. PYTHON tests that one interpreter alone,
# in both builds. VORNLEX_PYTHONS replaces the search for interpreters with
# the ones it lists (see scripts/find_python.sh --help). VORNLEX_TESTS, a
# CTest regular expression, runs only the tests whose names it matches.
# --plan prints the series and builds that a run would test, and stops.
#
# It prints a line of counts per series and build as each finishes (with the
# output of any failed test), then the skipped tests grouped by reason, then
# the total, "N passed, N failed, N skipped". The exit status is 0 when every
# test passed. Each tree's Testing/Temporary/LastTest.log holds its whole output.

source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
usage_or_continue "$@"
plan_only=0
case "${1:-}" in
  "") ;;
  --plan) plan_only=1 ;;
  *) echo "usage: scripts/test.sh [--plan] (see --help)" >&2; exit 2 ;;
esac

found=()
declare -A found_at=()
while read -r series executable; do
  found+=("$series")
  found_at[$series]=$executable
done < <(find_all)
echo "Python found: ${found[*]:-none}"

if [ -n "${PYTHON:-}" ]; then
  use_python
  run=("$SERIES")
  found_at[$SERIES]=$PYTHON
  not_run="PYTHON names Python $SERIES"
else
  if ((${#found[@]} == 0)); then
    none_found_message >&2
    exit 1
  fi
  wanted=${VORNLEX_SERIES:-all}
  not_run="not in VORNLEX_SERIES (\"$wanted\")"
  [ "$wanted" = all ] && wanted="${found[*]}"
  run=()
  for series in $wanted; do
    require_supported "$series"
    if ! in_list "$series" "${found[@]}"; then
      echo "Python $series was asked for but is not on this machine (found: ${found[*]})" >&2
      exit 1
    fi
    in_list "$series" "${run[@]}" || run+=("$series")
  done
  if ((${#run[@]} == 0)); then
    echo "VORNLEX_SERIES=\"$VORNLEX_SERIES\" names no series (found: ${found[*]})" >&2
    exit 1
  fi
  mapfile -t run < <(printf '%s\n' "${run[@]}" | sort -V)
fi
left_out=()
for series in "${found[@]}"; do
  in_list "$series" "${run[@]}" || left_out+=("$series")
done
((${#left_out[@]} == 0)) || echo "not testing Python ${left_out[*]}: $not_run"
# The sanitizer build for the oldest and the newest series tested.
sanitized=("${run[0]}")
((${#run[@]} == 1)) || sanitized+=("${run[${#run[@]}-1]}")
echo "testing Python ${run[*]}; sanitizer build for ${sanitized[*]}; $JOBS jobs"
((plan_only)) && exit 0

need_tools cmake g++ make valgrind
ctest_args=(-j "$JOBS")
[ -z "${VORNLEX_TESTS:-}" ] || ctest_args+=(-R "$VORNLEX_TESTS")
status=0
logs=()
for series in "${run[@]}"; do
  PYTHON=${found_at[$series]} SERIES=$series
  export PYTHON SERIES
  reporter=${reporter:-$PYTHON}
  trees=("$(series_build_dir)")
  build_tree "${trees[0]}" -DVORNLEX_TESTS=ON -DVORNLEX_PACKAGE_ROOT="$ROOT"
  if in_list "$series" "${sanitized[@]}"; then
    trees+=("$ROOT/build-asan/py$series")
    build_tree "${trees[1]}" -DVORNLEX_TESTS=ON -DVORNLEX_SANITIZE=ON \
      -DVORNLEX_PACKAGE_ROOT="${trees[1]}/pkg"
  fi
  for tree in "${trees[@]}"; do
    label="py$series"
    [ "$tree" = "${trees[0]}" ] || label="py$series-asan"
    log=$tree/Testing/Temporary/LastTest.log
    rm -f "$log"
    start=$SECONDS
    (cd "$tree" && ctest "${ctest_args[@]}" >ctest.out 2>&1) || status=1
    "$reporter" "$ROOT/scripts/test_report.py" --run "$label=$log" \
      --note "$PYTHON, $((SECONDS - start)) s" || status=1
    logs+=("$label=$log")
  done
done
echo
"$reporter" "$ROOT/scripts/test_report.py" "${logs[@]}" || status=1
exit $status
