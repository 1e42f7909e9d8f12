// The managers of fixed-position features: the per-frame prediction of 1000
// map features and of 4000 slice features into a 640 x 480 camera (on the
// worker pool with four workers, or with one), and the spread selection of 30
// slice features over both cameras of a stereo rig.
#include <benchmark/benchmark.h>

#include <memory>

#include "VIO/common/ImgPtrVector.h"
#include "VIO/featuremanagers/MapFeatureManager.h"
#include "VIO/common/SensorFusionMath.h"
#include "VIO/common/SensorFusionParameters.h"
#include "VIO/featuremanagers/SliceFeatureManager.h"
#include "VIO/filter/StateManager.h"

namespace {

using VIO::V2;
using VIO::V3;

// One time stamp for predictions, measurements and images, so the frame ids made here differ in
// the camera index alone.
const uint64_t kStamp = 1000000000ull;

VIO::FrameId frameOf(int camera) { return VIO::FrameId(AR::Common::TimeStamp::fromNanoSeconds(kStamp), camera); }

// Two 640 x 480 pinholes of focal length 256, 0.1 apart.
VIO::FullStereoCameraCalibration rig() {
    VIO::IntrinsicCamera intrinsics;
    // With these values a point at depth z is in view while |x| is below 1.25 z and |y| below
    // 0.9375 z in camera coordinates.
    intrinsics.set(VIO::IntrinsicCamera::Vec2(640.0f, 480.0f), VIO::IntrinsicCamera::Vec2(256.0f, 256.0f),
                   VIO::IntrinsicCamera::Vec2(320.0f, 240.0f), VIO::IntrinsicCamera::Vec8(0, 0, 0, 0, 0, 0, 0, 0),
                   false);
    intrinsics.initialize();
    VIO::FullStereoCameraCalibration cameras;
    cameras.push_back(VIO::FullCamera(intrinsics, VIO::SE3Pose(), 0));
    cameras.push_back(VIO::FullCamera(intrinsics, VIO::SE3Pose(AR::Math::SO3<float>(), V3(-0.1f, 0.0f, 0.0f)), 1));
    return cameras;
}

// Point i of n spread over a box in front of the camera, most of them in view.
V3 point(int i, int n) {
    // x sweeps from -3 to 3 with i, while the two multipliers scatter y and depth. Both are primes
    // that do not divide 1000 or 4000, so no y or depth step is used twice. Point 1 of 1000 gets
    // remainders 919 and 729, hence about (-2.994, -1.676, 6.832). Depth stays from 1 to below 9.
    // The int product with 104729 overflows once i exceeds 20505, so n must stay well under that.
    const float a = float(i) / float(n);
    return V3(-3.0f + 6.0f * a, 2.0f - 4.0f * float((i * 7919) % n) / float(n),
              1.0f + 8.0f * float((i * 104729) % n) / float(n));
}

// World to camera 0: a small rotation and a shift.
VIO::SE3Pose pose() {
    // The rotation vector has a length of about 0.037 rad, roughly 2 degrees, so most of the box
    // stays in front of the camera.
    return VIO::SE3Pose(AR::Math::SO3<float>(VIO::rodriguesRotation(AR::Math::Vec3F(0.02f, -0.03f, 0.01f))),
                        V3(0.1f, -0.2f, 0.3f));
}

void BM_MapFeaturePrediction(benchmark::State& bench) {
    VIO::SensorFusionParameters params;
    const VIO::FullStereoCameraCalibration cameras = rig();
    VIO::StateManager stateManager;
    VIO::MapFeatureManager manager;
    manager.init(&params, &cameras, &stateManager);
    manager.setNumWorkers(uint32_t(bench.range(0)));
    VIO::InStateFeatureVector retired;
    retired.resize(1000);
    VIO::Observation o;
    for (int i = 0; i < 1000; ++i)
        retired[uint32_t(i)].init(VIO::PointWithCov(frameOf(0)), point(i, 1000), i, 0, 2, o, o.pose, o.inversePose);
    VIO::KPI::Stats stats;
    // Added once, before timing; the iterations then predict the same features with the same pose.
    manager.addFeatures(retired, stats);
    const VIO::SE3Pose worldToCamera = pose();
    for (auto _ : bench) manager.predictFeatureLocations(worldToCamera, frameOf(0), stats);
    // Asked from the manager instead of assuming 1000, so the report shows how many features it
    // really holds.
    bench.counters["features"] = double(manager.getMapFeatures().size());
    bench.counters["inFrustum"] = double(stats.mapFeaturesInFrustrum);
}
BENCHMARK(BM_MapFeaturePrediction)->Arg(1)->Arg(4)->ArgName("workers")->Unit(benchmark::kMicrosecond)->UseRealTime();

// 4000 slice features, as many as the manager holds.
struct SliceScene {
    // The manager is handed the addresses of params, cameras and stateManager. These are declared
    // ahead of it, so they exist before it and are destroyed after it.
    SliceScene() : cameras(rig()) {
        manager.init(&params, &cameras, &stateManager);
        for (int i = 0; i < 4000; ++i) {
            VIO::SLAMMapPointData p;
            // Even ids from 0 to 7998, which leaves them clear of the in-state ids from 100000
            // upwards used by the selection benchmark.
            p.id = uint32_t(2 * i);
            p.pos3D = point(i, 4000);
            p.measurement = VIO::PointWithCov(frameOf(0));
            VIO::SliceFeature f;
            f.init(2, p);
            manager.getSliceFeatures().push_back(f);
        }
        // The features were pushed straight into the manager's own container, so the ids are set
        // up only when the list is complete.
        manager.setupIds();
    }
    VIO::SensorFusionParameters params;
    VIO::FullStereoCameraCalibration cameras;
    VIO::StateManager stateManager;
    VIO::SliceFeatureManager manager;
    VIO::KPI::Stats stats;
};

void BM_SliceFeaturePrediction(benchmark::State& bench) {
    SliceScene scene;
    // Set before the loop, so every timed prediction runs with the requested number of workers.
    scene.manager.setNumWorkers(uint32_t(bench.range(0)));
    const VIO::SE3Pose worldToCamera = pose();
    for (auto _ : bench) scene.manager.predictFeatureLocations(worldToCamera, frameOf(0), scene.stats);
    bench.counters["inView"] = double(scene.stats.mapFeaturesInFrustrum);
}
BENCHMARK(BM_SliceFeaturePrediction)->Arg(1)->Arg(4)->ArgName("workers")->Unit(benchmark::kMicrosecond)->UseRealTime();

// Both cameras processed, 20 in-state features in view, a limit of 30.
void BM_SliceSelection(benchmark::State& bench) {
    SliceScene scene;
    const VIO::SE3Pose worldToCamera = pose();
    // Each camera gets its prediction before the timed part, which then repeats the selection
    // alone.
    scene.manager.predictFeatureLocations(worldToCamera, frameOf(0), scene.stats);
    scene.manager.predictFeatureLocations(worldToCamera, frameOf(1), scene.stats);
    VIO::InStateFeatureVector inState;
    inState.resize(20);
    VIO::Observation o;
    for (uint32_t k = 0; k < inState.size(); ++k) {
        inState[k].init(VIO::PointWithCov(frameOf(0)), V3(0.0f, 0.0f, 2.0f), 100000 + int(k), 0, 2, o, o.pose,
                        o.inversePose);
        // Gives each in-state feature a place in both cameras, 28 pixels apart along the middle
        // row: from x = 40 for k = 0 to x = 572 for k = 19, all inside the 640-pixel width.
        for (int c = 0; c < 2; ++c)
            inState[k].getTracks()[uint32_t(c)].prepareForNewFrame(frameOf(c), V2(40.0f + 28.0f * float(k), 240.0f),
                                                                   true);
    }
    VIO::TaskPerCameraVector tasks;
    AR::CV::Image8 images[2];
    VIO::ImgPtrVector v(2);
    for (int c = 0; c < 2; ++c) {
        VIO::TaskPerCamera t;
        t.cameraIdx = c;
        t.numLevels = 1;
        t.trackInState = t.trackOutState = t.detectKeypoints = 1;
        tasks.push_back(t);
        // The pixels are a repeating ramp from 0 to 250, so the image has gradients instead of
        // being flat. Its time stamp equals that of the predicted frames.
        images[c].allocPixels(AR::CV::PixelPos(640, 480), AR::Common::MEMORY_ALIGNMENT_16);
        for (int y = 0; y < 480; ++y)
            for (int x = 0; x < 640; ++x) images[c].at(x, y) = uint8_t((x * 7 + y * 3) % 251);
        images[c].setDataTimestamp(AR::Common::TimeStamp::fromNanoSeconds(kStamp));
        // Only the address is passed on, so the images array has to outlive the selection loop; it
        // is local to the function for that reason.
        v.addImage(c, &images[c]);
    }
    VIO::ImgPyramids frames;
    frames.setImages(v, tasks, false);
    size_t selected = 0;
    // The inputs do not change between iterations and the out-of-state list is empty. The size is
    // kept for the counter, which therefore reports the last iteration.
    for (auto _ : bench)
        selected = scene.manager
                       .selectFeaturesToTrack(inState, VIO::OutStateFeaturePtrVector(), 30, frames, tasks, scene.stats)
                       .size();
    bench.counters["selected"] = double(selected);
    bench.counters["inView"] = double(scene.stats.mapFeaturesInFrustrum);
}
BENCHMARK(BM_SliceSelection)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
