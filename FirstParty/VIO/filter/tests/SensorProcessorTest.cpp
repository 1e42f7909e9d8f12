// The IMU sample store: noise and range handling, the bandwidth boost, the
// pending limit, the hand-over with the reset rotation, the gravity window,
// prediction of a synthetic stream of known motion to a frame time, and the
// failure paths of predict.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "FilterTestSupport.h"
#include "VIO/filter/EkfManager.h"
#include "VIO/filter/ResetState.h"
#include "VIO/filter/SensorProcessor.h"
#include "VkTest/ImuSample.h"
#include "VkTest/LogCapture.h"

namespace {

using VIO::M3x3;
using VIO::SensorMeasurement;
using VIO::V3;

constexpr int64_t kSecond = 1000000000;
// 200 Hz.
constexpr int64_t kStep = 5000000;

SensorMeasurement gyro(int64_t t, const V3& v) { return VkTest::imuSample(t, AR::Common::SENSOR_GYRO, v); }
SensorMeasurement accel(int64_t t, const V3& v) { return VkTest::imuSample(t, AR::Common::SENSOR_ACCELEROMETER, v); }

struct Fixture {
    Fixture() : params(FilterTest::makeParams(false)) {
        manager.reset(new VIO::StateManager());
        ekf.reset(new VIO::EkfManager(*manager));
        ekf->setParameters(&params, nullptr);
        manager->resetStateAndCovariance(VIO::SE3Pose(), V3(0.0f, 0.0f, 0.0f), V3(0.0f, 0.0f, -9.81f), true);
    }

    void store(int64_t t, const V3& w, const V3& a) {
        processor.storeSensorData(&params, *ekf, gyro(t, w), accel(t, a));
    }

    bool predict(int64_t frameTime, bool initialized = true) {
        return processor.predict(kpi, &params, *ekf, resetState, initialized, frameTime);
    }

