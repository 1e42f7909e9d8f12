// The calibration run of a finished capture: optimizeParams (what the end of a
// capture runs for the configured model) on a stereo model-8 capture of about
// 300 thinned detections with cross-validation, IMU calibration off and on, and
// the model selection (all eight models, IMU calibration off).
#include "VIOCalib/CalibrationRun.h"

#include "AR/Common/Logger.h"
#include "CaptureSet.h"

#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <string>

namespace {

// The run's rig over 20 s at 15 fps, 2 s still at each end.
VIOCalibTest::CaptureSettings settings() {
    VIOCalibTest::CaptureSettings s = VIOCalibTest::runCaptureSettings();
    s.fps = 15.0;
    s.motion.restSeconds = 2.0;
    s.motion.motionSeconds = 16.0;
    s.endRestSeconds = 2.0;
    return s;
}

struct Capture : VIOCalibTest::CaptureSet {
    Capture() : CaptureSet(settings()) {
        capture.idealCapture(spec, data);
        const int samples = int(capture.numFrames() / capture.settings.fps * 200.0);
        for (int k = 0; k < samples; ++k) {
            const VIOCalibTest::IMUPair pair = capture.imu(k / 200.0);
            imu.addIMUMeasPair(pair.gyro, pair.accel);
        }
        // The run's files go to a fresh folder.
        char folder[] = "/tmp/bench_calibration_run_XXXXXX";
        const std::string dir = mkdtemp(folder) ? folder : "/tmp";
        config.Save.calibrationSaveDir = dir.c_str();
        config.Save.debugSaveDir = (dir + "/debug").c_str();
        config.Save.calibrationResultsCSV = (dir + "/Results.csv").c_str();
        mkdir((dir + "/debug").c_str(), 0750);
        config.Camera.model = 8;
        // Ideal detections keep 8 pixels from the border: the corner tiles stay empty.
        config.Validation.validateCoverage = false;
    }
    VIOCalib::CalibrationInputData data;
    VIOCalib::IMUData imu;
};

Capture& capture() {
    static Capture c;
    return c;
}

float statOf(const VIOCalib::CalibrationReport& report, const char* name) {
    for (const auto& s : report.getStats())
        if (std::string(s.first.c_str()) == name) return s.second;
    return NAN;
}

void BM_OptimizeParams(benchmark::State& state) {
    AR::Common::Logger::getInstance().setLevel(AR::Common::Logger::LEVEL_ERROR);
    Capture& c = capture();
    VIOCalib::CalibConfig config = c.config;
    config.Optimization.calibrateIMU = state.range(0) != 0;
    float baseline = 0, focal = 0;
    size_t thinned = 0;
    for (auto _ : state) {
        VIOCalib::CalibrationInputData data = c.data;
        VIOCalib::CalibrationReport report("bench");
        if (!VIOCalib::optimizeParams(c.imageConfigs, config, data, c.imu, c.spec, report))
            state.SkipWithError(report.getFailureReasons().c_str());
        baseline = statOf(report, "Cam_baseline");
        focal = statOf(report, "Cam_left_FL");
        thinned = size_t(statOf(report, "NumDetectionTimes"));
    }
    state.counters["frames"] = double(c.data.patterns.size());
    state.counters["thinned"] = double(thinned);
    state.counters["f_err_px"] = std::fabs(double(focal) - 400.0);
    state.counters["baseline_err_mm"] = std::fabs(double(baseline) - 0.08) * 1000.0;
}

void BM_ModelSelection(benchmark::State& state) {
    AR::Common::Logger::getInstance().setLevel(AR::Common::Logger::LEVEL_ERROR);
    Capture& c = capture();
    VIOCalib::CalibConfig config = c.config;
    config.Camera.modelSelectionMode = true;
    for (auto _ : state)
        if (!VIOCalib::optimizeParamsForEveryModel(c.imageConfigs, config, c.data, c.imu, c.spec, "bench"))
            state.SkipWithError("every model failed");
    state.counters["frames"] = double(c.data.patterns.size());
}

}  // namespace

BENCHMARK(BM_OptimizeParams)->ArgName("imu")->Arg(0)->Arg(1)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_ModelSelection)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

BENCHMARK_MAIN();
