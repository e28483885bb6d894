#!/usr/bin/env bash
# Builds the fuzz targets (fuzz/) with clang + libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer into build/fuzz, and fuzzes them.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]
#       Each target (default: every target) for SECONDS (default 60; 0 only
#       replays the corpus once) on its working corpus build/fuzz/corpus/<target>:
#       the target's seeds (`<target> --make-seeds`) plus its kept corpus
#       fuzz/corpus/<target>/. The kept corpus is not changed.
#
#   scripts/fuzz.sh --long SECONDS [--runs N] [--jobs N] [TARGET...]
#       A campaign: each target in the order given for SECONDS (and at most N
#       executions with --runs; --jobs N fuzzes in N processes at once that
#       share the working corpus), starting again after a finding (at most
#       three findings per target). New coverage is then
#       merged into the kept corpus fuzz/corpus/<target>/ (minimised with
#       -merge=1, inputs cut to 4 KiB; files named regress-* stay as they
#       are), and a table is printed: target, executions, rate, coverage
#       (libFuzzer's cov: and ft:), findings.
#
# Fails on any crash, failed check, timeout, out-of-memory, leak or
# sanitizer report; the input that did it is kept in build/fuzz/artifacts/
# and the log in build/fuzz/logs/. Replay one with
# `build/fuzz/bin/<target> build/fuzz/artifacts/<target>/crash-...`.
# JOBS sets the build's parallelism; targets always run one at a time.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  echo "usage: scripts/fuzz.sh [SECONDS] [TARGET...]" >&2
  echo "       scripts/fuzz.sh --long SECONDS [--runs N] [--jobs N] [TARGET...]" >&2
  exit 2
}

LONG=0
MAX_RUNS=0
if [ "${1:-}" = "--long" ]; then
  LONG=1
  shift
  [ $# -gt 0 ] || usage
fi
SECONDS_PER_TARGET="${1:-60}"
[[ "$SECONDS_PER_TARGET" =~ ^[0-9]+$ ]] || usage
if [ $# -gt 0 ]; then shift; fi
PROCS=1
while [ "$LONG" -eq 1 ] && [ $# -gt 0 ]; do
  case "$1" in
    --runs)
      [[ "${2:-}" =~ ^[0-9]+$ ]] || usage
      MAX_RUNS="$2"
      shift 2 ;;
    --jobs)
      [[ "${2:-}" =~ ^[1-9][0-9]*$ ]] || usage
      PROCS="$2"
      shift 2 ;;
    *) break ;;
  esac
done
if [ "$LONG" -eq 1 ] && [ "$SECONDS_PER_TARGET" -eq 0 ]; then usage; fi

BUILD=build/fuzz
KEPT=fuzz/corpus
JOBS="${JOBS:-$(nproc)}"
# clang 19 (scripts/install-deps.sh); TV_FUZZ_CC and TV_FUZZ_CXX name another.
FUZZ_CC="${TV_FUZZ_CC:-clang-19}"
FUZZ_CXX="${TV_FUZZ_CXX:-clang++-19}"
for c in "$FUZZ_CC" "$FUZZ_CXX"; do
  if ! command -v "$c" >/dev/null; then
    echo "fuzz.sh: $c not found (scripts/install-deps.sh installs it)" >&2
    exit 1
  fi
done
# A tree configured with another compiler is configured again (CMake keeps
# the compiler of its first run); the working corpus stays.
if [ -f "$BUILD/CMakeCache.txt" ] \
   && ! grep -qxF "CMAKE_CXX_COMPILER:FILEPATH=$(command -v "$FUZZ_CXX")" "$BUILD/CMakeCache.txt"; then
  rm -rf "$BUILD/CMakeCache.txt" "$BUILD/CMakeFiles"
fi
CC="$FUZZ_CC" CXX="$FUZZ_CXX" cmake -S fuzz -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug >/dev/null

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

