#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test and run.
# Idempotent: when everything is present it does nothing (no apt-get call).
set -euo pipefail

PACKAGES=(
  # toolchain
  g++ cmake ninja-build ccache pkg-config
  # formatting (scripts/check-format.sh): Debian 12's clang-format 14
  clang-format
  # libraries
  qt6-base-dev qt6-base-dev-tools qt6-charts-dev qt6-svg-dev libqt6opengl6-dev
  zlib1g-dev libisal-dev libagg-dev libfreetype-dev libpcap-dev nlohmann-json3-dev libsodium-dev libcap-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  # fuzzing (scripts/fuzz.sh): clang 19 with libFuzzer and the sanitizer
  # runtimes (Debian 12's default clang 14 has a libFuzzer that spends a
  # tenth of the save-file target's time searching its rare features)
  clang-19 libclang-rt-19-dev
  # runtime: fonts, offscreen/X11 display, network test topologies
  fonts-dejavu-core xvfb xauth iproute2 libcap2-bin
  # peers the probing tests compare against
  traceroute mtr-tiny
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "install-deps: installing ${missing[*]}" >&2
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
# Refresh the package lists once when they are missing or older than a day.
if [ -z "$(find /var/lib/apt/lists -maxdepth 1 -name '*Packages*' -mmin -1440 2>/dev/null | head -1)" ]; then
  $SUDO apt-get update -q
fi
if ! $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"; then
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
