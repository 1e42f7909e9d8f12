// Halving of the pyramid levels of a 752 x 480 camera (752, 376, 188 wide: 188
// is no multiple of 8) and of a 640 x 480 one, against the plain per-pixel
// halving the library's vector path must match.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>

#include "AR/CV/Image/ImageOps.h"

namespace {

void fillRandom(AR::CV::Image8& image, int width, int height) {
    image.allocPixels(AR::CV::PixelPos(width, height), AR::Common::MEMORY_ALIGNMENT_16);
    std::mt19937 rng(5);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) image.at(x, y) = uint8_t(rng() & 0xFF);
}

void BM_DownScaleToHalf(benchmark::State& state) {
    const int width = int(state.range(0)), height = int(state.range(1));
    AR::CV::Image8 src, dst;
    fillRandom(src, width, height);
    for (auto _ : state) {
        AR::CV::ImageOps::downScaleToHalf(src, dst);
        benchmark::DoNotOptimize(dst.pixels());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * width * height);
}
BENCHMARK(BM_DownScaleToHalf)->Args({752, 480})->Args({376, 240})->Args({188, 120})->Args({640, 480});

// The plain halving: what a width that is not a multiple of 8 took whole before.
void BM_PlainHalving(benchmark::State& state) {
    const int width = int(state.range(0)), height = int(state.range(1));
    AR::CV::Image8 src, dst;
    fillRandom(src, width, height);
    dst.allocPixels(AR::CV::PixelPos(width / 2, height / 2), AR::Common::MEMORY_ALIGNMENT_16);
    const int sp = src.bufferSize().getItem(0), dp = dst.bufferSize().getItem(0);
    for (auto _ : state) {
        for (int y = 0; y < height / 2; ++y) {
            const uint8_t* top = src.pixels() + ptrdiff_t(2 * y) * sp;
            const uint8_t* bottom = top + sp;
            uint8_t* out = dst.pixels() + ptrdiff_t(y) * dp;
            for (int x = 0; x < width / 2; ++x)
                out[x] = uint8_t((top[2 * x] + top[2 * x + 1] + bottom[2 * x] + bottom[2 * x + 1]) >> 2);
        }
        benchmark::DoNotOptimize(dst.pixels());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * width * height);
}
BENCHMARK(BM_PlainHalving)->Args({188, 120})->Args({752, 480});

}  // namespace

BENCHMARK_MAIN();
