#!/usr/bin/env bash
# Regenerates the sample sequence data/sample (EuRoC ASL layout) with the
# sequence maker: seed 1, 640 x 480 stereo at 20 Hz, 200 Hz IMU with white noise
# and biases that walk (EuRoC's figures), 1 s at rest and then 3 s of motion,
# ground truth (with the biases) at the IMU rate; EuRoC's sensor.yaml keys only,
# as a recording brings them. The same seed gives the same files.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DVK_BUILD_TESTS=OFF
cmake --build build --target seqgen -j"$(nproc)"
rm -rf data/sample/mav0
build/bin/seqgen data/sample --seed 1 --rest-seconds 1 --motion-seconds 3
