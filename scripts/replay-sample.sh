#!/usr/bin/env bash
# The main job: sets up the machine, builds everything (optimised, as
# scripts/build.sh does), replays the sample sequence data/sample through the
# tracking library with tools/replay (the shipped stereo configuration it picks
# for a recording without IMU biases) and prints the timings of the library's
# calls and the trajectory error against the ground truth, and draws the
# trajectory and its errors; then the same with the slice-map tracker and its
# trajectory error. The replay's files (the trajectory, the library's log, the
# picture) land in build/replay-sample.
#
# usage: replay-sample.sh [--build-dir DIR] [--check]
#   --build-dir DIR  build into DIR instead of build (the files land in DIR too)
#   --check          fail unless each tracker's trajectory error is within the
#                    sample's bound (5 cm ATE RMSE, 1 degree rotation RMSE)
set -euo pipefail
cd "$(dirname "$0")/.."
build=build
check=0
while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir) build="${2:?--build-dir needs a folder}"; shift 2 ;;
    --check) check=1; shift ;;
    *) echo "usage: $0 [--build-dir DIR] [--check]" >&2; exit 2 ;;
  esac
done
bash scripts/build.sh "$build"
replay="$(cd "$build" && pwd)/bin/replay"
# Debian's Python 3, which python3-numpy serves.
python=/usr/bin/python3
[ -x "$python" ] || python=python3

# The error lines of ate.py's output in $1 against the sample's bound.
within_bound() {
  awk '/^ATE RMSE:/ {ate = $3} /^rotation RMSE:/ {rot = $3}
       END {
         if (ate == "" || rot == "") { print "no trajectory error printed"; exit 1 }
         if (ate + 0 > 0.05 || rot + 0 > 1.0) { print "outside the bound: ATE " ate " m, rotation " rot " deg"; exit 1 }
       }' "$1"
}

out="$build/replay-sample"
rm -rf "$out"
"$replay" data/sample "$out"
"$python" scripts/ate.py data/sample "$out/trajectory.tum" --plot "$out/trajectory.png" | tee "$out/ate.txt"
# The slice-map tracker with its mapper, loop closer and relocator on the same
# recording, its files in <build>/replay-sample-slicemap; it runs in that folder,
# where the mapper writes its dumps.
root="$PWD"
slicemap="$build/replay-sample-slicemap"
rm -rf "$slicemap"
mkdir -p "$slicemap"
(cd "$slicemap" && "$replay" --tracker slice-map "$root/data/sample" out)
echo "slice-map tracker:"
"$python" scripts/ate.py data/sample "$slicemap/out/trajectory.tum" | tee "$slicemap/ate.txt"

if [ "$check" = 1 ]; then
  within_bound "$out/ate.txt" || { echo "main job: the default tracker's trajectory error is off" >&2; exit 1; }
  within_bound "$slicemap/ate.txt" || { echo "main job: the slice-map tracker's trajectory error is off" >&2; exit 1; }
  echo "main job: both trackers within 5 cm and 1 degree on the sample"
fi
