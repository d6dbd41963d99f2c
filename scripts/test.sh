#!/usr/bin/env bash
# Builds the module for each Python series it tests, plainly and (for 3.8 and
# the newest series tested) with AddressSanitizer and UndefinedBehaviorSanitizer,
# and runs every test against each build. Each series has its own trees,
# build/pyX.Y and build-asan/pyX.Y.
#
#   scripts/test.sh
#
# VORNLEX_SERIES picks the series: a list such as "3.8 3.13", or "all" for
# every supported series this machine has, which is the default. PYTHON tests
# that one interpreter.
# Python 3.8 must be there, and so must every series asked for by name.
# It prints which series it found, ran and skipped, then every skipped test
# with its reason.
VORNLEX_NEED_VALGRIND=1
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"

found=()
for series in $SUPPORTED_SERIES; do
  if find_series "$series" >/dev/null; then found+=("$series"); fi
done
echo "Python series found: ${found[*]:-none}"

if [ -n "${PYTHON:-}" ]; then
  use_python
  wanted=$SERIES
  not_run="PYTHON names Python $SERIES"
  echo "PYTHON=$PYTHON: testing Python $SERIES only"
else
  wanted=${VORNLEX_SERIES:-all}
  not_run="not in VORNLEX_SERIES (\"$wanted\")"
  [ "$wanted" = all ] && wanted="${found[*]}"
  if ! in_list 3.8 "${found[@]}"; then
    echo "Python 3.8 is missing: install it (with its headers) or set PYTHON to it" >&2
    exit 1
  fi
fi

run=()
for series in $wanted; do
  require_supported "$series"
  if [ -z "${PYTHON:-}" ] && ! in_list "$series" "${found[@]}"; then
    echo "Python $series was asked for but is not on this machine" >&2
    exit 1
  fi
  run+=("$series")
done
mapfile -t run < <(printf '%s\n' "${run[@]}" | sort -u -V)
for series in "${found[@]}"; do
  in_list "$series" "${run[@]}" ||
    echo "skipped Python $series: $not_run"
done
newest=${run[${#run[@]}-1]}
sanitized=()
for series in "${run[@]}"; do
  if [ "$series" = 3.8 ] || [ "$series" = "$newest" ]; then sanitized+=("$series"); fi
done
echo "running Python ${run[*]}; sanitizer build for ${sanitized[*]}; $JOBS jobs"

status=0
logs=()
for series in "${run[@]}"; do
  use_python "$series"
  trees=("$(series_build_dir)")
  build_tree "${trees[0]}" -DVORNLEX_TESTS=ON -DVORNLEX_PACKAGE_ROOT="$ROOT"
  [ -n "${reporter:-}" ] || reporter=$PYTHON
  if in_list "$series" "${sanitized[@]}"; then
    trees+=("$ROOT/build-asan/py$series")
    build_tree "${trees[1]}" -DVORNLEX_TESTS=ON -DVORNLEX_SANITIZE=ON \
      -DVORNLEX_PACKAGE_ROOT="${trees[1]}/pkg"
  fi
  for tree in "${trees[@]}"; do
    label="py$series"
    [ "$tree" = "${trees[0]}" ] || label="py$series-asan"
    echo "== $label: $PYTHON"
    (cd "$tree" && ctest -j "$JOBS" --output-on-failure) || status=1
    logs+=("$label=$tree/Testing/Temporary/LastTest.log")
  done
  unset PYTHON
done
echo
"$reporter" "$ROOT/scripts/test_report.py" "${logs[@]}" || status=1
exit $status