# Tuned for executions per second; what ASan catches stays the same except
# as noted. A 32 MiB quarantine still holds every block freed during one
# input (a load is held to TV_MEMORY_LIMIT below), so a use after free within
# an input is caught as with the default 256 MiB, without the page faults of
# cycling through it. Stack use after return is not looked for: its fake
# stacks took 15% of the save-file target's time. Reports show 10 frames of
# where a block was allocated and freed (the access itself in full), which
# halves the cost of recording them on every malloc and free.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=0:strict_string_checks=1:detect_stack_use_after_return=0:quarantine_size_mb=32:malloc_context_size=10}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export TZ=UTC LC_ALL=C.UTF-8 QT_QPA_PLATFORM=offscreen
# A load holds at most this much data: an input that claims millions of
# records is refused once it passes it, as a user's load would be at its own
# limit, instead of spending the run filling memory.
export TV_MEMORY_LIMIT="${TV_MEMORY_LIMIT:-4M}"

# Inputs up to 64 KiB: enough for nested headers and many records.
LIMITS=(-timeout=25 -rss_limit_mb=2048 -malloc_limit_mb=512)
COMMON=(-max_len=65536 "${LIMITS[@]}" -print_final_stats=1)
# Inputs of the kept corpus are cut to 4 KiB by the merge (their coverage is
# measured as cut): that keeps the checked-in corpus small, and the larger
# seeds the targets make come back on every run.
KEPT_MAX_LEN=4096

# Fills the working corpus of target $1 from its seeds and its kept corpus.
prepare_corpus() {
  local t=$1 corpus="$BUILD/corpus/$1"
  mkdir -p "$corpus" "$BUILD/artifacts/$t" "$BUILD/logs"
  "$BUILD/bin/$t" --make-seeds "$corpus" >/dev/null
  if [ -d "$KEPT/$t" ]; then
    find "$KEPT/$t" -maxdepth 1 -type f -exec cp -p -t "$corpus" {} +
  fi
}

# True when log $1 shows a finding that somehow did not end the run.
has_report() {
  grep -qE 'ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error:|fuzz check failed' "$1"
}

show_report() {
  grep -E -A40 'ERROR:|runtime error:|fuzz check failed|==[0-9]+==' "$1" | head -80 >&2 || tail -40 "$1" >&2
}

stat_of() { sed -n "s/^stat::$2: *//p" "$1" | tail -1; }

failed=()

