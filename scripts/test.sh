#!/usr/bin/env bash
# Builds the module twice (plain, and with AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs every test against both builds.
VORNLEX_NEED_VALGRIND=1
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
build_tree "$ROOT/build" -DVORNLEX_TESTS=ON
build_tree "$ROOT/build-asan" -DVORNLEX_TESTS=ON -DVORNLEX_SANITIZE=ON -DVORNLEX_PACKAGE_ROOT="$ROOT/build-asan/pkg"
status=0
ctest --test-dir "$ROOT/build" -j "$JOBS" --output-on-failure || status=1
ctest --test-dir "$ROOT/build-asan" -j "$JOBS" --output-on-failure || status=1
exit $status
