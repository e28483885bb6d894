#!/usr/bin/env bash
# Installs what is missing, builds the test build (AddressSanitizer and
# UndefinedBehaviorSanitizer) into build/test and runs every test.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh

# Habits first: a C++ file that differs from what the pinned .clang-format
# makes of it, or a commit subject over 72 characters, fails the run (after
# the tests have run).
format_status=0
./scripts/check-format.sh || format_status=1
# Commit subjects stay within 72 characters.
./scripts/check-commit-subjects.sh || format_status=1

JOBS="${JOBS:-$(nproc)}"
cmake -S . -B build/test -G Ninja \
  -DCMAKE_BUILD_TYPE=Debug -DTV_SANITIZE=ON -DTV_BUILD_TESTS=ON -DTV_BUILD_BENCH=ON -DTV_WERROR=ON
cmake --build build/test --parallel "$JOBS"

# The sanitizer options of the tests; the fuzz runs at the end get the
# caller's own, or else scripts/fuzz.sh's (tuned for fuzzing), not these.
caller_asan_options="${ASAN_OPTIONS:-}"
caller_ubsan_options="${UBSAN_OPTIONS:-}"
fuzz() { ASAN_OPTIONS="$caller_asan_options" UBSAN_OPTIONS="$caller_ubsan_options" ../../scripts/fuzz.sh "$@"; }
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export QT_QPA_PLATFORM=offscreen
cd build/test
status=0
set +e
ctest --output-on-failure --parallel "$JOBS" "$@" 2>&1 | tee ctest.log
ctest_status=${PIPESTATUS[0]}
set -e
[ "$ctest_status" -eq 0 ] || status=$ctest_status

# The zlib decoder of compressed bodies (-DTV_INFLATE=zlib, the fallback to
# the default ISA-L one) is built once too, without sanitizers, with the
# tests of the library it belongs to.
set +e
(
  cd ../.. &&
    cmake -S . -B build/test-zlib -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTV_BUILD_TESTS=ON -DTV_WERROR=ON \
      -DTV_INFLATE=zlib >/dev/null &&
    cmake --build build/test-zlib --parallel "$JOBS" --target datacollection_tests &&
    TZ=UTC LC_ALL=C.UTF-8 build/test-zlib/bin/datacollection_tests --gtest_brief=1
) 2>&1 | tee ctest-zlib.log
zlib_status=${PIPESTATUS[0]}
set -e
[ "$zlib_status" -eq 0 ] || status=$zlib_status

# Then a bounded fuzzing run: a minute each for the save-file reader and the
# batch probe, 20 s for every other target; TV_FUZZ_SECONDS sets one time for
# all (0 skips the run).
if [ -n "${TV_FUZZ_SECONDS:-}" ]; then
  if [ "$TV_FUZZ_SECONDS" != 0 ]; then
    fuzz "$TV_FUZZ_SECONDS" || status=1
  fi
else
  fuzz 60 fuzz_save_file fuzz_probe || status=1
  others=$(grep -vxE 'fuzz_save_file|fuzz_probe' ../fuzz/fuzz_targets.txt || true)
  if [ -n "$others" ]; then
    # shellcheck disable=SC2086
    fuzz 20 $others || status=1
  fi
fi

[ "$format_status" -eq 0 ] || status=1

# Repeat ctest's verdict as the last line.
grep -E '^[0-9]+% tests passed' ctest.log | tail -1 || true
exit "$status"
