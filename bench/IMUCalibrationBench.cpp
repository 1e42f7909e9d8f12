// The IMU-camera calibration: one IMU term evaluated with floats (the cost) and
// with 37-slot autodiff scalars (the Jacobian) against its sample count, the
// float cost at several log levels (nothing is formatted below a line's level),
// the bias prior; one step and the whole calibrateIMU on 30 s captures (IMU at
// 200 and 1000 Hz, frames at 10 per second, ideal detections of the synthetic
// stereo capture), and the search at its longest (every offset up to 1 s tried).
#include "VIOCalib/camera/CalibrationOptimizer.h"
#include "VIOCalib/imu/IMUConstraint.h"

#include "AR/Common/Logger.h"
#include "AR/Math/ADSeeding.h"
#include "IMUCaptureSet.h"

#include <map>
#include <memory>

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

using VIOCalib::IMUConstraint;
using VIOCalib::IMUParams;
typedef AR::Math::SE3<float> Pose;

AR::Common::TimeStamp at(double seconds) {
    return AR::Common::TimeStamp::fromNanoSeconds(uint64_t(std::llround(seconds * 1e9)));
}

// One term over 1/30 s with n samples of a turning, accelerating body, and the
// point it is evaluated at.
struct TermScene {
    explicit TermScene(int n) {
        const double T = 1.0 / 30.0;
        for (int k = 0; k < n; ++k) {
            VIO::IMUMeasurement m;
            m.time = 10.0 + k * T / n;
            m.accel = VIO::V3(0.8f + 0.01f * float(k), -9.5f, 1.2f - 0.005f * float(k));
            m.gyro = VIO::V3(0.6f, -0.4f + 0.003f * float(k), 0.9f);
            data.imuMeasurements.push_back(m);
        }
        uint32_t idx = 0;
        term = IMUConstraint(data, at(10.0), at(10.0 + T), 0.0, VIO::V3(0.0f, -9.79f, 0.0f), &useAllParams, &config,
                             &warning, idx);
        for (size_t i = 0; i < size_t(IMUParams::DIMS); ++i) params.params.getItem(i) = 0.002f * float(i);
        pose1 = Pose(AR::Math::SO3<float>::exp(VIO::V3(0.1f, -0.2f, 0.3f)), VIO::V3(0.02f, -0.05f, 0.6f));
        v1 = VIO::V3(0.2f, -0.1f, 0.05f);
        term.integrate(params.params, pose1, v1, pose2, v2);
        pose2 = pose2.inverse();
    }

    VIOCalib::CalibConfig config;
    VIOCalib::IMUData data;
    bool useAllParams = true;
    bool warning = false;
    IMUConstraint term;
    IMUParams params;
    Pose pose1, pose2;
    VIO::V3 v1, v2;
};

