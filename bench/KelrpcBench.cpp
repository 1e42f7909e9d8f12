// One remote call through the transport's host client: the tests' echo module
// loaded by name, method 1 copying a 32-byte input (a gyroscope and an
// accelerometer sample) into the output, as the IMU path calls the tracking
// library. On 1 thread the client's own cost per call; on 2 and 4 threads the
// calls meet in the client at once (the IMU and frame threads of one process),
// so whatever the client shares between calls is contended. Each thread makes
// the same fixed number of calls, so that a whole run does a fixed amount of
// work and two builds of the client can be compared run against run.
#include "kelrpc.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

const int64_t kCallsPerThread = 2000000;

kelrpc_module* echoModule() {
    static kelrpc_module* const module = [] {
        kelrpc_host_set_library_dir(KELRPC_BENCH_LIBRARY_DIR);
        return kelrpc_open("kelrpc_echo");
    }();
    return module;
}

void BM_RemoteCall(benchmark::State& state) {
    kelrpc_module* module = echoModule();
    if (module == nullptr) {
        state.SkipWithError("libkelrpc_echo_skel.so not found");
        return;
    }
    uint8_t in[32], out[32];
    std::memset(in, int(state.thread_index()) + 1, sizeof(in));
    kelrpc_buf bufs[2] = {{in, sizeof(in)}, {out, sizeof(out)}};
    const uint32_t scalars = KELRPC_SCALARS(1, 1, 1);
    int failures = 0;
    for (auto _ : state) {
        failures += kelrpc_invoke(module, scalars, bufs) != KELRPC_SUCCESS;
        benchmark::DoNotOptimize(out);
    }
    if (failures != 0 || std::memcmp(in, out, sizeof(in)) != 0) state.SkipWithError("the echo did not come back");
}
BENCHMARK(BM_RemoteCall)->Iterations(kCallsPerThread)->Threads(1)->Threads(2)->Threads(4)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
