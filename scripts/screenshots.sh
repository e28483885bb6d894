#!/usr/bin/env bash
# Renders, on a virtual X display (Xvfb), the desktop program after a
# month-long batch (30 daily files, summarised per 6 hours) into
# docs/screenshot-main.png and its summary chart into
# docs/screenshot-chart.png; the hop window of "Open for hop..." on the demo
# batch into docs/screenshot-hop.png; and the trace grid of the first demo
# file, drawn by "tvexport render" without a display, into
# docs/render-grid.png. Builds tvexport and tv_screenshots into BUILD_DIR
# (default build/release, a Release build) unless SKIP_BUILD=1; with a
# Debug build under AddressSanitizer, leak checks are off.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR="${BUILD_DIR:-build/release}"
if [ "${SKIP_BUILD:-0}" != 1 ]; then
  ./scripts/install-deps.sh
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTV_BUILD_TESTS=OFF
  cmake --build "$BUILD_DIR" --target tvexport tv_screenshots --parallel "${JOBS:-$(nproc)}"
fi

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}"

# The demo batch of ./run.sh, made once into demo/, and a month of daily
# files into demo/month/.
if ! ls demo/*.tv2 >/dev/null 2>&1; then
  "$BUILD_DIR/bin/tvexport" demo demo >/dev/null
fi
files=(demo/*.tv2)
if ! ls demo/month/*.tv2 >/dev/null 2>&1; then
  "$BUILD_DIR/bin/tv_screenshots" --month demo/month >/dev/null
fi
month=(demo/month/*.tv2)

mkdir -p docs
TMP="$(mktemp -d)"
trap 'rm -rf "$TMP"' EXIT
# A fixed locale, time zone and resolution give the same pictures everywhere.
export TZ=UTC LC_ALL=C.UTF-8 QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=1
XVFB=(xvfb-run --auto-servernum --server-args="-screen 0 1280x1024x24 -dpi 96")
"${XVFB[@]}" "$BUILD_DIR/bin/tv_screenshots" docs/screenshot-main.png docs/screenshot-chart.png \
  --period "6 hours" "${month[@]}"
"${XVFB[@]}" "$BUILD_DIR/bin/tv_screenshots" "$TMP/main.png" "$TMP/chart.png" \
  --hop docs/screenshot-hop.png "${files[@]}"
QT_QPA_PLATFORM=offscreen "$BUILD_DIR/bin/tvexport" render "${files[0]}" -o docs/render-grid.png