void BM_IMUTermFloat(benchmark::State& state) {
    AR::Common::Logger::getInstance().setLevel(AR::Common::Logger::LEVEL_ERROR);
    const TermScene s(int(state.range(0)));
    IMUConstraint::ResidualVector r;
    for (auto _ : state) {
        s.term(r, s.params.params, s.pose1, s.pose2, s.v1, s.v2);
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_IMUTermAD(benchmark::State& state) {
    AR::Common::Logger::getInstance().setLevel(AR::Common::Logger::LEVEL_ERROR);
    const TermScene s(int(state.range(0)));
    constexpr int W = IMUConstraint::NUM_AD_PARAMS;
    AR::Math::Vector<IMUConstraint::ADType, 15> r;
    for (auto _ : state) {
        // The seeding is part of each linearisation, as the constraint set does it.
        s.term(r, AR::Math::makeADVector<W>(s.params.params, 0), AR::Math::makeADSE3<W>(s.pose1, 19),
               AR::Math::makeADSE3<W>(s.pose2, 25), AR::Math::makeADVector<W>(s.v1, 31),
               AR::Math::makeADVector<W>(s.v2, 34));
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}

// 7 samples (200 Hz at 30 frames per second) at log level 0, 1 (ERROR), 3 (DEBUG,
// the default; the term writes nothing) and 4 (INFO: one line).
void BM_IMUTermFloatAtLevel(benchmark::State& state) {
    AR::Common::Logger& logger = AR::Common::Logger::getInstance();
    const AR::Common::Logger::LEVEL before = logger.getLevel();
    logger.setLevel(AR::Common::Logger::LEVEL(state.range(0)));
    const TermScene s(7);
    IMUConstraint::ResidualVector r;
    for (auto _ : state) {
        s.term(r, s.params.params, s.pose1, s.pose2, s.v1, s.v2);
        benchmark::DoNotOptimize(r);
    }
    logger.setLevel(before);
}

void BM_IMUBiasPrior(benchmark::State& state) {
    VIOCalib::CalibConfig config;
    VIOCalib::IMUBiasConstraint bias(config.IMU);
    bias.numIMUConstraints = 900.0f;
    IMUParams p;
    for (size_t i = 0; i < size_t(IMUParams::DIMS); ++i) p.params.getItem(i) = 0.002f * float(i);
    AR::Math::Vector<AR::Math::ad<float, 19>, 16> r;
    for (auto _ : state) {
        bias(r, AR::Math::makeADVector<19>(p.params, 0));
        benchmark::DoNotOptimize(r);
    }
}

// Captures of 30 s by IMU rate, made once; the poses of a run are copies.
VIOCalibTest::IMUCaptureSet& capture(int imuRate) {
    static std::map<int, std::unique_ptr<VIOCalibTest::IMUCaptureSet>> sets;
    std::unique_ptr<VIOCalibTest::IMUCaptureSet>& set = sets[imuRate];
    if (!set) set.reset(new VIOCalibTest::IMUCaptureSet(VIOCalibTest::imuCaptureSettings(30.0, double(imuRate))));
    return *set;
}

// The first step of an attempt (the bias prior), at log level 0 or 3 (the default).
void BM_IMUStep(benchmark::State& state) {
    AR::Common::Logger& logger = AR::Common::Logger::getInstance();
    VIOCalibTest::IMUCaptureSet& set = capture(int(state.range(0)));
    logger.setLevel(AR::Common::Logger::LEVEL(state.range(1)));
    for (auto _ : state) {
        state.PauseTiming();
        VIOCalib::AllPatternTransforms poses = VIOCalibTest::clonePoses(set.poses);
        VIOCalib::CalibrationReport report("bench");
        VIOCalib::ExtrinsicCalibOptimizer<2> optimizer(set.config, set.spec, set.imageConfigs, report);
        VIOCalib::ExtrinsicCalibBase::VelocityMapOwner velocities;
        IMUParams p;
        VIOCalib::IMUOptimizationMode mode;
        mode.biasConstraint = true;
        state.ResumeTiming();
        const bool ok = optimizer.calibrateIMU(set.data, VIOCalib::SubsetOfTimes(), poses, set.rig, set.imu, p, mode,
                                               velocities);
        benchmark::DoNotOptimize(ok);
    }
    logger.setLevel(AR::Common::Logger::LEVEL_ERROR);
}

// calibrateIMU over a copy of the capture's poses and detections.
bool calibrate(benchmark::State& state, const VIOCalibTest::IMUCaptureSet& set, const VIOCalib::CalibConfig& config) {
    state.PauseTiming();
    VIOCalib::AllPatternTransforms poses = VIOCalibTest::clonePoses(set.poses);
    VIOCalib::CalibrationInputData data = set.data;
    VIOCalib::CalibrationReport report("bench");
    VIOCalib::CalibrationOptimizer<2> optimizer(set.imageConfigs, config, set.spec, report);
    IMUParams p;
    state.ResumeTiming();
    return optimizer.calibrateIMU(poses, set.rig, data, set.imu, p);
}

// calibrateIMU with the default steps: pose priors, validation, both steps.
void BM_CalibrateIMU(benchmark::State& state) {
    AR::Common::Logger::getInstance().setLevel(AR::Common::Logger::LEVEL_ERROR);
    const VIOCalibTest::IMUCaptureSet& set = capture(int(state.range(0)));
    bool ok = false;
    for (auto _ : state) ok = calibrate(state, set, set.config);
    state.counters["success"] = ok ? 1 : 0;
}

// The longest search, "IMU.bruteForceTimeAlignmentSeconds" 1.0: every attempt
// runs both steps to the end and fails the final test (an RMS threshold no fit
// meets), so the first attempt and all twelve of the search run.
void BM_BruteForceWorstCase(benchmark::State& state) {
    AR::Common::Logger::getInstance().setLevel(AR::Common::Logger::LEVEL_OFF);
    const VIOCalibTest::IMUCaptureSet& set = capture(200);
    VIOCalib::CalibConfig config = set.config;
    config.IMU.bruteForceTimeAlignmentSeconds = 1.0f;
    config.Optimization.sigmaThresholdForConvergence = 1e-4f;
    bool ok = true;
    for (auto _ : state) ok = calibrate(state, set, config);
    state.counters["success"] = ok ? 1 : 0;
}

BENCHMARK(BM_IMUTermFloat)->Arg(1)->Arg(7)->Arg(34)->Arg(100)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_IMUTermAD)->Arg(1)->Arg(7)->Arg(34)->Arg(100)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_IMUTermFloatAtLevel)->Arg(0)->Arg(1)->Arg(3)->Arg(4)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_IMUBiasPrior)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_IMUStep)->Args({200, 0})->Args({200, 3})->Args({1000, 3})->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_CalibrateIMU)->Arg(200)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_BruteForceWorstCase)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
