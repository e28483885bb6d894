#!/usr/bin/env bash
# Installs what is missing, builds the release build into build/release and
# runs the program's main job.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh

JOBS="${JOBS:-$(nproc)}"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTV_BUILD_TESTS=OFF
cmake --build build/release --parallel "$JOBS"

# The main job: a demo batch of save files, made once into demo/, summarised
# per hour into a table on stdout (status lines on stderr).
if ! ls demo/*.tv2 >/dev/null 2>&1; then
  build/release/bin/tvexport demo demo
fi
# With a display the desktop program opens on the batch instead.
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec build/release/bin/TV_MultiFileExport demo/*.tv2
fi
build/release/bin/tvexport summary --period "60 minutes" demo/*.tv2
