// New features of one 640 x 480 frame of the test scenes' textured plane:
// corner detection against 100 or 500 tracked points with the trackability test
// off and on, the whole detection and spawning step of a stereo frame, and the
// prediction of 400 out-of-state features on the calling thread against the
// four compute-worker jobs. Heap allocations after a warm-up call are counted
// per iteration.
#include "AR/Math/SO3.h"
#include "VIO/testscene/PlaneScene.h"
#include "VIO/testscene/StereoScene.h"
#include "VIO/featuremanagers/KeypointDetector.h"
#include "VIO/featuremanagers/OutStateFeatureManager.h"
#include "VIO/common/SensorFusionParameters.h"
#include "VIO/filter/StateManager.h"
#include "VIO/stereo/Stereo.h"

#include "AllocationCount.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>

namespace {

using VIO::SE3Pose;
using VIO::V2;
using VIO::V3;

const uint64_t kFirstStamp = 1000000000ull;
const uint64_t kSecondStamp = 1033000000ull;

struct Frames {
    Frames()
        : scene(2),
          second(VIOTest::poseAt(AR::Math::SO3<float>::exp(V3(0.0f, 0.02f, 0.05f)), V3(0.05f, 0.0f, 0.1f))),
          frame1(scene.render(SE3Pose(), kFirstStamp)),
          frame2(scene.render(second, kSecondStamp)) {}

