#!/usr/bin/env bash
# Sets up the machine and builds every library, program and benchmark (optimised).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DVK_BUILD_TESTS=OFF
cmake --build build -j"$(nproc)"
