#!/usr/bin/env bash
# usage: VkTsanStress.sh PROGRAM FILTER REPEAT
# Runs the test cases of PROGRAM that match FILTER REPEAT times, shuffled, on two
# cores that four busy loops share with it, so that its threads are descheduled
# at arbitrary points: a race that needs one thread to stop mid-way shows up here
# where an idle host rarely shows it.
set -euo pipefail
program="$1" filter="$2" repeat="$3"
cores=0,1
loops=()
stop_loops() { [ ${#loops[@]} -eq 0 ] || kill "${loops[@]}" 2>/dev/null || true; }
trap stop_loops EXIT
for _ in 1 2 3 4; do
  taskset -c "$cores" bash -c 'while :; do :; done' &
  loops+=($!)
done
taskset -c "$cores" "$program" --gtest_filter="$filter" --gtest_repeat="$repeat" --gtest_shuffle
