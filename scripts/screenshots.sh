#!/usr/bin/env bash
# Renders the desktop program with the demo batch summarised into
# docs/screenshot-main.png, its summary chart into docs/screenshot-chart.png
# and the hop window of "Open for hop..." into docs/screenshot-hop.png, on a
# virtual X display (Xvfb); and the trace grid of the first demo file, drawn
# by "tvexport render" without a display, into docs/render-grid.png. Builds tvexport and tv_screenshots into
# BUILD_DIR (default build/release) unless SKIP_BUILD=1.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR="${BUILD_DIR:-build/release}"
if [ "${SKIP_BUILD:-0}" != 1 ]; then
  ./scripts/install-deps.sh
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTV_BUILD_TESTS=OFF
  cmake --build "$BUILD_DIR" --target tvexport tv_screenshots --parallel "${JOBS:-$(nproc)}"
fi

# The demo batch of ./run.sh, made once into demo/.
if ! ls demo/*.tv2 >/dev/null 2>&1; then
  "$BUILD_DIR/bin/tvexport" demo demo >/dev/null
fi
files=(demo/*.tv2)

mkdir -p docs
# A fixed locale, time zone and resolution give the same pictures everywhere.
export TZ=UTC LC_ALL=C.UTF-8 QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=1
xvfb-run --auto-servernum --server-args="-screen 0 1280x1024x24 -dpi 96" \
  "$BUILD_DIR/bin/tv_screenshots" docs/screenshot-main.png docs/screenshot-chart.png \
  --hop docs/screenshot-hop.png "${files[@]}"
QT_QPA_PLATFORM=offscreen "$BUILD_DIR/bin/tvexport" render "${files[0]}" -o docs/render-grid.png
