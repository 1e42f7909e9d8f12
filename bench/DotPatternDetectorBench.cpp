// Dot-pattern detection on rendered views of the 34 x 24 calibration target
// (blurred, with noise): the whole detection and each stage on its own, with the
// detector's worker-pool stages on 1 worker (the caller alone) and on 4.
#include "VIOCalib/frontend/DotPatternDetector.h"

#include "DotTargetRenderer.h"
#include "HeldWorkerPools.h"

#include "AR/Common/ConfigNode.h"
#include "AR/Common/Logger.h"
#include "AR/Common/WorkerPool.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

using AR::CV::Image8;
using VIOCalib::DotPatternDetector;

// A view of the whole target: 640 x 480 (dot pitch about 17 pixels, threshold step
// 5) or 1280 x 800 (pitch about 28, step 10).
struct Scene {
    explicit Scene(int width) : config(makeConfig()), spec(config.DotPattern) {
        VIOCalibTest::TargetView view;
        const bool small = width == 640;
        view.width = width;
        view.height = small ? 480 : 800;
        const float f = small ? 500.f : 950.f;
        view.camera.set(AR::Math::Vec2F(float(view.width), float(view.height)), AR::Math::Vec2F(f, f),
                        AR::Math::Vec2F(0.5f * float(view.width - 1), 0.5f * float(view.height - 1)),
                        AR::Math::Vector<float, 8>(0, 0, 0, 0, 0, 0, 0, 0), false);
        double rx[3][3], ry[3][3], tilt[3][3];
        const double deg = M_PI / 180;
        VIOCalibTest::axisAngle(1, 0, 0, (small ? 8 : 6) * deg, rx);
        VIOCalibTest::axisAngle(0, 1, 0, (small ? -6 : -5) * deg, ry);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                tilt[i][j] = 0;
                for (int k = 0; k < 3; ++k) tilt[i][j] += rx[i][k] * ry[k][j];
            }
        VIOCalibTest::placeCamera(config.DotPattern, small ? 1.25 : 1.45, tilt, 0, 0, view);
        target = VIOCalibTest::renderTarget(config.DotPattern, view);
        imageConfig.init(target.image);
    }

    static VIOCalib::CalibConfig makeConfig() {
        AR::Common::ConfigNode root;
        root.setFromXMLString("<Config><VIOCalib/></Config>");
        return VIOCalib::CalibConfig(root);
    }

    VIOCalib::CalibConfig config;
    VIOCalib::DotPatternSpec spec;
    VIOCalibTest::RenderedTarget target;
    VIOCalib::ImageConfig imageConfig;
};

Scene& scene(int width) {
    static Scene small(640);
    static Scene large(1280);
    return width == 640 ? small : large;
}

void quiet() { AR::Common::Logger::getInstance().setLevel(AR::Common::Logger::LEVEL_WARNING); }

VIO::FrameId frameId(int64_t n) { return VIO::FrameId(AR::Common::TimeStamp::fromNanoSeconds(uint64_t(n)), 0); }

// Fresh dots (as the dot finder makes them) at the positions of the given ones.
DotPatternDetector::DetectedDots freshDots(const DotPatternDetector::DetectedDots& dots) {
    DotPatternDetector::DetectedDots out;
    out.reserve(dots.size());
    for (const VIOCalib::DotPtr& d : dots)
        out.push_back(VIOCalib::DotPtr(new VIOCalib::DetectedDot(d->position, d->area, d->ellipse)));
    return out;
}

// The inputs of each stage, computed once.
struct Stages {
    explicit Stages(Scene& s) : detector(s.spec, s.config, s.imageConfig) {
        const Image8& image = s.target.image;
        step = DotPatternDetector::thresholdStep(image.size().getItem(0));
        binary.allocPixels(image.size(), AR::Common::MEMORY_ALIGNMENT_16);
        detector.setIdForDebug(frameId(1));
        detector.thresholdForDotsAtScale(image, step, binary);
        detector.setupTemporaries(binary);
        DotPatternDetector::Contours contours;
        AR::Common::SmartPtr<DotPatternDetector::FindContours> finder(
            new DotPatternDetector::FindContours(binary.bufferSize().getItem(0)));
        finder->findContours(binary, contours);
        detector.findDots(image, contours, dots);
    }
    DotPatternDetector detector;
    int step = 1;
    Image8 binary;
    DotPatternDetector::DetectedDots dots;
};

