// Target poses of a synthetic stereo capture (ideal detections of the 34 x 24
// target with 0.2 pixel noise): findLocalPatternTransformPriors over 40 frames of
// two cameras, on 1 job (the caller alone) and on 4, in detections per second;
// and one pose fit on its own.
#include "VIOCalib/frontend/FindTargetPoses.h"

#include "AR/Common/Logger.h"
#include "CaptureSet.h"
#include "HeldWorkerPools.h"

#include <benchmark/benchmark.h>

namespace {

// Poses of 40 frames of both cameras.
struct Capture : VIOCalibTest::CaptureSet {
    Capture() : CaptureSet(VIOCalibTest::stereoCaptureSettings()) {
        for (int k = 0; k < 40; ++k) capture.idealCapture(spec, data, k, 1);
        for (const auto& frame : data.patterns) detections += int(frame.second.size());
    }
    VIOCalib::CalibrationInputData data;
    int detections = 0;
};

Capture& capture() {
    static Capture c;
    return c;
}

void BM_FindLocalPatternTransformPriors(benchmark::State& state) {
    AR::Common::Logger::getInstance().setLevel(AR::Common::Logger::LEVEL_ERROR);
    Capture& c = capture();
    HeldWorkerPools jobs(int(state.range(0)));
    for (auto _ : state) {
        VIOCalib::AllPatternTransforms poses;
        c.finder().findLocalPatternTransformPriors(c.data, c.rig, poses, false);
        benchmark::DoNotOptimize(poses);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * c.detections);
    state.counters["detections/s"] =
        benchmark::Counter(double(c.detections), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_OnePoseFit(benchmark::State& state) {
    AR::Common::Logger::getInstance().setLevel(AR::Common::Logger::LEVEL_ERROR);
    Capture& c = capture();
    const auto& frame = *c.data.patterns.begin();
    VIOCalib::Detected2DCalibPatterns mono;
    mono.insert(*frame.second.begin());
    const VIO::FrameId frameId(frame.first, 0);
    for (auto _ : state) {
        VIOCalib::PosePtr pose;
        benchmark::DoNotOptimize(c.finder().findOnePatternTransform(c.rig, mono, pose, false, false, frameId));
    }
}

}  // namespace

BENCHMARK(BM_FindLocalPatternTransformPriors)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OnePoseFit)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
