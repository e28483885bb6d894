#!/usr/bin/env bash
# Installs what is missing, builds the release build into build/release and
# runs the program's main job.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh

JOBS="${JOBS:-$(nproc)}"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTV_BUILD_TESTS=OFF
cmake --build build/release --parallel "$JOBS"

build/release/bin/tvexport --help
