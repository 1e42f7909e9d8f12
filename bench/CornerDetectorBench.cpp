// Detection time of the corner detectors on the 640 x 480 scene of CornerScene.h.
#include "AR/CV/FASTHarris.h"
#include "AR/CV/Image/ImagePyramid.h"
#include "AR/CV/RobustFASTHarris.h"

#include "CornerScene.h"

#include <benchmark/benchmark.h>
#include <visilib_harris.h>

namespace {

using AR::CV::FASTHarris;
using AR::CV::RobustFASTHarris;

typedef AR::CV::ImagePyramid<unsigned char, 8> Pyramid;

// The caller owns both objects. The level count and the copy flag are set before setImage, which
// hands the pixels over.
void makeScene(Pyramid& pyramid, AR::CV::Image8& image) {
    image.allocPixels(AR::CV::PixelPos(bench::kSceneWidth, bench::kSceneHeight), AR::Common::MEMORY_ALIGNMENT_16);
    // The aligned buffer can be wider than the 640 visible pixels, so the fill steps by the
    // buffer's row pitch, not by the width.
    bench::fillCornerScene(image.pixels(), image.bufferSize().getItem(0));
    pyramid.setNumLevels(4);
    pyramid.setCopyInput(true);
    pyramid.setImage(image, false, AR::Common::MEMORY_ALIGNMENT_16);
}

// The argument is the number of levels the detector is configured for, 1 to 3; the pyramid has 4
// in each case. Scene and detector are built before the loop, so their cost stays out of the time.
void BM_FASTHarrisDetect(benchmark::State& state) {
    Pyramid pyramid;
    AR::CV::Image8 image;
    makeScene(pyramid, image);
    FASTHarris::CONFIG config = bench::slamCornerConfig(int(state.range(0)));
    FASTHarris detector(config);
    FASTHarris::STATS stats;
    size_t found = 0;
    for (auto _ : state) {
        detector.detect(pyramid, stats, true);
        found = detector.getKeypoints().size();
    }
    state.counters["corners"] = double(found);
}
BENCHMARK(BM_FASTHarrisDetect)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The corner verification's kernel alone: one call per candidate on a 4-pixel grid
// over the scene; the time is per call.
void BM_LocalHarrisMax(benchmark::State& state) {
    Pyramid pyramid;
    AR::CV::Image8 image;
    makeScene(pyramid, image);
    const int w = image.size().getItem(0), h = image.size().getItem(1), stride = image.bufferSize().getItem(0);
    int64_t calls = 0;
    int64_t found = 0;
    for (auto _ : state) {
        // The bounds keep 5 pixels free before each candidate and at least 5 after it. x runs from
        // 5 to 633 and y from 5 to 473, so one pass makes 158 * 118 = 18644 calls.
        for (int y = 5; y + 6 <= h; y += 4) {
            for (int x = 5; x + 6 <= w; x += 4) {
                int maxX = 0, maxY = 0;
                int32_t score = 0;
                found += vslLocalHarrisMaxu8(image.pixels(), w, h, stride, x, y, &maxX, &maxY, &score);
                benchmark::DoNotOptimize(score);
                ++calls;
            }
        }
    }
    state.SetItemsProcessed(calls);
    // The rate is calls per second; inverted it is the time of one call, held in seconds.
    state.counters["ns_per_call"] =
        benchmark::Counter(double(calls), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["found"] = double(found) / double(calls > 0 ? calls : 1);
}
BENCHMARK(BM_LocalHarrisMax)->Unit(benchmark::kMillisecond);

void BM_RobustFASTHarrisUpdate(benchmark::State& state) {
    Pyramid pyramid;
    AR::CV::Image8 image;
    makeScene(pyramid, image);
    RobustFASTHarris::DetectorConfig config = RobustFASTHarris::getDefaultConfig();
    // The loop calls update back to back on one unchanged pyramid, so the default spacing between
    // updates is replaced by zero.
    config.minFramesBetweenUpdates = 0;
    RobustFASTHarris detector(config.cornerConfig);
    RobustFASTHarris::Vec2FVector tracked;
    // The remainders keep x in 20 to 619 and y in 20 to 459, inside the scene. Point 12 lands at
    // (56, 368). With argument 0 the list stays empty.
    for (int i = 0; i < int(state.range(0)); ++i)
        tracked.push_back(AR::Math::Vec2F(float(20 + (i * 53) % 600), float(20 + (i * 29) % 440)));
    size_t found = 0;
    for (auto _ : state) {
        detector.update(pyramid, tracked, 150, config);
        found = detector.getKeypoints().size();
    }
    state.counters["corners"] = double(found);
}
BENCHMARK(BM_RobustFASTHarrisUpdate)->Arg(0)->Arg(100)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