    VIO::SensorFusionParameters params;
    std::unique_ptr<VIO::StateManager> manager;
    std::unique_ptr<VIO::EkfManager> ekf;
    VIO::SensorProcessor processor;
    VIO::ResetState resetState;
    VIO::KPI::Stats kpi;
};

float diagonal(const SensorMeasurement& m, int k) { return m.meas_noise_cov[4 * k]; }

TEST(SensorProcessor, NoiseIsSetAndOutOfRangeAxesInflated) {
    Fixture f;
    VkTest::LogCapture log;
    f.store(kSecond, V3(17.0f, 16.9f, -17.0f), V3(60.0f, 0.0f, -60.0f));
    f.store(kSecond + kStep, V3(0.0f, 0.0f, 0.0f), V3(0.0f, 60.5f, 0.0f));
    f.processor.getStoredIMU(*f.ekf, f.resetState);
    const SensorMeasurement& g = f.processor.getGyroMeas()[0];
    EXPECT_EQ(289.0f, diagonal(g, 0));
    EXPECT_EQ(1e-05f, diagonal(g, 1));
    EXPECT_EQ(289.0f, diagonal(g, 2));
    EXPECT_EQ(0.0f, g.meas_noise_cov[1]);
    EXPECT_EQ(1, log.countEnding("Gyro measurement range exceeded: 17.000000 > 17.000000"));
    EXPECT_EQ(1, log.countEnding("Gyro measurement range exceeded: -17.000000 > 17.000000"));
    // An accelerometer axis exactly at the range is inside it.
    const SensorMeasurement& a0 = f.processor.getAccelMeas()[0];
    EXPECT_EQ(0.0008f, diagonal(a0, 0));
    const SensorMeasurement& a1 = f.processor.getAccelMeas()[1];
    for (int k = 0; k < 3; ++k) EXPECT_EQ(3600.0f, diagonal(a1, k));
    EXPECT_EQ(1, log.countEnding("Accel measurement range exceeded: accel=(0,60.5,0) threshold=60"));
    EXPECT_EQ(0, log.allAsserts());
}

TEST(SensorProcessor, BandwidthJumpRaisesTheNoiseOfTheNext499Samples) {
    Fixture f;
    VkTest::LogCapture log;
    f.params.Processnoise.accelBandwidthJump = 10;
    int64_t t = kSecond;
    f.store(t, V3(0.0f, 0.0f, 0.0f), V3(0.0f, 0.0f, 9.8f));
    f.store(t += kStep, V3(0.0f, 0.0f, 0.0f), V3(0.0f, 12.0f, 9.8f));  // jump of 12
    for (int i = 0; i < 500; ++i) f.store(t += kStep, V3(0.0f, 0.0f, 0.0f), V3(0.0f, 12.0f, 9.8f));
    f.processor.getStoredIMU(*f.ekf, f.resetState);
    const VIO::SensorMeasurementVector& a = f.processor.getAccelMeas();
    ASSERT_EQ(502u, a.size());
    EXPECT_EQ(1, log.countEnding("Exceeded accel bandwidth, increasing accel measurement noise for 500 frames!"));
    EXPECT_EQ(0.0008f, diagonal(a[1], 0));  // the tripping sample keeps its noise
    for (uint32_t i = 2; i <= 500; ++i) ASSERT_EQ(0.0008f * 100.0f, diagonal(a[i], 2)) << i;
    EXPECT_EQ(0.0008f, diagonal(a[501], 2));
}

TEST(SensorProcessor, PendingStoreKeepsTheNewest1000Of2001) {
    Fixture f;
    VkTest::LogCapture log;
    for (int i = 0; i < 2001; ++i) f.store(kSecond + i * kStep, V3(0.0f, 0.0f, 0.0f), V3(0.0f, 0.0f, 9.8f));
    EXPECT_EQ(1000u, f.processor.numPendingGyro());
    EXPECT_EQ(1000u, f.processor.numPendingAccel());
    EXPECT_EQ(2, log.countEnding("Truncating IMU vector size from 2001 to 1000 (are camera frames being dropped?)"));
    f.processor.getStoredIMU(*f.ekf, f.resetState);
    EXPECT_EQ(kSecond + 1001 * kStep, f.processor.getGyroMeas()[0].timestamp);
    EXPECT_EQ(kSecond + 2000 * kStep, f.processor.getAccelMeas().back().timestamp);
    EXPECT_EQ(0, log.allAsserts());
}

TEST(SensorProcessor, EmptyStoreAndFirstFrameAreRefused) {
    Fixture f;
    VkTest::LogCapture log;
    EXPECT_FALSE(f.predict(kSecond));
    EXPECT_EQ(1, log.countEnding("SensorProcessor::predictFeatures(): accelerometer or gyro empty!"));

    // A frame before every sample: nothing integrated, the filter time stays.
    for (int i = 0; i < 5; ++i) f.store(kSecond + i * kStep, V3(0.0f, 0.0f, 0.0f), V3(0.0f, 0.0f, 9.81f));
    log.clear();
    EXPECT_FALSE(f.predict(kSecond - kStep));
    EXPECT_EQ(1,
              log.countEnding("SensorFusionCore::predictFeatures(): First camera ignored due to time misalignment."));
    EXPECT_EQ(0.0, f.processor.getLastIntegrationTime());
    EXPECT_EQ(5u, f.processor.getAccelMeas().size());
}

// R(t) = Exp(w*(t - t0)), world acceleration a from rest at t0.
struct Motion {
    V3 w{0.0f, 0.0f, 0.5f};
    V3 a{0.5f, 0.0f, 0.2f};
    V3 g{0.0f, 0.0f, -9.81f};