void BM_Detect(benchmark::State& state) {
    quiet();
    Scene& s = scene(int(state.range(0)));
    HeldWorkerPools workers(int(state.range(1)));
    DotPatternDetector detector(s.spec, s.config, s.imageConfig);
    VIOCalib::Detected2DCalibPattern result(s.spec);
    int64_t n = 0;
    int found = 0;
    for (auto _ : state) found += detector.detect(frameId(++n), s.target.image, result);
    state.counters["validated"] = double(found) / double(n);
}

void BM_StageThreshold(benchmark::State& state) {
    quiet();
    Scene& s = scene(int(state.range(0)));
    HeldWorkerPools workers(int(state.range(1)));
    DotPatternDetector detector(s.spec, s.config, s.imageConfig);
    Image8 binary;
    binary.allocPixels(s.target.image.size(), AR::Common::MEMORY_ALIGNMENT_16);
    const int step = DotPatternDetector::thresholdStep(s.imageConfig.width);
    for (auto _ : state) detector.thresholdForDotsAtScale(s.target.image, step, binary);
}

void BM_StageContours(benchmark::State& state) {
    quiet();
    Scene& s = scene(int(state.range(0)));
    Stages stages(s);
    AR::Common::SmartPtr<DotPatternDetector::FindContours> finder(
        new DotPatternDetector::FindContours(stages.binary.bufferSize().getItem(0)));
    size_t dots = 0;
    for (auto _ : state) {
        DotPatternDetector::Contours contours;
        finder->findContours(stages.binary, contours);
        DotPatternDetector::DetectedDots found;
        stages.detector.findDots(s.target.image, contours, found);
        dots = found.size();
    }
    state.counters["dots"] = double(dots);
}

void BM_StageGraph(benchmark::State& state) {
    quiet();
    Scene& s = scene(int(state.range(0)));
    HeldWorkerPools workers(int(state.range(1)));
    Stages stages(s);
    for (auto _ : state) {
        state.PauseTiming();
        DotPatternDetector::DetectedDots dots = freshDots(stages.dots);
        state.ResumeTiming();
        stages.detector.setupNeighbors_binning(s.target.image, dots);
        state.PauseTiming();
        stages.detector.cleanupMem(dots);
        dots.clear();
        state.ResumeTiming();
    }
}

void BM_StageAssignment(benchmark::State& state) {
    quiet();
    Scene& s = scene(int(state.range(0)));
    Stages stages(s);
    int found = 0, n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        DotPatternDetector::DetectedDots dots = freshDots(stages.dots);
        stages.detector.setupNeighbors_binning(s.target.image, dots);
        VIOCalib::Detected2DCalibPattern detection(s.spec);
        DotPatternDetector::DetectedDots apices;
        state.ResumeTiming();
        found += stages.detector.findApexCandidates(stages.binary, dots, apices) &&
                 stages.detector.findPattern(s.target.image, dots, apices, detection);
        ++n;
        state.PauseTiming();
        stages.detector.cleanupMem(dots);
        dots.clear();
        state.ResumeTiming();
    }
    state.counters["found"] = double(found) / double(n);
}

void BM_StageValidation(benchmark::State& state) {
    quiet();
    Scene& s = scene(int(state.range(0)));
    Stages stages(s);
    DotPatternDetector::DetectedDots dots = freshDots(stages.dots);
    stages.detector.setupNeighbors_binning(s.target.image, dots);
    VIOCalib::Detected2DCalibPattern detection(s.spec);
    DotPatternDetector::DetectedDots apices;
    const bool found = stages.detector.findApexCandidates(stages.binary, dots, apices) &&
                       stages.detector.findPattern(s.target.image, dots, apices, detection);
    int valid = 0, n = 0;
    for (auto _ : state) {
        valid += found && stages.detector.validateDetection(s.target.image, dots, detection);
        ++n;
    }
    stages.detector.cleanupMem(dots);
    state.counters["valid"] = double(valid) / double(n);
}

}  // namespace

BENCHMARK(BM_Detect)->ArgsProduct({{640, 1280}, {1, 4}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StageThreshold)->ArgsProduct({{640, 1280}, {1, 4}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StageContours)->Arg(640)->Arg(1280)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StageGraph)->ArgsProduct({{640, 1280}, {1, 4}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StageAssignment)->Arg(640)->Arg(1280)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StageValidation)->Arg(640)->Arg(1280)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
