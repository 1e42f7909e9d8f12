#!/usr/bin/env bash
# The main job: sets up the machine, builds everything (optimised, as
# scripts/build.sh does), replays the sample sequence data/sample through the
# tracking library with tools/replay (the shipped stereo configuration it picks
# for a recording without IMU biases) and prints the timings of the library's
# calls and the trajectory error against the ground truth, and draws the
# trajectory and its errors; then the same with the slice-map tracker and its
# trajectory error. The replay's files (the trajectory, the library's log, the
# picture) land in build/replay-sample.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
out=build/replay-sample
rm -rf "$out"
build/bin/replay data/sample "$out"
# Debian's Python 3, which python3-numpy serves.
python=/usr/bin/python3
[ -x "$python" ] || python=python3
"$python" scripts/ate.py data/sample "$out/trajectory.tum" --plot "$out/trajectory.png"
# The slice-map tracker with its mapper, loop closer and relocator on the same
# recording, its files in build/replay-sample-slicemap.
slicemap=build/replay-sample-slicemap
rm -rf "$slicemap"
mkdir -p "$slicemap"
(cd "$slicemap" && ../bin/replay --tracker slice-map ../../data/sample out)
echo "slice-map tracker:"
"$python" scripts/ate.py data/sample "$slicemap/out/trajectory.tum"