    M3x3 R(double dt) const { return VIO::SO3Pose::exp(w * float(dt)); }
    V3 specificForce(double dt) const { return R(dt).T() * (a - g); }
};

TEST(SensorProcessor, PredictsAKnownMotionToTheAlignedFrameTime) {
    Fixture f;
    f.params.Stateinit.delta = 0.01f;
    f.manager->resetStateAndCovariance(VIO::SE3Pose(), V3(0.0f, 0.0f, 0.0f), V3(0.0f, 0.0f, -9.81f), true);
    ASSERT_EQ(0.01f, f.manager->getState().getNavStates().delta);
    const Motion m;
    const int64_t t0 = kSecond;
    for (int i = 0; i <= 60; ++i) {
        const int64_t t = t0 + i * kStep;
        f.store(t, m.w, m.specificForce(double(i * kStep) * 1e-9));
    }
    // Frame at 1.1925 s: aligned 1.2025 s, between two samples.
    const int64_t frame = t0 + 192500000;
    VkTest::LogCapture log;
    ASSERT_TRUE(f.predict(frame));
    const double aligned = double(frame) * 1e-9 + double(0.01f);
    EXPECT_DOUBLE_EQ(aligned, f.processor.getLastIntegrationTime());
    EXPECT_EQ(41, f.kpi.imuMeasurements);  // samples 1.000 .. 1.200

    const double T = aligned - 1.0;
    const VIO::State::NavigationStates& s = f.manager->getState().getNavStates();
    const M3x3 R = m.R(T);
    for (size_t i = 0; i < 3; ++i) {
        for (size_t j = 0; j < 3; ++j) EXPECT_NEAR(R.getItem(i, j), s.Rsb.getItem(i, j), 1e-5f);
        EXPECT_NEAR(m.a.getItem(i) * T, s.Vsb.getItem(i), 1e-3);
        EXPECT_NEAR(0.5 * m.a.getItem(i) * T * T, s.Tsb.getItem(i), 2e-4);
    }
    // The samples from the first after the frame on stay for the next frame.
    EXPECT_EQ(t0 + 41 * kStep, f.processor.getAccelMeas()[0].timestamp);
    EXPECT_EQ(20u, f.processor.getGyroMeas().size());
    EXPECT_EQ(0, log.count("ERROR"));

    // The next frame continues from there.
    ASSERT_TRUE(f.predict(frame + 50000000));
    const double T2 = T + 0.05;
    EXPECT_NEAR(m.a.getItem(0) * T2, f.manager->getState().getNavStates().Vsb.getItem(0), 1e-3);
}

// With no time offset a frame on an IMU sample ends with a step of zero length;
// the frame's covariance propagation still runs, as for a frame 1 ns later.
TEST(SensorProcessor, FrameOnAnImuSampleStillPropagatesTheCovariance) {
    const Motion m;
    const int64_t t0 = kSecond;
    const int64_t onSample = t0 + 20 * kStep;
    Fixture on, off;
    for (Fixture* f : {&on, &off}) {
        ASSERT_TRUE(f->params.Propagation.useUpdatedProp);  // covariance only on the frame's step
        ASSERT_EQ(0.0f, f->manager->getState().getNavStates().delta);
        for (int i = 0; i <= 30; ++i) f->store(t0 + i * kStep, m.w, m.specificForce(double(i * kStep) * 1e-9));
    }
    const std::unique_ptr<VIO::Mnxn> unpropagated(new VIO::Mnxn(on.manager->getState().getCovariance()));
    VkTest::LogCapture log;
    ASSERT_TRUE(on.predict(onSample));
    ASSERT_TRUE(off.predict(onSample + 1));
    EXPECT_EQ(0, log.count("ERROR"));
    EXPECT_EQ(21, on.kpi.imuMeasurements);
    EXPECT_EQ(21, off.kpi.imuMeasurements);

    const VIO::Mnxn& expected = off.manager->getState().getCovariance();
    const VIO::Mnxn& actual = on.manager->getState().getCovariance();
    const int n = on.manager->getState().getSize();
    ASSERT_EQ(n, off.manager->getState().getSize());
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            const float scale = std::sqrt(expected[size_t(i)][i] * expected[size_t(j)][j]);
            ASSERT_NEAR(expected[size_t(i)][j], actual[size_t(i)][j], 1e-5f * scale) << i << " " << j;
        }
    }
    // 100 ms of propagation: the velocity uncertainty alone adds about
    // (0.1 s)^2 times its variance to the position's.
    EXPECT_GT(actual[9][9], (*unpropagated)[9][9] + 0.5f * 0.01f * (*unpropagated)[12][12]);
    EXPECT_GT(actual[5][5], (*unpropagated)[5][5]);
    EXPECT_EQ(0.0f, on.ekf->getCovPropDt());
}

