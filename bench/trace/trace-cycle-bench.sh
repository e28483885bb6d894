#!/bin/sh
# Runs the trace engine benchmark on a namespace network of its own (root):
#   bench/trace/trace-cycle-bench.sh [BUILD_DIR] [bench options...]
# e.g. bench/trace/trace-cycle-bench.sh build/release --duration 30
# The network is deleted on exit, also on failure.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build/test}
[ $# -gt 0 ] && shift
program=$build/bin/bench_TraceCycle
[ -x "$program" ] || { echo "$0: $program is not built (cmake -DTV_BUILD_BENCH=ON)" >&2; exit 1; }
[ "$(id -u)" = 0 ] || { echo "$0: needs root (network namespaces)" >&2; exit 1; }
name=tvb$$
topology="$here/../../engine/tests/netns-topology.sh"
trap 'sh "$topology" down "$name"' EXIT INT TERM
sh "$topology" up "$name" 20
ip netns exec "$name-client" "$program" "$@"
