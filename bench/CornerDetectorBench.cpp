// Detection time of the corner detectors on the 640 x 480 scene of CornerScene.h.
#include "AR/CV/FASTHarris.h"
#include "AR/CV/Image/ImagePyramid.h"
#include "AR/CV/RobustFASTHarris.h"

#include "CornerScene.h"

#include <benchmark/benchmark.h>

namespace {

using AR::CV::FASTHarris;
using AR::CV::RobustFASTHarris;

typedef AR::CV::ImagePyramid<unsigned char, 8> Pyramid;

void makeScene(Pyramid& pyramid, AR::CV::Image8& image) {
    image.allocPixels(AR::CV::PixelPos(bench::kSceneWidth, bench::kSceneHeight), AR::Common::MEMORY_ALIGNMENT_16);
    bench::fillCornerScene(image.pixels(), image.bufferSize().getItem(0));
    pyramid.setNumLevels(4);
    pyramid.setCopyInput(true);
    pyramid.setImage(image, false, AR::Common::MEMORY_ALIGNMENT_16);
}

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
