// The calibration run of a finished capture: optimizeParams (what the end of a
// capture runs for the configured model) on a stereo model-8 capture of about
// 300 thinned detections with cross-validation, IMU calibration off and on, and
// the model selection (all eight models, IMU calibration off).
#include "VIOCalib/camera/CalibrationRun.h"

#include "AR/Common/Logger.h"
#include "CaptureSet.h"
#include "IMUCaptureSet.h"

#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <string>

namespace {

struct Capture : VIOCalibTest::CaptureSet {
    Capture() : CaptureSet(VIOCalibTest::handHeldCaptureSettings()) {
        capture.idealCapture(spec, data);
        // The IMU of the IMU calibration's tests: 200 Hz, biases, scales, a pose
        // on the rig and a 4 ms clock offset.
        imu = capture.imuStream(VIOCalibTest::imuCaptureSettings(20.0, 200.0).imu);
        // As the end of a capture prepares them.
        imu.fixIMUData(config.IMU);
        imu.smooth(config.IMU);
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
        // The end-to-end case's checks of a hand-held capture.
        config.Validation.minRollDegrees = 30.0f;
        config.Validation.minDepthRatio = 1.5f;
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
    float baseline = 0, focal = 0, tbcX = 0;
    size_t thinned = 0;
    for (auto _ : state) {
        VIOCalib::CalibrationInputData data = c.data;
        VIOCalib::CalibrationReport report("bench");
        if (!VIOCalib::optimizeParams(c.imageConfigs, config, data, c.imu, c.spec, report))
            state.SkipWithError(report.getFailureReasons().c_str());
        baseline = statOf(report, "Cam_baseline");
        focal = statOf(report, "Cam_left_FL");
        thinned = size_t(statOf(report, "NumDetectionTimes"));
        tbcX = statOf(report, "IMU_Tbc_X");
    }
    state.counters["frames"] = double(c.data.patterns.size());
    state.counters["thinned"] = double(thinned);
    state.counters["f_err_px"] = std::fabs(double(focal) - 400.0);
    state.counters["baseline_err_mm"] = std::fabs(double(baseline) - 0.08) * 1000.0;
    if (config.Optimization.calibrateIMU) state.counters["tbc_x_err_mm"] = std::fabs(double(tbcX) - 0.03) * 1000.0;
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
