// The map core's hot paths: recording and removing observations in map points
// and keyframes, the map-point set's observation pool, and the IMU
// preintegration of one camera frame and its finalisation.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "AR/Common/SensorMeasurement.h"
#include "SLAM/config/Config_Vesko.h"
#include "SLAM/map/IMUPreintegrator.h"
#include "SLAM/map/SourceKeyframe.h"
#include "SLAM/map/SourceMapPoint.h"
#include "SLAM/map/SourceMapPointSet.h"
#include "VkTest/ImuSample.h"

namespace {

typedef AR::Math::Vec3F V3;

const SLAM::Camera& camera() {
    static const SLAM::Camera rigCamera;
    return rigCamera;
}

SLAM::SourceKeyframe::Ptr keyframeAt(uint16_t uid, const V3& centre) {
    SLAM::ImagePyramid pyramid;
    AR::Common::ImageConstPtrVector none;
    const SLAM::Pose cameraToWorld(AR::Math::Matrix33F(AR::Math::IdentityMatrix(3)), centre);
    return SLAM::SourceKeyframe::create(pyramid, none, camera(), 0, cameraToWorld.inverse(),
                                        SLAM::IMUPreintegrator::Ptr(), SLAM::KeyframeId(SLAM::KeyframeId::UniqueId(uid)));
}

// A map point seen by n keyframes: every observation added, then all removed
// in the order they were added.
void BM_MapPointAddRemoveObservations(benchmark::State& state) {
    const int n = int(state.range(0));
    std::vector<SLAM::SourceKeyframe::Ptr> keyframes;
    for (int i = 0; i < n; ++i) keyframes.push_back(keyframeAt(uint16_t(i), V3(0.1f * i, 0.05f * i, 0.0f)));
    SLAM::SourceMapPoint::Ptr point = SLAM::SourceMapPoint::create(0, false, true);
    point->setPosition(V3(0.5f, -0.2f, 4.0f));
    std::vector<SLAM::ObservationId> ids(n);
    const AR::Math::Vec2F pix(320.0f, 240.0f), cam(0.1f, -0.05f);
    for (auto _ : state) {
        for (int i = 0; i < n; ++i) ids[i] = point->addObservation(keyframes[i].get(), pix, cam, 0.25f);
        for (int i = 0; i < n; ++i) point->removeObservation(ids[i]);
    }
    state.SetItemsProcessed(state.iterations() * 2 * n);
}
BENCHMARK(BM_MapPointAddRemoveObservations)->Arg(4)->Arg(16)->Arg(64);

// A keyframe observing n map points: every observation added, then all removed
// from the oldest on (each removal re-indexes the rest).
void BM_KeyframeAddRemoveObservations(benchmark::State& state) {
    const int n = int(state.range(0));
    SLAM::SourceKeyframe::Ptr keyframe = keyframeAt(1, V3(0, 0, 0));
    std::vector<SLAM::SourceKeyframe::Observation> observations;
    for (int i = 0; i < n; ++i) {
        observations.push_back(SLAM::SourceKeyframe::Observation(
            SLAM::MapPointId(SLAM::MapPointId::UniqueId(uint32_t(2 * i + 1))),
            SLAM::ObservationId(SLAM::ObservationId::UniqueId(0), SLAM::ObservationId::Slot(0)), true));
    }
    for (auto _ : state) {
        for (int i = 0; i < n; ++i) keyframe->addObservation(observations[i]);
        for (int i = 0; i < n; ++i) keyframe->removeObservation(observations[i].mapPointId);
    }
    state.SetItemsProcessed(state.iterations() * 2 * n);
}
BENCHMARK(BM_KeyframeAddRemoveObservations)->Arg(16)->Arg(128)->Arg(512);

// One record taken from the pool and given back.
void BM_ObservationPoolGetRelease(benchmark::State& state) {
    SLAM::Config_Vesko config;
    SLAM::SourceMapPointSet set(nullptr, config);
    set.release(set.get());
    for (auto _ : state) {
        SLAM::SourceMapPoint::Observation* record = set.get();
        record->invDepth = 0.5f;
        set.release(record);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ObservationPoolGetRelease);

// A burst of n records taken, then all given back (after the first burst every
// record comes from the free list).
void BM_ObservationPoolBurst(benchmark::State& state) {
    const int n = int(state.range(0));
    SLAM::Config_Vesko config;
    SLAM::SourceMapPointSet set(nullptr, config);
    std::vector<SLAM::SourceMapPoint::Observation*> records(n);
    for (auto _ : state) {
        for (int i = 0; i < n; ++i) records[i] = set.get();
        for (int i = 0; i < n; ++i) set.release(records[i]);
    }
    state.SetItemsProcessed(state.iterations() * 2 * n);
}
BENCHMARK(BM_ObservationPoolBurst)->Arg(1000);

// One camera frame of n gyroscope/accelerometer pairs preintegrated, with the
// one covariance step of the call.
void BM_PreintegrateFrame(benchmark::State& state) {
    const int pairs = int(state.range(0));
    const int64_t pairStep = 33333333 / pairs;  // a 30 Hz frame
    SLAM::IMUPreintegrator preintegrator(0, V3(0.02f, 0.02f, 0.02f), V3(0.002f, 0.002f, 0.002f), 0.1f, 0.1f, 0.5f);
    preintegrator.mMaxIntegrationSpan = 1e12;
    const AR::Math::Matrix33F I(AR::Math::IdentityMatrix(3));
    SLAM::SensorMeasurementVector frame;
    for (int k = 0; k < pairs; ++k) {
        frame.push_back(VkTest::imuSample(0, AR::Common::SENSOR_GYRO, 0.1f, -0.2f, 0.3f));
        frame.push_back(VkTest::imuSample(0, AR::Common::SENSOR_ACCELEROMETER, 0.2f, 0.1f, 9.8f));
    }
    int64_t frameStart = 0;
    for (auto _ : state) {
        for (int k = 0; k < pairs; ++k) {
            frame[2 * k].timestamp = frameStart + (k + 1) * pairStep;
            frame[2 * k + 1].timestamp = frameStart + (k + 1) * pairStep;
        }
        preintegrator.setIntegrationParams(V3(0, 0, 0), V3(0, 0, 0), I, V3(0, 0, -9.81f), 0.0, I, I);
        preintegrator.preintegrate(frame, frameStart + pairs * pairStep - pairStep / 2);
        frameStart += pairs * pairStep;
    }
    state.SetItemsProcessed(state.iterations() * pairs);
}
BENCHMARK(BM_PreintegrateFrame)->Arg(10)->Arg(20)->Arg(30);

// The precision and its Cholesky factor of a keyframe's preintegrator after
// ten frames.
void BM_FinalizeIntegration(benchmark::State& state) {
    SLAM::IMUPreintegrator preintegrator(0, V3(0.02f, 0.02f, 0.02f), V3(0.002f, 0.002f, 0.002f), 0.1f, 0.1f, 0.5f);
    const int pairs = 20;
    const int64_t pairStep = 33333333 / pairs;
    SLAM::SensorMeasurementVector frame;
    for (int f = 0; f < 10; ++f) {
        frame.clear();
        for (int k = 0; k < pairs; ++k) {
            const int64_t t = (int64_t(f) * pairs + k + 1) * pairStep;
            frame.push_back(VkTest::imuSample(t, AR::Common::SENSOR_GYRO, 0.1f, -0.2f, 0.3f));
            frame.push_back(VkTest::imuSample(t, AR::Common::SENSOR_ACCELEROMETER, 0.2f, 0.1f, 9.8f));
        }
        preintegrator.preintegrate(frame, (int64_t(f) * pairs + pairs) * pairStep - pairStep / 2);
    }
    for (auto _ : state) {
        preintegrator.mFinalized = false;
        preintegrator.finalizeIntegration();
        benchmark::DoNotOptimize(preintegrator.getSquaredPrecisionMatrix());
    }
    if (!preintegrator.isUsable()) state.SkipWithError("the precision could not be formed");
}
BENCHMARK(BM_FinalizeIntegration);

}  // namespace

BENCHMARK_MAIN();