if [ "$LONG" -eq 0 ]; then
  for t in "${TARGETS[@]}"; do
    corpus="$BUILD/corpus/$t"
    artifacts="$BUILD/artifacts/$t"
    log="$BUILD/logs/$t.log"
    prepare_corpus "$t"
    if [ "$SECONDS_PER_TARGET" -eq 0 ]; then
      run=(-runs=0)
    else
      run=(-max_total_time="$SECONDS_PER_TARGET")
    fi
    status=0
    "$BUILD/bin/$t" "${run[@]}" "${COMMON[@]}" -artifact_prefix="$artifacts/" "$corpus" >"$log" 2>&1 || status=$?
    if [ "$status" -eq 0 ] && has_report "$log"; then
      status=1
    fi
    runs=$(stat_of "$log" number_of_executed_units)
    if [ "$status" -eq 0 ]; then
      echo "fuzz: $t passed (${runs:-?} runs in ${SECONDS_PER_TARGET}s, corpus $(find "$corpus" -type f | wc -l) files)"
    else
      echo "fuzz: $t FAILED (exit $status); log $log, inputs in $artifacts/" >&2
      show_report "$log"
      failed+=("$t")
    fi
  done
  if [ ${#failed[@]} -gt 0 ]; then
    echo "fuzz: failed: ${failed[*]}" >&2
    exit 1
  fi
  exit 0
fi

# --- Campaign -----------------------------------------------------------------
MAX_FINDINGS=3
rows=()
for t in "${TARGETS[@]}"; do
  corpus="$BUILD/corpus/$t"
  artifacts="$BUILD/artifacts/$t"
  prepare_corpus "$t"
  executions=0
  findings=0
  attempt=0
  coverage="-"
  start=$(date +%s.%N)
  while :; do
    left=$(awk -v s="$SECONDS_PER_TARGET" -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%d", s - (b - a) }')
    [ "$left" -gt 0 ] || break
    run=(-max_total_time="$left")
    if [ "$MAX_RUNS" -gt 0 ]; then
      [ "$executions" -lt "$MAX_RUNS" ] || break
      run+=(-runs=$(((MAX_RUNS - executions + PROCS - 1) / PROCS)))
    fi
    attempt=$((attempt + 1))
    # The processes share the working corpus: libFuzzer reloads it every
    # second, so each goes on from what the others found.
    pids=()
    logs=()
    for ((p = 1; p <= PROCS; ++p)); do
      log="$BUILD/logs/$t.long.$attempt.log"
      [ "$PROCS" -eq 1 ] || log="$BUILD/logs/$t.long.$attempt.$p.log"
      logs+=("$log")
      "$BUILD/bin/$t" "${run[@]}" "${COMMON[@]}" -artifact_prefix="$artifacts/" "$corpus" >"$log" 2>&1 &
      pids+=($!)
    done
    found=0
    nostats=0
    for i in "${!pids[@]}"; do
      log="${logs[$i]}"
      status=0
      wait "${pids[$i]}" || status=$?
      runs=$(stat_of "$log" number_of_executed_units)
      executions=$((executions + ${runs:-0}))
      last=$(grep -oE 'cov: [0-9]+ ft: [0-9]+' "$log" | tail -1 || true)
      [ -z "$last" ] || coverage="$last"
      if [ "$status" -ne 0 ] || has_report "$log"; then
        findings=$((findings + 1))
        found=1
        echo "fuzz: $t finding $findings (exit $status); log $log, inputs in $artifacts/" >&2
        show_report "$log"
      elif [ -z "$runs" ]; then
        nostats=1
      fi
    done
    if [ "$found" -eq 1 ]; then
      [ "$findings" -lt "$MAX_FINDINGS" ] || break
    elif [ "$nostats" -eq 1 ]; then
      break # ended without statistics: nothing more to gain by starting again
    fi
  done
  finish=$(date +%s.%N)
  seconds=$(awk -v a="$start" -v b="$finish" 'BEGIN { printf "%.0f", b - a }')
  rate=$(awk -v n="$executions" -v a="$start" -v b="$finish" 'BEGIN { printf "%.0f", (b > a ? n / (b - a) : 0) }')

  # Merge: the kept corpus becomes the smallest set of inputs with all the
  # coverage of the kept and the working corpus (cut to KEPT_MAX_LEN);
  # regression inputs stay as they are.
  mkdir -p "$KEPT/$t"
  merged=$(mktemp -d "$BUILD/merge.XXXXXX")
  mlog="$BUILD/logs/$t.merge.log"
  if "$BUILD/bin/$t" -merge=1 -max_len="$KEPT_MAX_LEN" "${LIMITS[@]}" "$merged" "$KEPT/$t" "$corpus" >"$mlog" 2>&1; then
    find "$KEPT/$t" -maxdepth 1 -type f ! -name 'regress-*' -delete
    find "$merged" -maxdepth 1 -type f -exec cp -p -t "$KEPT/$t" {} +
  else
    echo "fuzz: $t: merge failed, kept corpus unchanged; log $mlog" >&2
    findings=$((findings + 1))
  fi
  rm -rf "$merged"
  files=$(find "$KEPT/$t" -maxdepth 1 -type f | wc -l)
  bytes=$(du -sb "$KEPT/$t" | cut -f1)
  [ "$findings" -eq 0 ] || failed+=("$t")
  rows+=("$(printf '| %-22s | %12d | %8d | %-22s | %8d | %5d files, %7d bytes |' \
    "$t" "$executions" "$rate" "$coverage" "$findings" "$files" "$bytes")")
  echo "fuzz: $t: $executions executions in ${seconds}s, $coverage, $findings findings" >&2
done

printf '| %-22s | %12s | %8s | %-22s | %8s | %-26s |\n' target executions "exec/s" coverage findings "kept corpus"
printf '|%s|%s|%s|%s|%s|%s|\n' "$(printf -- '-%.0s' {1..24})" "$(printf -- '-%.0s' {1..14})" \
  "$(printf -- '-%.0s' {1..10})" "$(printf -- '-%.0s' {1..24})" "$(printf -- '-%.0s' {1..10})" \
  "$(printf -- '-%.0s' {1..28})"
printf '%s\n' "${rows[@]}"

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: findings in: ${failed[*]}" >&2
  exit 1
fi