TEST(SensorProcessor, FrameAfterTheLastSampleHoldsTheLastPair) {
    Fixture f;
    const V3 a(0.0f, 0.0f, 9.81f + 1.0f);  // 1 m/s^2 up
    for (int i = 0; i <= 20; ++i) f.store(kSecond + i * kStep, V3(0.0f, 0.0f, 0.0f), a);
    VkTest::LogCapture log;
    ASSERT_TRUE(f.predict(kSecond + 150000000));  // 50 ms after the last sample
    EXPECT_EQ(1, log.countEnding("SensorProcessor::predictFeatures(): Error, here with zero vector"));
    EXPECT_EQ(1, log.countEnding("SensorProcessor::predictFeatures(): Error: accelerometer empty!"));
    // The whole 150 ms is integrated, the last 50 ms with the last pair held.
    EXPECT_NEAR(0.15f, f.manager->getState().getNavStates().Vsb.getItem(2), 1e-4f);
    EXPECT_NEAR(0.5f * 0.15f * 0.15f, f.manager->getState().getNavStates().Tsb.getItem(2), 1e-5f);
    EXPECT_TRUE(f.processor.getAccelMeas().empty());
}

// Samples stop for a while (a camera stream that drops out makes the front end
// refuse them) and resume before the next frame. A running filter is not
// propagated across more than 0.2 s without samples; up to that the step is
// integrated, as a frame 150 ms after the last sample is above.
TEST(SensorProcessor, RunningFilterStopsAtAGapInTheSamples) {
    struct Case {
        int64_t gap;  // from the last sample before it to the first after it
        bool initialized;
        bool expectGap;
    };
    const Case cases[] = {
        {3 * kSecond, true, true},
        {250000000, true, true},
        {150000000, true, false},
        {3 * kSecond, false, false},
    };
    const V3 a(0.0f, 0.0f, 9.81f + 1.0f);  // 1 m/s^2 up
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gap);
        Fixture f;
        for (int i = 0; i <= 20; ++i) f.store(kSecond + i * kStep, V3(0.0f, 0.0f, 0.0f), a);
        ASSERT_TRUE(f.predict(kSecond + 50000000, c.initialized));
        const int64_t resume = kSecond + 20 * kStep + c.gap;
        for (int i = 0; i <= 20; ++i) f.store(resume + i * kStep, V3(0.0f, 0.0f, 0.0f), a);
        const int64_t frame = resume + 52500000;
        VkTest::LogCapture log;
        const bool predicted = f.predict(frame, c.initialized);
        EXPECT_EQ(0, log.count("AR_ASSERT"));
        EXPECT_EQ(c.expectGap, f.processor.imuGap());
        EXPECT_EQ(c.expectGap ? 1 : 0, log.count("the filter is not propagated across the gap"));
        if (!c.expectGap) {
            EXPECT_TRUE(predicted);
            EXPECT_DOUBLE_EQ(double(frame) * 1e-9, f.processor.getLastIntegrationTime());
            continue;
        }
        EXPECT_FALSE(predicted);
        // Propagated up to the last sample before the gap: 0.1 s at 1 m/s^2
        // from the first sample on.
        EXPECT_NEAR(1.1, f.processor.getLastIntegrationTime(), 1e-9);
        EXPECT_NEAR(0.1f, f.manager->getState().getNavStates().Vsb.getItem(2), 1e-4f);
        // Only the samples after the frame stay.
        ASSERT_FALSE(f.processor.getAccelMeas().empty());
        EXPECT_GE(f.processor.getAccelMeas()[0].timestamp, frame);
        EXPECT_GE(f.processor.getGyroMeas()[0].timestamp, frame);
        // After the tracker's restart the next frame is predicted again.
        f.processor.reset();
        log.clear();
        EXPECT_TRUE(f.predict(frame + 50000000, false));
        EXPECT_FALSE(f.processor.imuGap());
    }
}

