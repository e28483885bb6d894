#!/usr/bin/env bash
# Builds the fuzz targets (fuzz/) with clang + libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer into build/fuzz, and fuzzes each target for
# SECONDS (default 60; 0 only replays the corpus once) on its corpus folder
# build/fuzz/corpus/<target>, whose seeds the target writes first.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]      (default: every target)
#
# Fails on any crash, failed check, timeout, out-of-memory, leak or
# sanitizer report; the input that did it is kept in build/fuzz/artifacts/
# and the log in build/fuzz/logs/. Replay one with
# `build/fuzz/bin/<target> build/fuzz/artifacts/<target>/crash-...`.
set -euo pipefail
cd "$(dirname "$0")/.."

SECONDS_PER_TARGET="${1:-60}"
if ! [[ "$SECONDS_PER_TARGET" =~ ^[0-9]+$ ]]; then
  echo "usage: scripts/fuzz.sh [SECONDS] [TARGET...]" >&2
  exit 1
fi
if [ $# -gt 0 ]; then shift; fi

BUILD=build/fuzz
JOBS="${JOBS:-$(nproc)}"
CC=clang CXX=clang++ cmake -S fuzz -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug >/dev/null

mapfile -t ALL_TARGETS < "$BUILD/fuzz_targets.txt"
if [ $# -gt 0 ]; then
  TARGETS=("$@")
  for t in "${TARGETS[@]}"; do
    if ! printf '%s\n' "${ALL_TARGETS[@]}" | grep -qx -- "$t"; then
      echo "fuzz.sh: unknown target $t (known: ${ALL_TARGETS[*]})" >&2
      exit 1
    fi
  done
else
  TARGETS=("${ALL_TARGETS[@]}")
fi

cmake --build "$BUILD" --parallel "$JOBS" --target "${TARGETS[@]}"

export ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=0:strict_string_checks=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TZ=UTC LC_ALL=C.UTF-8 QT_QPA_PLATFORM=offscreen

failed=()
for t in "${TARGETS[@]}"; do
  corpus="$BUILD/corpus/$t"
  artifacts="$BUILD/artifacts/$t"
  log="$BUILD/logs/$t.log"
  mkdir -p "$corpus" "$artifacts" "$BUILD/logs"
  "$BUILD/bin/$t" --make-seeds "$corpus" >/dev/null

  if [ "$SECONDS_PER_TARGET" -eq 0 ]; then
    run=(-runs=0)
  else
    run=(-max_total_time="$SECONDS_PER_TARGET")
  fi
  status=0
  "$BUILD/bin/$t" "${run[@]}" -timeout=25 -rss_limit_mb=2048 -malloc_limit_mb=512 \
    -print_final_stats=1 -artifact_prefix="$artifacts/" "$corpus" >"$log" 2>&1 || status=$?
  # A report that somehow did not end the run still counts.
  if [ "$status" -eq 0 ] && grep -qE 'ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error:|fuzz check failed' "$log"; then
    status=1
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  if [ "$status" -eq 0 ]; then
    echo "fuzz: $t passed (${runs:-?} runs in ${SECONDS_PER_TARGET}s, corpus $(find "$corpus" -type f | wc -l) files)"
  else
    echo "fuzz: $t FAILED (exit $status); log $log, inputs in $artifacts/" >&2
    grep -E -A40 'ERROR:|runtime error:|fuzz check failed|==[0-9]+==' "$log" | head -80 >&2 || tail -40 "$log" >&2
    failed+=("$t")
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: failed: ${failed[*]}" >&2
  exit 1
fi
