// Feature tracking through 640 x 480 three-level pyramids of a textured plane:
// 100, 200 and 400 features, one and two cameras, the levels searched one after
// the other or side by side. Each iteration predicts the features again and
// tracks them into the second frame; heap allocations after the first (warm)
// frame are counted per iteration.
#include "AR/CV/Image/Image.h"
#include "AR/Math/SO3.h"
#include "TexturedPlane.h"
#include "VIO/FeatureBase.h"
#include "VIO/FeatureTracker.h"
#include "VIO/FullStereoCameraCalibration.h"
#include "VIO/ImgPyramids.h"
#include "VIO/SensorFusionParameters.h"

#include "AllocationCount.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

using VIO::SE3Pose;
using VIO::V2;
using VIO::V3;

class BenchFeature : public VIO::FeatureBase {
public:
    void applyNewMeasurement(const VIO::PointWithCov& measurement, bool status, bool clipped, float,
                             const SE3Pose&) override {
        applyNewMeasurementInternal(measurement, status, clipped);
    }
};

VIO::IntrinsicCamera makeCamera(float fx, float fy) {
    VIO::IntrinsicCamera camera;
    camera.set(VIO::IntrinsicCamera::Vec2(640.0f, 480.0f), VIO::IntrinsicCamera::Vec2(fx, fy),
               VIO::IntrinsicCamera::Vec2(321.3f, 238.7f), VIO::IntrinsicCamera::Vec8(-0.08f, 0.02f, 0, 0, 0, 0, 0, 0),
               false);
    camera.initialize();
    return camera;
}

// Two frames of a plane 2 m away: the second 5 cm right, 10 cm closer and turned
// 3 degrees about the optical axis; features on a grid of the first frame.
struct Scene {
    explicit Scene(int cameras)
        : plane(V3(0.0f, 0.0f, 2.0f), V3(1.0f, 0.0f, 0.0f), V3(0.0f, 1.0f, 0.0f), 0.003f, 77u) {
        rig.push_back(VIO::FullCamera(makeCamera(420.0f, 410.0f), SE3Pose(), 0));
        if (cameras > 1) rig.push_back(VIO::FullCamera(makeCamera(415.0f, 418.0f), SE3Pose(AR::Math::SO3<float>(), V3(-0.1f, 0.0f, 0.0f)), 1));
        const AR::Math::Matrix<float, 3, 3> R = AR::Math::SO3<float>::exp(V3(0.0f, 0.0f, 0.0524f)).T();
        second = SE3Pose(R, -(R * V3(0.05f, 0.0f, 0.1f)));
        render(SE3Pose(), 1000000000ull, images1, pyramids1);
        render(second, 1033000000ull, images2, pyramids2);
    }

    void render(const SE3Pose& pose, uint64_t stamp, std::unique_ptr<AR::CV::Image8> (&images)[2],
                VIO::ImgPyramids& pyramids) {
        VIO::ImgPtrVector pointers(rig.size());
        for (uint32_t c = 0; c < rig.size(); ++c) {
            images[c].reset(new AR::CV::Image8());
            plane.render(rig[c].getIntrinsics(), rig[c].getWorldInCamLocal(pose), *images[c],
                         AR::Common::TimeStamp::fromNanoSeconds(stamp));
            pointers.addImage(int(c), images[c].get());
        }
        pyramids.setImages(pointers, true, 3);
    }

    // n features on a grid of the central part of the first frame.
    void makeFeatures(int n) {
        features.clear();
        list.clear();
        const int side = int(std::ceil(std::sqrt(double(n))));
        for (int k = 0; k < n; ++k) {
            const V2 pixel(60.0f + 520.0f * float(k % side) / float(side - 1),
                           60.0f + 360.0f * float(k / side) / float(side - 1));
            V3 X;
            if (!plane.pointAtPixel(rig[0].getIntrinsics(), SE3Pose(), pixel, X)) continue;
            VIO::PointWithCov first(pyramids1.getImgPyramid(0).getFrameId());
            VIOTest::projectToPixel(rig[0].getIntrinsics(), SE3Pose(), X, first.pix);
            first.cam = VIOTest::undistortPixel(rig[0].getIntrinsics(), first.pix);
            std::unique_ptr<BenchFeature> f(new BenchFeature());
            if (!f->init(first, X, 2 * k, 100u, pyramids1, SE3Pose(), SE3Pose())) continue;
            list.push_back(f.get());
            features.push_back(std::move(f));
        }
    }

    // Every feature predicted 2 pixels off its true place in the second frame.
    void predict() {
        for (auto& f : features) {
            for (uint32_t c = 0; c < rig.size(); ++c) {
                V2 truth;
                VIOTest::projectToPixel(rig[c].getIntrinsics(), rig[c].getWorldInCamLocal(second), f->get3Dlocation(),
                                        truth);
                const V2 predicted = truth + V2(1.5f, -1.3f);
                f->prepareTrackingNewFrame(VIO::FrameId(pyramids2.getTimestamp(), int(c)), predicted,
                                           VIO::isInit(predicted));
            }
        }
    }

    VIOTest::TexturedPlane plane;
    VIO::FullStereoCameraCalibration rig;
    SE3Pose second;
    std::unique_ptr<AR::CV::Image8> images1[2], images2[2];
    VIO::ImgPyramids pyramids1, pyramids2;
    std::vector<std::unique_ptr<BenchFeature>> features;
    VIO::FeatureBasePtrSmallVector list;
};

Scene& sceneOf(int cameras) {
    static Scene mono(1), stereo(2);
    return cameras == 1 ? mono : stereo;
}

// Arguments: features, cameras, side by side (0/1).
void BM_Track(benchmark::State& state) {
    const int n = int(state.range(0));
    const int cameras = int(state.range(1));
    Scene& scene = sceneOf(cameras);
    scene.makeFeatures(n);
    VIO::FeatureTracker tracker(scene.rig);
    VIO::SensorFusionParameters params;
    params.Tracker.useConcurrency = state.range(2) != 0;
    tracker.setup(&params);
    tracker.trackerName = "IS";
    scene.predict();
    tracker.track(scene.list, scene.pyramids2, scene.second, 0.033f);  // warm: the first frame
    uint64_t measured = 0;
    const uint64_t before = bench::allocationCount();
    for (auto _ : state) {
        state.PauseTiming();
        scene.predict();
        state.ResumeTiming();
        tracker.track(scene.list, scene.pyramids2, scene.second, 0.033f);
    }
    bench::reportAllocations(state, before);
    for (const auto& f : scene.features) measured += uint64_t(f->getTracks().numCamerasTracked());
    state.counters["features"] = double(scene.list.size());
    state.counters["measured"] = double(measured) / double(cameras);
    state.counters["per_feature"] =
        benchmark::Counter(double(scene.list.size()), benchmark::Counter::kIsIterationInvariantRate |
                                                          benchmark::Counter::kInvert);
}

BENCHMARK(BM_Track)
    ->ArgNames({"features", "cameras", "concurrency"})
    ->ArgsProduct({{100, 200, 400}, {1, 2}, {0, 1}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
