// Detection time of the corner detectors on a 640 x 480 scene: textured squares
// of varying brightness on a noisy background.
#include "AR/CV/FASTHarris.h"
#include "AR/CV/Image/ImagePyramid.h"
#include "AR/CV/RobustFASTHarris.h"

#include <benchmark/benchmark.h>

namespace {

using AR::CV::FASTHarris;
using AR::CV::RobustFASTHarris;

typedef AR::CV::ImagePyramid<unsigned char, 8> Pyramid;

unsigned char texture(int x, int y) {
    uint32_t v = uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u;
    v ^= v >> 13;
    v *= 0x5bd1e995u;
    v ^= v >> 15;
    return (unsigned char)(v & 0x0F);
}

void makeScene(Pyramid& pyramid, AR::CV::Image8& image) {
    const int w = 640, h = 480;
    image.allocPixels(AR::CV::PixelPos(w, h), AR::Common::MEMORY_ALIGNMENT_16);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) image.at(x, y) = (unsigned char)(60 + texture(x, y) + (x + y) / 16);
    // Squares of several sizes and grey levels, some overlapping.
    for (int i = 0; i < 160; ++i) {
        const int side = 8 + (i * 7) % 24;
        const int sx = (i * 97) % (w - side), sy = (i * 61 + (i / 7) * 13) % (h - side);
        const unsigned char grey = (unsigned char)(100 + (i * 37) % 140);
        for (int y = sy; y < sy + side; ++y)
            for (int x = sx; x < sx + side; ++x) image.at(x, y) = (unsigned char)(grey - texture(x, y));
    }
    pyramid.setNumLevels(4);
    pyramid.setCopyInput(true);
    pyramid.setImage(image, false, AR::Common::MEMORY_ALIGNMENT_16);
}

FASTHarris::CONFIG slamConfig(int levels) {
    FASTHarris::CONFIG c = RobustFASTHarris::getDefaultConfig().cornerConfig;
    c.numLevels = levels;
    c.fastThreshold[0] = 17;
    c.fastThreshold[1] = 60;
    c.fastThreshold[2] = 80;
    c.harrisThreshold = 2000;
    c.maxPointsPerCell = -1;
    c.maxPoints = 400;
    c.Dynamic.lowSigma = 5;
    c.Dynamic.lowBarrier = 15;
    c.Dynamic.medSigma = 15;
    c.Dynamic.medBarrier = 25;
    c.Dynamic.highSigma = 40;
    c.Dynamic.highBarrier = 35;
    c.Dynamic.boostSparseCells = false;
    return c;
}

void BM_FASTHarrisDetect(benchmark::State& state) {
    Pyramid pyramid;
    AR::CV::Image8 image;
    makeScene(pyramid, image);
    FASTHarris::CONFIG config = slamConfig(int(state.range(0)));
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

void BM_RobustFASTHarrisUpdate(benchmark::State& state) {
    Pyramid pyramid;
    AR::CV::Image8 image;
    makeScene(pyramid, image);
    RobustFASTHarris::DetectorConfig config = RobustFASTHarris::getDefaultConfig();
    config.minFramesBetweenUpdates = 0;
    RobustFASTHarris detector(config.cornerConfig);
    RobustFASTHarris::Vec2FVector tracked;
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
