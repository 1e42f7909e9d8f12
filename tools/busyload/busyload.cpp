// busyload: a competing load for the benchmarks. THREADS threads each keep one
// processor busy with integer work for SECONDS seconds, then the program ends by
// itself; the script that started it may end it earlier. Prints nothing.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

// Beyond this a mistyped command line would hold the machine for too long.
constexpr long kMaxSeconds = 600;
constexpr long kMaxThreads = 256;

std::atomic<uint64_t> g_sink{0};

void spin(std::chrono::steady_clock::time_point end) {
    uint64_t x = 88172645463325252ull;
    while (std::chrono::steady_clock::now() < end) {
        // A few thousand xorshift steps between clock reads.
        for (int i = 0; i < 4096; ++i) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
        }
    }
    g_sink.fetch_add(x, std::memory_order_relaxed);
}

bool parse(const char* text, long low, long high, long& out) {
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || v < low || v > high) return false;
    out = v;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    long threads = 0, seconds = 0;
    if (argc != 3 || !parse(argv[1], 1, kMaxThreads, threads) || !parse(argv[2], 1, kMaxSeconds, seconds)) {
        std::fprintf(stderr, "usage: busyload THREADS SECONDS (1..%ld threads, 1..%ld s)\n", kMaxThreads, kMaxSeconds);
        return 2;
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::vector<std::thread> pool;
    for (long t = 0; t < threads; ++t) pool.emplace_back(spin, end);
    for (std::thread& t : pool) t.join();
    return 0;
}
