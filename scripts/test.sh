#!/usr/bin/env bash
# Sets up the machine and runs every check, each in a build dir of its own:
# 1. build-test: everything built with AddressSanitizer and UndefinedBehaviorSanitizer,
#    the whole test suite; a sanitizer report fails the test (the options are set on
#    each test, see cmake/VkTest.cmake);
# 2. build-tsan: the threaded tests (CTest label "threaded") built with ThreadSanitizer;
# 3. build-fuzz: every fuzz target (clang, libFuzzer) for 30 seconds, all at once, each
#    within the memory limit fuzz/CMakeLists.txt states for it (vk_fuzz_rss_limits) and
#    with no single allocation above 512 MB; an input that fails one is kept in
#    build-fuzz/fuzz/artifacts/<target>/ (fuzz/README.md).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs="$(nproc)"
# Line tables only (-g1) keep the sanitizers' reports at file and line while the
# objects stay a fraction of full debug info; lld links the many test programs
# much faster than the default linker.
lld=-fuse-ld=lld
debug=(-DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g1 -O1" -DCMAKE_C_FLAGS_DEBUG="-g1 -O1"
  -DCMAKE_EXE_LINKER_FLAGS="$lld" -DCMAKE_SHARED_LINKER_FLAGS="$lld" -DCMAKE_MODULE_LINKER_FLAGS="$lld")

cmake -S . -B build-test "${debug[@]}" -DVK_SANITIZE=ON -DVK_BUILD_TESTS=ON
cmake --build build-test -j"$jobs"
ctest --test-dir build-test --output-on-failure -j"$jobs"

cmake -S . -B build-tsan "${debug[@]}" -DVK_TSAN=ON -DVK_BUILD_TESTS=ON -DVK_BUILD_BENCH=OFF
cmake --build build-tsan --target vk_threaded_tests -j"$jobs"
ctest --test-dir build-tsan -L threaded --output-on-failure -j"$jobs"

cmake -S . -B build-fuzz "${debug[@]}" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DVK_FUZZ=ON -DVK_FUZZ_SECONDS=30 -DVK_BUILD_TESTS=OFF -DVK_BUILD_BENCH=OFF
cmake --build build-fuzz --target vk_fuzzers -j"$jobs"
if ! ctest --test-dir build-fuzz -L fuzz --output-on-failure -j"$jobs"; then
  echo "A fuzz target failed: the input is kept in build-fuzz/fuzz/artifacts/<target>/" >&2
  exit 1
fi
