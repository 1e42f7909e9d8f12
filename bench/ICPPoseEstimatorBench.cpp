// The ICP pose estimator of one keyframe pair: a box room seen by two depth
// keyframes, the second's pose 7.8 mm and 0.24 degrees off, 16-bit depth with
// padded rows, 1k to 10k reference points, on the reference path and on the
// vision library's path.
#include <benchmark/benchmark.h>

#include "AllocationCount.h"

#include "DepthScene.h"

#include "SLAM/config/ConfigDefault.h"
#include "SLAM/SFMD_Helpers/ICPPoseEstimator.h"

#include "AR/Common/Logger.h"

namespace {

using CVTest::Pose3d;
using CVTest::Vec3d;

// Everything one run needs, built before timing starts. Both depth images are rendered from the
// same room, so the motion between them is known exactly and the start pose is off by a chosen
// amount.
struct Pair {
    // The intrinsics scale with the width, so each size sees the same field of view: width 320
    // gives 240 rows, focal length 280 and centre (160, 120).
    Pair(int width, size_t points)
        : camera(CVTest::pinholeCamera(width, width * 3 / 4, 0.875f * float(width), 0.5f * float(width),
                                       0.375f * float(width))) {
        AR::Common::Logger::getInstance().setLevel(AR::Common::Logger::LEVEL_ERROR);
        SLAM::ConfigDefault().set(config);
        const CVTest::DepthScene room =
            CVTest::DepthScene::boxRoom(Vec3d(-2.0, -1.2, -1.5), Vec3d(2.5, 1.4, 3.0));
        poseA = CVTest::poseFromAxisAngle(Vec3d(0.2, 1.0, 0.1), 0.4, Vec3d(0.1, -0.05, 0.3));
        poseB = CVTest::poseFromAxisAngle(Vec3d(0.1, 1.0, -0.2), 0.45, Vec3d(0.15, -0.02, 0.25));
        AR::CV::Image<float> depthA;
        room.render(camera, poseA, depthA);
        SLAM::ICPFeatures::Ptr f(new SLAM::ICPFeatures());
        // The transform passed here is the identity; the first keyframe's pose reaches the
        // estimator separately, as referencePose.
        f->pointsNormals = AR::CV::setICPReferenceFromDepthMapNormalSelection<float>(depthA, AR::Math::SE3<float>(),
                                                                                      camera, points, 1);
        features = f;
        depthB = room.renderUShort(camera, poseB, 8);
        // The offset is multiplied on the left of the true pose. Its first three entries are the
        // translation, sqrt(6² + 4² + 3²) = 7.8 mm, the last three the rotation, sqrt(3² + 2² +
        // 2²) = 4.1 mrad, or 0.24 degrees.
        start = SLAM::Pose(Pose3d::exp(AR::Math::Vector<double, 6>(0.006, -0.004, 0.003, 0.003, -0.002, 0.002)) * poseB);
    }
    SLAM::Camera camera;
    SLAM::Config_Vesko config;
    Pose3d poseA, poseB;
    SLAM::ICPFeatures::ConstPtr features;
    AR::Common::SmartPtr<AR::Common::Image> depthB;
    SLAM::Pose start;
};

void BM_ICPPoseEstimator(benchmark::State& state) {
    const int width = int(state.range(0));
    const Pair pair(width, size_t(state.range(1)));
    SLAM::SFMD_Helpers::ICPPoseEstimator estimator(pair.config);
    estimator.useVisilib = state.range(2) != 0;
    // The reference pose goes in inverted, while pair.start is built from poseB as it stands.
    const SLAM::Pose referencePose(pair.poseA.inverse());
    bool accepted = false;
    // Counting begins after the scene and estimator exist, so their allocations are left out;
    // those of the first call are included, as no warm-up precedes it.
    const uint64_t before = bench::startCounting(state);
    for (auto _ : state) {
        accepted = estimator.estimateTransformation(pair.camera, pair.features, referencePose, SLAM::KeyframeId(),
                                                    *pair.depthB, pair.start);
        benchmark::DoNotOptimize(accepted);
    }
    bench::reportAllocations(state, before);
    state.counters["points"] = double(pair.features->pointsNormals.size());
    // Read after the loop, so this is the count left by the last call.
    state.counters["iterations"] = double(estimator.refiner.iterations);
    state.counters["accepted"] = accepted ? 1.0 : 0.0;
    state.SetLabel(estimator.useVisilib ? "library" : "reference");
}
BENCHMARK(BM_ICPPoseEstimator)
    ->ArgsProduct({{320, 640}, {1000, 2000, 5000, 10000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
