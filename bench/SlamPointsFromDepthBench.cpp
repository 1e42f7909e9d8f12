// Points from depth: a keyframe's 1000 keypoints on a tilted rendered plane,
// depth at half and at full grey resolution, with the allocations per call.
#include <benchmark/benchmark.h>

#include "AllocationCount.h"

#include "SLAM/config/ConfigDefault.h"
#include "SLAM/config/Config_Vesko.h"
#include "SLAM/common/ImagePyramid.h"
#include "SLAM/Mapper/KeyframeInsertion/PointsFromDepth.h"
#include "SLAM/map/SourceKeyframe.h"

#include "AR/CV/Image/Image.h"
#include "AR/Common/Image.h"
#include "AR/Common/Logger.h"
#include "AR/Common/PixelFormat.h"

#include <cmath>
#include <cstring>

namespace {

// Times PointsFromDepth::process on one synthetic keyframe: a flat grey image supplies the
// pyramid, and a float depth image computed from the plane's equation is attached to the keyframe.
// The benchmark argument is the depth size in percent of 640 x 480, and the depth intrinsics
// shrink with it while the keypoints and camera stay at full size. One maker and one keyframe
// serve each run, so the loop repeats the same call on unchanged input, and the candidate count
// comes from the last call.
void BM_PointsFromDepth(benchmark::State& state) {
    AR::Common::Logger::getInstance().setLevel(AR::Common::Logger::LEVEL_ERROR);
    const float factor = static_cast<float>(state.range(0)) / 100.0f;
    SLAM::Config_Vesko config;
    SLAM::ConfigDefault().set(config);
    SLAM::Camera camera;
    camera.set(SLAM::Camera::Vec2(640.0f, 480.0f), SLAM::Camera::Vec2(500.0f, 500.0f),
               SLAM::Camera::Vec2(320.0f, 240.0f), SLAM::Camera::Vec8(0, 0, 0, 0, 0, 0, 0, 0), false);

    AR::CV::Image8 image;
    image.allocPixels(AR::CV::PixelPos(640, 480), AR::Common::MEMORY_ALIGNMENT_16);
    for (int y = 0; y < 480; ++y) std::memset(image.pixels(0, y), 90, 640);
    SLAM::ImagePyramid pyramid;
    pyramid.setNumLevels(1);
    pyramid.setCopyInput(true);
    pyramid.setImage(image, false, AR::Common::MEMORY_ALIGNMENT_16);
    AR::Common::ImageConstPtrVector none;
    SLAM::SourceKeyframe::Ptr keyframe = SLAM::SourceKeyframe::create(
        pyramid, none, camera, 0, SLAM::Pose(), SLAM::IMUPreintegrator::Ptr(), SLAM::KeyframeId());
    keyframe->cloneCameraImage(pyramid);

    // The plane 0.34*x + 0.94*z = 1.2 seen through the camera scaled to the depth size.
    const int w = static_cast<int>(640 * factor), h = static_cast<int>(480 * factor);
    // With argument 50, f is 250 and cx is 160 for a depth image of 320 x 240, so a given ray
    // meets the same depth at both sizes.
    const float f = 500.0f * factor, cx = 320.0f * factor;
    AR::Common::SmartPtr<AR::Common::Image> depth(AR::Common::Image::create(
        AR::Math::Vec2I(w, h), AR::Common::PIXEL_FORMAT_DEPTH_FLOAT, AR::Common::MEMORY_ALIGNMENT_16));
    for (int y = 0; y < h; ++y) {
        float* row = reinterpret_cast<float*>(depth->getPixels() + y * depth->getStride());
        for (int x = 0; x < w; ++x) {
            const float u = (static_cast<float>(x) - cx) / f;
            // Putting x = u * z into the plane equation gives z = 1.2 / (0.34 * u + 0.94). The
            // centre column (u = 0) gets about 1.28 and the left edge (u = -0.64) about 1.66, so
            // the divisor stays positive across the image.
            row[x] = 1.2f / (0.34f * u + 0.94f);
        }
    }
    keyframe->setDepthImage(depth.get());

    SLAM::Mapper::PointsFromDepth::PointVector points;
    for (int j = 0; j < 25; ++j) {
        // The grid spans x from 20 to 605 and y from 20 to 452, inside the 640 x 480 image.
        for (int i = 0; i < 40; ++i) points.push_back(AR::Math::Vec2F(20.0f + 15.0f * i, 20.0f + 18.0f * j));
    }
    SLAM::Mapper::PointsFromDepth maker(config);
    maker.setCamera(camera);
    // This call runs before counting starts, which keeps first-call allocations out of the
    // reported figure.
    maker.process(points, *keyframe);
    const uint64_t before = bench::startCounting(state);
    for (auto _ : state) {
        maker.process(points, *keyframe);
        benchmark::DoNotOptimize(maker.getCandidates().size());
    }
    bench::reportAllocations(state, before);
    state.counters["candidates"] = static_cast<double>(maker.getCandidates().size());
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(points.size()));
    // The depth image is declared after the keyframe and so is released first on return; detaching
    // it here comes before that.
    keyframe->setDepthImage(nullptr);
}
BENCHMARK(BM_PointsFromDepth)->Arg(50)->Arg(100)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