    VIOTest::PlaneScene scene;
    SE3Pose second;
    std::unique_ptr<VIOTest::Frame> frame1, frame2;
};

Frames& frames() {
    static Frames f;
    return f;
}

// n points on a grid over the image, as tracked features would lie.
VIO::Vec2FVector gridPoints(int n) {
    VIO::Vec2FVector points;
    const int side = int(std::ceil(std::sqrt(double(n))));
    for (int k = 0; k < n; ++k) {
        points.push_back(V2(10.0f + 620.0f * float(k % side) / float(side - 1),
                            10.0f + 460.0f * float(k / side) / float(side - 1)));
    }
    return points;
}

// Arguments: tracked points, minimum trackability score.
void BM_DetectAgainst2DPoints(benchmark::State& state) {
    Frames& f = frames();
    VIO::SensorFusionParameters params;
    VIO::KeypointDetector keypoints;
    keypoints.init(&params);
    VIO::SensorFusionKeypointDetector& detector = keypoints.getSensorFusionDetector();
    const VIO::Vec2FVector points = gridPoints(int(state.range(0)));
    const int minTrackability = int(state.range(1));
    const VIO::ImgPyramid& pyramid = f.frame1->pyramids.getImgPyramid(0);
    AR::CV::FASTHarris::STATS stats;
    detector.detectAgainst2DPoints(pyramid, f.scene.rig[0], points, true, minTrackability, 4, stats);
    const uint64_t before = bench::startCounting(state);
    for (auto _ : state) {
        detector.detectAgainst2DPoints(pyramid, f.scene.rig[0], points, true, minTrackability, 4, stats);
    }
    bench::reportAllocations(state, before);
    state.counters["keypoints"] = double(detector.getKeypoints().size());
}

BENCHMARK(BM_DetectAgainst2DPoints)
    ->ArgNames({"old", "trackability"})
    ->ArgsProduct({{100, 500}, {0, 20}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// One frame's detection and spawning in both cameras of a stereo pair (a
// textured plane 2 m ahead) into an empty out-of-state list, with stereo
// matching of the new keypoints. Argument: the free slots of the list.
void BM_DetectAndSpawnStereo(benchmark::State& state) {
    static const VIOTest::TexturedPlane plane = VIOTest::makeStereoPlane(2.0f, 0.0f, 21u);
    static const VIOTest::StereoScene scene(plane);
    VIO::SensorFusionParameters params;
    params.Features.maxOutState = int(state.range(0));
    VIO::KeypointDetector keypoints;
    keypoints.init(&params);
    VIO::Stereo stereo;
    stereo.init(&params);
    VIO::TaskPerCameraVector tasks;
    for (int c = 0; c < 2; ++c) {
        VIO::TaskPerCamera task;
        task.cameraIdx = c;
        task.detectKeypoints = 1;
        tasks.push_back(task);
    }
    VIO::OutStateFeaturePool pool;
    VIO::OutStateFeatureVector features;
    VIO::InStateFeatureVector inState;
    const VIO::FeatureBasePtrVector map;
    int featureId = 0;
    int added = 0, withStereo = 0;
    auto frame = [&]() {
        for (VIO::OutStateFeature* f : features) VIO::releaseToPool(pool, f);
        features.clear();
        VIO::KPI::Stats stats;
        keypoints.detectKeypointsAndSpawnNewOutStateFeatures(&params, scene.rig(), tasks, stereo, SE3Pose(), inState,
                                                             map, features, pool, featureId, scene.frame->pyramids,
                                                             stats);
        added = stats.osFeatAdded;
        withStereo = stats.osFeatAddedWithStereo;
    };
    frame();
    const uint64_t before = bench::startCounting(state);
    for (auto _ : state) frame();
    bench::reportAllocations(state, before);
    for (VIO::OutStateFeature* f : features) VIO::releaseToPool(pool, f);
    state.counters["added"] = double(added);
    state.counters["with_stereo"] = double(withStereo);
    state.counters["requests"] = double(keypoints.getFeaturesToMatch().size());
}

BENCHMARK(BM_DetectAndSpawnStereo)->ArgNames({"slots"})->Arg(100)->Arg(400)->Unit(benchmark::kMicrosecond)->UseRealTime();

// 400 out-of-state features spawned in the first frame at their true depth.
struct Prediction {
    Prediction() : stateManager(new VIO::StateManager()), manager(new VIO::OutStateFeatureManager(*stateManager)) {
        std::memset(&stateManager->getFullErrorCovarMatrix(VIO::SYMMETRY_NONE), 0, sizeof(VIO::Mnxn));
        Frames& f = frames();
        manager->init(&params, f.scene.rig);
        for (int k = 0; manager->mOutStateFeatures.size() < 400u && k < 1000; ++k) {
            const V2 pixel(20.0f + float((k * 37) % 600), 20.0f + float((k * 53) % 440));
            V3 X;
            VIO::PointWithCov m;
            if (!f.scene.firstMeasurement(*f.frame1, SE3Pose(), pixel, X, m)) continue;
            VIO::OutStateFeature* feature = manager->mFeaturePool.getNewObject();
            const VIO::DepthEst depth(X.getItem(2), 0.1f, VIO::DepthEst::SET_FROM_STEREO, m.frameId);
            if (!feature->init(m, X, depth, 100u, f.scene.rig[0], f.frame1->pyramids, SE3Pose(), SE3Pose(), 2 * k)) {
                VIO::releaseToPool(manager->mFeaturePool, feature);
                continue;
            }
            manager->mOutStateFeatures.push_back(feature);
        }
    }

    VIO::SensorFusionParameters params;
    std::unique_ptr<VIO::StateManager> stateManager;
    std::unique_ptr<VIO::OutStateFeatureManager> manager;
};

// Argument: 0 on the calling thread, 1 in four jobs.
void BM_PredictFeatures(benchmark::State& state) {
    Frames& f = frames();
    Prediction p;
    const VIO::FrameId frame = f.frame2->pyramids.getImgPyramid(0).getFrameId();
    const int n = int(p.manager->mOutStateFeatures.size());
    const bool jobs = state.range(0) != 0;
    p.manager->predictFeatures(f.second, f.scene.rig[0], frame);
    const uint64_t before = bench::startCounting(state);
    for (auto _ : state) {
        if (jobs) {
            p.manager->predictFeatures(f.second, f.scene.rig[0], frame);
        } else {
            p.manager->predictFeaturesLambda(f.second, f.scene.rig[0], frame, 0, n);
        }
    }
    bench::reportAllocations(state, before);
    state.counters["features"] = double(n);
    state.counters["in_view"] = double(p.manager->countInView(frame));
}

BENCHMARK(BM_PredictFeatures)->ArgNames({"jobs"})->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
