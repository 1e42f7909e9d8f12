// The stuck-stream check of a frame call: each camera's image compared with
// the one it gave last time and kept for the next frame, for a new stereo pair
// (the first rows differ: the whole pair is copied) and for a repeated one
// (every row compared, nothing copied), at 320 x 240 and 640 x 480.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>

#include "VIO/frontend/RepeatedImages.h"

namespace {

void fillRandom(AR::CV::Image8& image, int width, int height, unsigned seed) {
    image.allocPixels(AR::CV::PixelPos(width, height), AR::Common::MEMORY_ALIGNMENT_16);
    std::mt19937 rng(seed);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) image.at(x, y) = uint8_t(rng() & 0xFF);
}

void BM_RepeatedImagesCompare(benchmark::State& state) {
    const int width = int(state.range(0)), height = int(state.range(1));
    const bool repeated = state.range(2) != 0;
    AR::CV::Image8 images[2][2];
    for (int f = 0; f < 2; ++f)
        for (int c = 0; c < 2; ++c) fillRandom(images[f][c], width, height, unsigned(2 * f + c + 1));
    VIO::RepeatedImages check;
    int64_t frame = 0;
    for (auto _ : state) {
        const int f = repeated ? 0 : int(frame & 1);
        VIO::ImgPtrVector pair(2);
        pair.addImage(0, &images[f][0]);
        pair.addImage(1, &images[f][1]);
        benchmark::DoNotOptimize(check.compare(pair));
        ++frame;
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_RepeatedImagesCompare)
    ->Args({320, 240, 0})
    ->Args({320, 240, 1})
    ->Args({640, 480, 0})
    ->Args({640, 480, 1})
    ->ArgNames({"width", "height", "repeated"});

}  // namespace

BENCHMARK_MAIN();
