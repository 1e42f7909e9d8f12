#!/usr/bin/env bash
# Installs every Debian package the build and the tests need. Safe to run again.
# With --peers it also installs the libraries the side-by-side benchmarks in
# bench/peers compare against (OpenCV, Ceres); nothing else needs them.
set -euo pipefail

PACKAGES=(
  g++ cmake make
  # The test builds link with lld (scripts/test.sh).
  lld
  libgtest-dev libgmock-dev libbenchmark-dev
  libtinyxml-dev
  libpng-dev zlib1g-dev libjpeg62-turbo-dev
  # Test-only: reference decompositions and pose fits.
  libeigen3-dev
  # Test-only: a real JSON parser reads back what the JSON writers produce.
  nlohmann-json3-dev
  # The trajectory-error script (scripts/ate.py) and its tests; matplotlib draws
  # its --plot picture.
  python3 python3-numpy python3-matplotlib
  # tools/replay reads the sequences' sensor.yaml files with yaml-cpp (host tool only).
  libyaml-cpp-dev
  # The fuzz build: clang, its sanitizer runtimes with libFuzzer (libclang-rt-14-dev)
  # and llvm-symbolizer (llvm) for readable crash reports.
  clang libclang-rt-14-dev llvm
)

for arg in "$@"; do
  case "$arg" in
    --peers) PACKAGES+=(libopencv-dev libceres-dev) ;;
    *) echo "usage: $0 [--peers]" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
