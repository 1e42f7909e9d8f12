// The fixed-position feature measurement of one camera: setup with 74 tracked
// features (prediction, innovation and Jacobians on the worker pool, or on the
// caller alone), and the block-wise P*H^T and H*P*H^T over a full state.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "AR/Common/PoolOfWorkerPool.h"
#include "AR/Common/WorkerPool.h"
#include "VIO/filter/FeatureMeasurement.h"
#include "VIO/features/InStateFeature.h"
#include "VIO/common/SensorFusionMath.h"
#include "VIO/common/SensorFusionParameters.h"

namespace {

using VIO::V3;

struct Scene {
    Scene() {
        params.Autocal.setAll(true);
        state.init(params);
        VIO::State::NavigationStates& s = state.getNavStates();
        s.Rsb = VIO::rodriguesRotation(AR::Math::Vec3F(0.1f, -0.2f, 0.3f));
        s.Tsb = V3(0.2f, -0.1f, 0.3f);
        s.Vsb = V3(0.4f, 0.1f, -0.2f);
        VIO::IntrinsicCamera intrinsics;
        intrinsics.set(VIO::IntrinsicCamera::Vec2(640.0f, 480.0f), VIO::IntrinsicCamera::Vec2(256.0f, 256.0f),
                       VIO::IntrinsicCamera::Vec2(320.0f, 240.0f), VIO::IntrinsicCamera::Vec8(0, 0, 0, 0, 0, 0, 0, 0),
                       false);
        intrinsics.initialize();
        camera = VIO::FullCamera(intrinsics, VIO::SE3Pose(), 0);
        VIO::Mnxn& P = state.getCovariance();
        for (size_t i = 0; i < size_t(VIO::MAX_STATE_SIZE); ++i)
            for (size_t j = 0; j < size_t(VIO::MAX_STATE_SIZE); ++j) P[i][j] = i == j ? 1.0f : 0.001f;
        const VIO::FrameId before(AR::Common::TimeStamp::fromNanoSeconds(1000000000ull), 0);
        const VIO::FrameId now(AR::Common::TimeStamp::fromNanoSeconds(1033000000ull), 0);
        features.resize(74);
        for (uint32_t i = 0; i < features.size(); ++i) {
            VIO::PointWithCov first(before);
            first.pix = VIO::V2(1.0f, 1.0f);
            features[i].getTracks().init(1, first);
            features[i].getTracks()[0].prepareForNewFrame(now, VIO::V2(1.0f, 1.0f), true);
            VIO::PointWithCov m(now);
            m.cam = VIO::V2(0.01f * float(i % 9), -0.01f * float(i % 7));
            m.pix = VIO::V2(2.0f, 2.0f);
            m.cov = VIO::M2x2(0.02f, 0.0f, 0.0f, 0.02f);
            features[i].getTracks()[0].applyNewMeasurementInternal(m, true, false, 0);
            features[i].set3DLocation(V3(-0.5f + 0.013f * float(i), 0.3f - 0.007f * float(i % 11), 3.0f));
            list.push_back(&features[i]);
        }
    }
    VIO::SensorFusionParameters params;
    VIO::State state;
    VIO::FullCamera camera;
    VIO::InStateFeatureVector features;
    VIO::FeatureBasePtrVector list;
};

void BM_Setup(benchmark::State& bench) {
    Scene scene;
    VIO::FeatureMeasurement measurement;
    // Holding both pooled pools leaves every dispatch to the caller alone.
    std::unique_ptr<AR::Common::WorkerPoolPool::Scoped> first, second;
    if (bench.range(0) == 1) {
        first.reset(new AR::Common::WorkerPoolPool::Scoped(AR::Common::WorkerPoolPool::get().getScopedRealPool()));
        second.reset(new AR::Common::WorkerPoolPool::Scoped(AR::Common::WorkerPoolPool::get().getScopedRealPool()));
    }
    for (auto _ : bench) {
        measurement.setup(scene.list, scene.state, scene.camera, V3(0.1f, 0.2f, 0.3f), &scene.params);
        benchmark::DoNotOptimize(measurement.getInnovation().getItem(0));
    }
    bench.counters["dimension"] = double(measurement.dimension());
}
BENCHMARK(BM_Setup)->Arg(1)->Arg(4)->ArgName("workers")->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_CovarianceProducts(benchmark::State& bench) {
    Scene scene;
    VIO::FeatureMeasurement measurement;
    measurement.setup(scene.list, scene.state, scene.camera, V3(0.1f, 0.2f, 0.3f), &scene.params);
    const size_t n = size_t(scene.state.getSize());
    const size_t m = measurement.dimension();
    std::vector<float> pht(size_t(VIO::MAX_STATE_SIZE) * VIO::MAX_STATE_SIZE), hpht(pht.size());
    VIO::MxnxSlice PHt, HPHt;
    PHt.bind(pht.data(), n, m, VIO::MAX_STATE_SIZE, 1);
    HPHt.bind(hpht.data(), m, m, VIO::MAX_STATE_SIZE, 1);
    for (auto _ : bench) {
        measurement.computePHt(PHt, scene.state);
        measurement.computeHPHt(HPHt, PHt, scene.state);
        benchmark::DoNotOptimize(hpht[0]);
    }
    bench.counters["stateSize"] = double(n);
}
BENCHMARK(BM_CovarianceProducts)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