TEST(SensorProcessor, UninitialisedFilterAveragesGravityOverTheWindow) {
    Fixture f;
    for (int i = 0; i <= 20; ++i) {
        f.store(kSecond + i * kStep, V3(0.0f, 0.0f, 0.0f), V3(0.0f, 0.1f * float(i), 9.8f));
    }
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_INFO);
    // Aligned frame time 1.0501: samples 1.035 .. 1.065 lie strictly inside +-16.5 ms.
    f.predict(kSecond + 50100000, false);
    EXPECT_EQ(7, log.count("time stamp rel to center:"));
    EXPECT_NEAR(1.0f, f.processor.getAccelForGravity().getItem(1), 1e-5f);
    EXPECT_EQ(1, log.count("Averaged accel readings to initialize gravity over 7 samples"));
    EXPECT_TRUE(V3(0.0f, 0.0f, 0.0f) == f.manager->getState().getNavStates().Vsb);

    // Without a window the latest integrated sample stands in.
    Fixture g;
    g.params.Stateinit.windowInitIMUAverage = 0.0f;
    for (int i = 0; i <= 20; ++i) g.store(kSecond + i * kStep, V3(0.0f, 0.0f, 0.0f), V3(0.0f, 0.1f * float(i), 9.8f));
    g.predict(kSecond + 50100000, false);
    // The final step uses the first sample after the frame.
    EXPECT_NEAR(1.1f, g.processor.getAccelForGravity().getItem(1), 1e-5f);
}

TEST(SensorProcessor, AWindowWithoutSamplesTakesTheNearestWhenNoGravityWasTaken) {
    // 0.1 ms, narrower than the 5 ms interval: +-0.05 ms of 1.0501 s holds no sample.
    Fixture f;
    f.params.Stateinit.windowInitIMUAverage = 0.0001f;
    for (int i = 0; i <= 20; ++i) {
        f.store(kSecond + i * kStep, V3(0.0f, 0.0f, 0.0f), V3(0.0f, 0.1f * float(i), 9.8f));
    }
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_INFO);
    f.predict(kSecond + 50100000, false);
    // Sample 10 at 1.050 s lies 0.1 ms from the frame's aligned time.
    EXPECT_NEAR(1.0f, f.processor.getAccelForGravity().getItem(1), 1e-5f);
    EXPECT_NEAR(9.8f, f.processor.getAccelForGravity().getItem(2), 1e-5f);
    EXPECT_EQ(1, log.count("Averaged accel readings over no samples! Taking the sample nearest the frame, accel "
                           "0.000000 1.000000 9.800000"));
    // A gravity taken before is kept, as the window's own rule says.
    log.clear();
    f.predict(kSecond + 72600000, false);
    EXPECT_NEAR(1.0f, f.processor.getAccelForGravity().getItem(1), 1e-5f);
    EXPECT_EQ(1, log.count("Averaged accel readings over no samples! Keeping old accel 0.000000 1.000000 9.800000"));
    EXPECT_EQ(0, log.count("Taking the sample nearest"));
}

TEST(SensorProcessor, HandOverIntegratesTheResetRotation) {
    Fixture f;
    f.resetState.reset(V3(0.0f, 0.0f, -9.81f), kSecond);
    f.resetState.resetGyroBias = V3(0.0f, 0.0f, 0.1f);
    for (int i = 1; i <= 40; ++i) f.store(kSecond + i * kStep, V3(0.0f, 0.0f, 0.6f), V3(0.0f, 0.0f, 9.81f));
    f.processor.getStoredIMU(*f.ekf, f.resetState);
    const M3x3 expected = VIO::SO3Pose::exp(V3(0.0f, 0.0f, 0.5f * 0.2f));
    for (size_t i = 0; i < 3; ++i) {
        for (size_t j = 0; j < 3; ++j) EXPECT_NEAR(expected.getItem(i, j), f.resetState.resetRsb.getItem(i, j), 1e-5f);
    }
    EXPECT_EQ(kSecond + 40 * kStep, f.resetState.resetRsbTime);
    EXPECT_EQ(0, f.resetState.resetRsbGaps);
    // A step longer than the filter's longest is counted as a gap, once.
    const int64_t last = kSecond + 40 * kStep;
    f.store(last + 100000000, V3(0.0f, 0.0f, 0.1f), V3(0.0f, 0.0f, 9.81f));
    f.store(last + 400000000, V3(0.0f, 0.0f, 0.1f), V3(0.0f, 0.0f, 9.81f));
    f.store(last + 400000000 + kStep, V3(0.0f, 0.0f, 0.1f), V3(0.0f, 0.0f, 9.81f));
    f.processor.getStoredIMU(*f.ekf, f.resetState);
    EXPECT_EQ(1, f.resetState.resetRsbGaps);
}

