#!/usr/bin/env bash
# Sets up the machine and builds every library, program and benchmark (optimised).
# usage: build.sh [BUILD_DIR]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
dir="${1:-build}"
bash scripts/install-deps.sh
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DVK_BUILD_TESTS=OFF
cmake --build "$dir" -j"$(nproc)"
