#!/usr/bin/env bash
# Sets up the machine and runs every check, each in a build dir of its own:
# 0. build-main: the main job as the README gives it (scripts/replay-sample.sh:
#    scripts/build.sh's optimised build without tests, with the benchmarks, then
#    the sample replayed by both trackers), failing unless both trajectory errors
#    are within the sample's bound;
# 1. build-test: everything but the benchmarks built with AddressSanitizer and
#    UndefinedBehaviorSanitizer, the whole test suite; a sanitizer report fails the
#    test (the options are set on each test, see cmake/VkTest.cmake);
# 2. build-tsan: the threaded tests (CTest label "threaded") built with
#    ThreadSanitizer, each case repeated in its process (VK_TSAN_REPEAT), and the
#    stress entries of vk_add_tsan_stress;
# 3. build-fuzz: every fuzz target (clang, libFuzzer) for 30 seconds, all at once, each
#    within the memory limit fuzz/CMakeLists.txt states for it (vk_fuzz_rss_limits) and
#    with no single allocation above 512 MB; an input that fails one is kept in
#    build-fuzz/fuzz/artifacts/<target>/ (fuzz/README.md).
# A build or a test run leaves cores idle in its serial stretches (links, the
# longest cases, the replays' cores waiting on their frames), so the later
# builds run beside it at a lower priority (their output in <build dir>/side.log),
# and at the normal one once the run waits for them: build-tsan from the start,
# build-fuzz beside the AddressSanitizer run.
# Every stage runs; the script fails at the end if any failed.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs="$(nproc)"
failed=()

# Line tables only (-g1) keep the sanitizers' reports at file and line while the
# objects stay a fraction of full debug info; lld links the many test programs
# much faster than the default linker.
# VK_WERROR: a product warning of gcc (build-test, build-tsan) or clang
# (build-fuzz) fails the run.
lld=-fuse-ld=lld
debug=(-DVK_WERROR=ON -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g1 -O1" -DCMAKE_C_FLAGS_DEBUG="-g1 -O1"
  -DCMAKE_EXE_LINKER_FLAGS="$lld" -DCMAKE_SHARED_LINKER_FLAGS="$lld" -DCMAKE_MODULE_LINKER_FLAGS="$lld")

build_tsan() {
  cmake -S . -B build-tsan "${debug[@]}" -DVK_TSAN=ON -DVK_BUILD_TESTS=ON -DVK_BUILD_BENCH=OFF &&
    cmake --build build-tsan --target vk_threaded_tests -j"$jobs"
}
build_fuzz() {
  cmake -S . -B build-fuzz "${debug[@]}" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DVK_FUZZ=ON -DVK_FUZZ_SECONDS=30 -DVK_BUILD_TESTS=OFF -DVK_BUILD_BENCH=OFF &&
    cmake --build build-fuzz --target vk_fuzzers -j"$jobs"
}
# Runs "$@" in the background at a lower priority, its output in $1/side.log;
# the caller waits for it with side_wait $1.
declare -A side_pids
side_start() {
  local name="$1"
  shift
  mkdir -p "$name"
  # nice cannot run a shell function: the subshell lowers its own priority.
  (renice -n 10 -p "$BASHPID" >/dev/null && "$@") >"$name/side.log" 2>&1 &
  side_pids[$name]=$!
}
# Once the run waits for the side build, other jobs on the host must not starve
# it: it goes back to the normal priority where the user may raise one (as root;
# otherwise it keeps the lower one).
renice_tree() {
  local child
  renice -n 0 -p "$1" >/dev/null 2>&1 || return 0
  for child in $(cat /proc/"$1"/task/*/children 2>/dev/null); do
    renice_tree "$child"
  done
}
side_wait() {
  local name="$1"
  renice_tree "${side_pids[$name]}"
  if wait "${side_pids[$name]}"; then
    echo "$name: built (output in $name/side.log)"
  else
    cat "$name/side.log"
    echo "$name: FAILED" >&2
    failed+=("$name")
    return 1
  fi
}

side_start build-tsan build_tsan

echo "== main job (build-main)"
bash scripts/replay-sample.sh --build-dir build-main --check || failed+=(main-job)

echo "== AddressSanitizer and UndefinedBehaviorSanitizer (build-test)"
# The benchmarks are built (optimised) by the main job above.
if cmake -S . -B build-test "${debug[@]}" -DVK_SANITIZE=ON -DVK_BUILD_TESTS=ON -DVK_BUILD_BENCH=OFF &&
  cmake --build build-test -j"$jobs"; then
  side_start build-fuzz build_fuzz
  ctest --test-dir build-test --output-on-failure -j"$jobs" 2>&1 | tee build-test/ctest.log || failed+=(build-test)
else
  side_start build-fuzz build_fuzz
  failed+=(build-test)
fi

echo "== ThreadSanitizer (build-tsan)"
if side_wait build-tsan; then
  ctest --test-dir build-tsan -L threaded --output-on-failure -j"$jobs" 2>&1 | tee build-tsan/ctest.log || failed+=(build-tsan)
fi

echo "== fuzz targets (build-fuzz)"
if side_wait build-fuzz; then
  # One slot a target, so that all run at once (each for its time, however many cores).
  fuzzers="$(ctest --test-dir build-fuzz -L fuzz -N | grep -c 'Test *#')"
  if ! ctest --test-dir build-fuzz -L fuzz --output-on-failure -j"$fuzzers"; then
    echo "A fuzz target failed: the input is kept in build-fuzz/fuzz/artifacts/<target>/" >&2
    failed+=(build-fuzz)
  fi
fi

if [ ${#failed[@]} -gt 0 ]; then
  # The later stages' output pushes a stage's failures far up the log: name
  # them again last, where a truncated log still shows them.
  for dir in build-test build-tsan build-fuzz; do
    list="$dir/Testing/Temporary/LastTestsFailed.log"
    if [[ " ${failed[*]} " == *" $dir "* ]] && [ -s "$list" ]; then
      echo "$dir: failed tests:" >&2
      sed 's/^/  /' "$list" >&2
      echo "$dir: their failures (all of it in $dir/ctest.log):" >&2
      grep -E '^\[  FAILED  \]|: Failure$|^Expected|^  Actual|^Which is|^Value of|^ +Which is|^[A-Z][A-Za-z]*Sanitizer|^SUMMARY:' \
        "$dir/ctest.log" 2>/dev/null | head -n 80 >&2 || true
    fi
  done
  echo "FAILED: ${failed[*]}" >&2
  exit 1
fi
echo "all checks passed"
