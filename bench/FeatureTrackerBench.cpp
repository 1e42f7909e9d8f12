// Feature tracking through 640 x 480 three-level pyramids of a textured plane:
// 100, 200 and 400 features, one and two cameras, the levels searched one after
// the other or side by side. Each iteration predicts the features again and
// tracks them into the second frame; heap allocations after the first (warm)
// frame are counted per iteration.
#include "AR/Math/SO3.h"
#include "VIO/testscene/PlaneScene.h"
#include "VIO/features/FeatureBase.h"
#include "VIO/frontend/FeatureTracker.h"
#include "VIO/common/SensorFusionParameters.h"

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

// Two frames of the test scenes' plane: the second 5 cm to the side, 10 cm closer
// and turned 3 degrees about the optical axis; features on a grid of the first frame.
struct TrackingScene {
    explicit TrackingScene(int cameras)
        : scene(cameras),
          second(VIOTest::poseAt(AR::Math::SO3<float>::exp(V3(0.0f, 0.0f, 0.0524f)), V3(0.05f, 0.0f, 0.1f))),
          frame1(scene.render(SE3Pose(), 1000000000ull)),
          frame2(scene.render(second, 1033000000ull)) {}

    // n features on a grid of the central part of the first frame.
    void makeFeatures(int n) {
        features.clear();
        list.clear();
        const int side = int(std::ceil(std::sqrt(double(n))));
        for (int k = 0; k < n; ++k) {
            const V2 pixel(60.0f + 520.0f * float(k % side) / float(side - 1),
                           60.0f + 360.0f * float(k / side) / float(side - 1));
            V3 X;
            VIO::PointWithCov first;
            if (!scene.firstMeasurement(*frame1, SE3Pose(), pixel, X, first)) continue;
            std::unique_ptr<BenchFeature> f(new BenchFeature());
            if (!f->init(first, X, 2 * k, 100u, frame1->pyramids, SE3Pose(), SE3Pose())) continue;
            list.push_back(f.get());
            features.push_back(std::move(f));
        }
    }

    // Every feature predicted 2 pixels off its true place in the second frame.
    void predict() {
        for (auto& f : features) scene.predict(*f, *frame2, second, V2(1.5f, -1.3f));
    }

    VIOTest::PlaneScene scene;
    SE3Pose second;
    std::unique_ptr<VIOTest::Frame> frame1, frame2;
    std::vector<std::unique_ptr<BenchFeature>> features;
    VIO::FeatureBasePtrSmallVector list;
};

TrackingScene& sceneOf(int cameras) {
    static TrackingScene mono(1), stereo(2);
    return cameras == 1 ? mono : stereo;
}

// Arguments: features, cameras, side by side (0/1).
void BM_Track(benchmark::State& state) {
    const int n = int(state.range(0));
    const int cameras = int(state.range(1));
    TrackingScene& s = sceneOf(cameras);
    s.makeFeatures(n);
    VIO::FeatureTracker tracker(s.scene.rig);
    VIO::SensorFusionParameters params;
    params.Tracker.useConcurrency = state.range(2) != 0;
    tracker.setup(&params);
    tracker.trackerName = "IS";
    s.predict();
    tracker.track(s.list, s.frame2->pyramids, s.second, 0.033f);  // warm: the first frame
    uint64_t measured = 0;
    const uint64_t before = bench::startCounting(state);
    for (auto _ : state) {
        state.PauseTiming();
        s.predict();
        state.ResumeTiming();
        tracker.track(s.list, s.frame2->pyramids, s.second, 0.033f);
    }
    bench::reportAllocations(state, before);
    for (const auto& f : s.features) measured += uint64_t(f->getTracks().numCamerasTracked());
    state.counters["features"] = double(s.list.size());
    state.counters["measured"] = double(measured) / double(cameras);
    state.counters["per_feature"] =
        benchmark::Counter(double(s.list.size()), benchmark::Counter::kIsIterationInvariantRate |
                                                          benchmark::Counter::kInvert);
}

BENCHMARK(BM_Track)
    ->ArgNames({"features", "cameras", "concurrency"})
    ->ArgsProduct({{100, 200, 400}, {1, 2}, {0, 1}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
