// The per-camera intrinsic calibration of a two-camera rig (calibrateAllIntrinsics,
// every camera from scratch) on one job (both pooled worker pools held, so the
// cameras run one after the other on the caller) and on four jobs of a lent pool.
#include "VIOCalib/camera/CalibrationOptimizer.h"

#include "AR/Common/Logger.h"
#include "CaptureSet.h"
#include "HeldWorkerPools.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

// 60 frames of two model-3 cameras (focal length 400) and a wide motion.
struct Rig : VIOCalibTest::CaptureSet {
    Rig() : CaptureSet(settings()) { capture.idealCapture(spec, data, 0, 60); }
    static VIOCalibTest::CaptureSettings settings() {
        VIOCalibTest::CaptureSettings s = VIOCalibTest::stereoCaptureSettings();
        s.model = 3;
        s.focal = 400.0f;
        s.motion.motionSeconds = 2.0;
        s.motion.angleAmplitude = VkSequence::Vec3(0.35, 0.35, 0.3);
        s.motion.positionAmplitude = VkSequence::Vec3(0.08, 0.06, 0.12);
        return s;
    }
    VIOCalib::CalibrationInputData data;
};

Rig& rig() {
    static Rig r;
    return r;
}

void BM_CalibrateAllIntrinsics(benchmark::State& state) {
    AR::Common::Logger::getInstance().setLevel(AR::Common::Logger::LEVEL_ERROR);
    Rig& r = rig();
    const VIOCalib::CalibrationOptimizer<3> optimizer(r.imageConfigs, r.config, r.spec, r.report);
    HeldWorkerPools jobs(int(state.range(0)));
    float focal = 0;
    for (auto _ : state) {
        VIO::FullStereoCameraCalibration calibration;
        VIOCalib::AllPatternTransforms poses;
        if (!optimizer.calibrateAllIntrinsics(false, r.data, VIOCalib::SubsetOfTimes(), calibration, poses, "Bench"))
            state.SkipWithError("calibration failed");
        focal = calibration[1].getIntrinsics().focalLength.getItem(0);
    }
    state.counters["frames"] = double(r.data.patterns.size());
    state.counters["f1_err_px"] = std::fabs(double(focal) - 400.0);
}

}  // namespace

BENCHMARK(BM_CalibrateAllIntrinsics)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