TEST(SensorProcessor, CleanupDropsTheSamplesBeforeTheFrame) {
    Fixture f;
    for (int i = 0; i < 10; ++i) f.store(kSecond + i * kStep, V3(0.0f, 0.0f, 0.0f), V3(0.0f, 0.0f, 9.81f));
    f.processor.cleanupSensorData(f.params, *f.ekf, f.resetState, false, kSecond + 4 * kStep);
    EXPECT_EQ(6u, f.processor.getAccelMeas().size());
    EXPECT_EQ(kSecond + 4 * kStep, f.processor.getGyroMeas()[0].timestamp);
    VIO::SensorMeasurementVector v = f.processor.getAccelMeas();
    VIO::eraseEarlierSensorMeas(v, kSecond + 7 * kStep + 1);
    EXPECT_EQ(2u, v.size());
}

TEST(SensorProcessor, SummaryLineReportsTheGapsHandedOver) {
    Fixture f;
    f.params.Logging.validateOnline = true;
    f.store(kSecond, V3(0.0f, 0.0f, 0.0f), V3(0.0f, 0.0f, 9.81f));
    f.store(kSecond + 3 * kStep, V3(0.0f, 0.0f, 0.0f), V3(0.0f, 0.0f, 9.81f));
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_DEBUG);
    f.processor.cleanupSensorData(f.params, *f.ekf, f.resetState, false, kSecond);
    EXPECT_EQ(1, log.count("gyro=0.0150s accel=0.0150s"));
    EXPECT_NEAR(0.015, f.processor.getMaxGyroGap(), 1e-12);

    // Every N-th call only, and none with an interval below 1.
    f.params.Logging.validateOnline = false;
    f.params.Logging.frameTimeLoggingInterval = 2;
    VIO::SensorProcessor::resetSummaryCounterForTesting();
    log.clear();
    for (int i = 0; i < 4; ++i) f.processor.validateCamIMUTimestamps(0.0, kSecond, &f.params);
    EXPECT_EQ(2, log.count("CamTS=1.000s"));
    f.params.Logging.frameTimeLoggingInterval = 0;
    log.clear();
    f.processor.validateCamIMUTimestamps(0.0, kSecond, &f.params);
    EXPECT_EQ(0, log.count("CamTS="));
}

TEST(SensorProcessor, IntervalStatistics) {
    VIO::SensorProcessor::DtStats s;
    const float values[] = {5.0f, 7.0f, 3.0f, 5.0f};
    for (float x : values) s.update(x);
    EXPECT_EQ(4u, s.count);
    EXPECT_FLOAT_EQ(5.0f, s.mean);
    EXPECT_FLOAT_EQ(8.0f / 3.0f, s.variance);
    EXPECT_FLOAT_EQ(0.0f, s.lastResidual);
    s.count = 4294967294u;
    s.update(9.0f);
    EXPECT_EQ(1u, s.count);
    EXPECT_EQ(9.0f, s.mean);
    EXPECT_EQ(0.0f, s.variance);
}

TEST(SensorProcessor, DroppedSamplesAreReportedAtTheMostVerboseLevel) {
    Fixture f;
    for (int i = 0; i < 6; ++i) f.store(kSecond + i * kStep, V3(0.0f, 0.0f, 0.0f), V3(0.0f, 0.0f, 9.81f));
    f.store(kSecond + 8 * kStep, V3(0.0f, 0.0f, 0.0f), V3(0.0f, 0.0f, 9.81f));
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_VERBOSE);
    f.predict(kSecond + 2 * kStep);
    EXPECT_EQ(1, log.countEnding("SensorProcessor::predictFeatures(): dropped accel samples, delta 0.015000 secs"));
    EXPECT_EQ(1, log.countEnding("SensorProcessor::predictFeatures(): dropped gyro samples, delta 0.015000 secs"));
    EXPECT_EQ(6u, f.processor.getAccelDtStats().count);
}

}  // namespace

