// ICP features of a depth keyframe at 320 x 240 and 640 x 480: the whole
// extraction (NORMAL with the 7x7 filter, the defaults; GRID with its sparse
// filter) on a rendered box room, with the peak heap of a call, and the
// bilateral filters alone on a tilted plane with a step.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>

#include "AR/Common/Logger.h"
#include "AllocationCount.h"
#include "DepthScene.h"
#include "SLAM/config/ConfigDefault.h"
#include "SLAM/icp/ICPFeatureExtractor.h"
#include "SLAM/icp/ICPFeatureExtractorHelper.h"
#include "SLAM/map/SourceKeyframe.h"

namespace {

using SLAM::ICPFeatureExtractorHelper::DepthImage;

// A plane tilted about y from 1.2 m, a box 0.3 m nearer on its right half and
// a hole every 37 pixels: edges and gaps the filter must respect.
void sceneDepth(DepthImage& depth, int w, int h) {
    depth.allocPixels(AR::CV::PixelPos(w, h), AR::Common::MEMORY_ALIGNMENT_16);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            float z = 1.2f + 0.4f * float(x) / float(w);
            if (x > w / 2 && y > h / 4 && y < 3 * h / 4) z -= 0.3f;
            if ((x + y * w) % 37 == 0) z = 0.0f;
            depth.at(x, y) = z;
        }
    }
}

// The depth map of sceneDepth for a benchmark of width range(0) and its filtered image.
struct FilterImages {
    explicit FilterImages(const benchmark::State& state) {
        AR::Common::Logger::getInstance().setLevel(AR::Common::Logger::LEVEL_ERROR);
        const int w = int(state.range(0));
        sceneDepth(source, w, w * 3 / 4);
        destination.allocPixels(source.size(), AR::Common::MEMORY_ALIGNMENT_16);
    }
    DepthImage source;
    DepthImage destination;
};

void BM_Bilateral7x7(benchmark::State& state) {
    FilterImages images(state);
    for (auto _ : state) {
        SLAM::ICPFeatureExtractorHelper::Filter::bilateral7x7(images.source, images.destination, 0.03f, false);
        benchmark::DoNotOptimize(images.destination.pixels());
    }
}
BENCHMARK(BM_Bilateral7x7)->Arg(320)->Arg(640)->Unit(benchmark::kMillisecond);

void BM_Bilateral5x5(benchmark::State& state) {
    FilterImages images(state);
    for (auto _ : state) {
        SLAM::ICPFeatureExtractorHelper::Filter::bilateral5x5(images.source, images.destination, 0.3f,
                                                              int(state.range(1)));
        benchmark::DoNotOptimize(images.destination.pixels());
    }
}
BENCHMARK(BM_Bilateral5x5)
    ->Args({320, 1})
    ->Args({320, 16})
    ->Args({640, 1})
    ->Args({640, 16})
    ->Unit(benchmark::kMillisecond);

// The extraction for one new keyframe after another of the same size; the
// features of the last one are dropped outside the timed region.
void BM_Extract(benchmark::State& state) {
    AR::Common::Logger::getInstance().setLevel(AR::Common::Logger::LEVEL_ERROR);
    const int w = int(state.range(0)), h = w * 3 / 4;
    const bool grid = state.range(1) != 0;
    SLAM::Config_Vesko config;
    SLAM::ConfigDefault().set(config);
    if (grid) {
        config.Mapper.ICPFeatureExtractor.useNormalReference = false;
        // The sparse 5x5 filter that GRID's grid steers.
        config.Mapper.ICPFeatureExtractor.bilateralFilterWidth = 2;
    }
    const SLAM::Camera camera = CVTest::pinholeCamera(w, h, 0.8f * float(w), 0.5f * float(w), 0.5f * float(h));
    const CVTest::DepthScene room =
        CVTest::DepthScene::boxRoom(CVTest::Vec3d(-1.5, -1.2, -0.5), CVTest::Vec3d(1.5, 1.2, 2.5));
    const CVTest::Pose3d view = CVTest::poseFromAxisAngle(CVTest::Vec3d(0.3, 1.0, 0.1) * (1.0 / std::sqrt(1.1)), 0.35,
                                                          CVTest::Vec3d(0.1, -0.05, 0.2));
    const AR::Common::SmartPtr<AR::Common::Image> depth = room.renderUShort(camera, view);
    SLAM::ImagePyramid pyramid;
    AR::Common::ImageConstPtrVector none;
    const SLAM::SourceKeyframe::Ptr keyframe =
        SLAM::SourceKeyframe::create(pyramid, none, camera, 0, SLAM::Pose(), SLAM::IMUPreintegrator::Ptr(),
                                     SLAM::KeyframeId(SLAM::KeyframeId::UniqueId(1)));
    keyframe->setDepthImage(depth.get());
    SLAM::ICPFeatureExtractor extractor(config);
    // The first call sizes the work images.
    extractor.extract(keyframe.get(), camera);
    size_t points = keyframe->getICPFeatures()->pointsNormals.size();
    keyframe->setICPFeatures(SLAM::ICPFeatures::Ptr());
    int64_t peak = 0;
    const uint64_t allocations = bench::startCounting(state);
    for (auto _ : state) {
        const bench::HeapUse heap;
        extractor.extract(keyframe.get(), camera);
        state.PauseTiming();
        peak = std::max(peak, heap.peak());
        points = keyframe->getICPFeatures()->pointsNormals.size();
        keyframe->setICPFeatures(SLAM::ICPFeatures::Ptr());
        state.ResumeTiming();
    }
    bench::reportAllocations(state, allocations);
    state.counters["points"] = double(points);
    state.counters["peakKiB"] = double(peak) / 1024.0;
}
BENCHMARK(BM_Extract)
    ->ArgNames({"width", "grid"})
    ->Args({320, 0})
    ->Args({640, 0})
    ->Args({320, 1})
    ->Args({640, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
