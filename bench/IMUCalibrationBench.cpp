// The IMU-camera calibration: one IMU term evaluated with floats (the cost) and
// with 37-slot autodiff scalars (the Jacobian) against its sample count, the
// float cost at several log levels (nothing is formatted below a line's level),
// and the bias prior.
#include "VIOCalib/IMUConstraint.h"

#include "AR/Common/Logger.h"
#include "AR/Math/ADSeeding.h"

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

BENCHMARK(BM_IMUTermFloat)->Arg(1)->Arg(7)->Arg(34)->Arg(100)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_IMUTermAD)->Arg(1)->Arg(7)->Arg(34)->Arg(100)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_IMUTermFloatAtLevel)->Arg(0)->Arg(1)->Arg(3)->Arg(4)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_IMUBiasPrior)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