namespace {

// The gyroscope samples a prediction integrated (those before the aligned
// frame time): their mean and their noise variance over their count, per axis.
TEST(SensorProcessor, ReportsTheMeanOfTheGyroscopeSamplesItIntegrated) {
    Fixture f;
    std::vector<V3> samples;
    for (int i = 0; i <= 20; ++i) {
        const V3 w(0.01f * float(i % 3), -0.02f + 0.001f * float(i), 0.08f);
        samples.push_back(w);
        f.store(kSecond + i * kStep, w, V3(0.0f, 0.0f, 9.81f));
    }
    // Frame at 1.0525 s: samples 1.000 .. 1.050 (eleven) lie before it.
    VIO::SensorProcessor::SampleMean mean;
    ASSERT_TRUE(f.processor.predict(f.kpi, &f.params, *f.ekf, f.resetState, true, kSecond + 52500000, &mean));
    ASSERT_EQ(11, mean.count);
    for (size_t a = 0; a < 3; ++a) {
        double sum = 0.0;
        for (int i = 0; i < 11; ++i) sum += double(samples[size_t(i)].getItem(a));
        EXPECT_NEAR(sum / 11.0, mean.mean.getItem(a), 1e-6) << a;
        EXPECT_NEAR(f.params.Processnoise.varGyroNoise.getItem(a) / 11.0f, mean.varianceOfMean.getItem(a),
                    1e-6f * f.params.Processnoise.varGyroNoise.getItem(a))
            << a;
    }
}

// Before the prediction, the samples stored up to the frame time: the
// gyroscope's and the accelerometer's means, each with its own noise.
TEST(SensorProcessor, ReportsTheMeansOfTheStoredSamplesOfBothSensors) {
    Fixture f;
    std::vector<V3> gyro, accel;
    for (int i = 0; i <= 20; ++i) {
        gyro.push_back(V3(0.01f * float(i % 3), -0.02f + 0.001f * float(i), 0.08f));
        accel.push_back(V3(0.1f * float(i % 2), 0.05f * float(i), 9.81f - 0.01f * float(i)));
        f.store(kSecond + i * kStep, gyro.back(), accel.back());
    }
    // Frame at 1.0525 s: samples 1.000 .. 1.050 (eleven) lie before it.
    const int64_t frame = kSecond + 52500000;
    const VIO::SensorProcessor::SampleMean g = f.processor.storedGyroMean(&f.params, *f.ekf, f.resetState, true, frame);
    const VIO::SensorProcessor::SampleMean a =
        f.processor.storedAccelMean(&f.params, *f.ekf, f.resetState, true, frame);
    ASSERT_EQ(11, g.count);
    ASSERT_EQ(11, a.count);
    for (size_t axis = 0; axis < 3; ++axis) {
        double gs = 0.0, as = 0.0;
        for (size_t i = 0; i < 11; ++i) {
            gs += double(gyro[i].getItem(axis));
            as += double(accel[i].getItem(axis));
        }
        EXPECT_NEAR(gs / 11.0, g.mean.getItem(axis), 1e-6) << axis;
        EXPECT_NEAR(as / 11.0, a.mean.getItem(axis), 1e-5) << axis;
        EXPECT_NEAR(f.params.Processnoise.varGyroNoise.getItem(axis) / 11.0f, g.varianceOfMean.getItem(axis),
                    1e-6f * f.params.Processnoise.varGyroNoise.getItem(axis))
            << axis;
        EXPECT_NEAR(f.params.Processnoise.varAccelNoise.getItem(axis) / 11.0f, a.varianceOfMean.getItem(axis),
                    1e-6f * f.params.Processnoise.varAccelNoise.getItem(axis))
            << axis;
    }
}

}  // namespace
