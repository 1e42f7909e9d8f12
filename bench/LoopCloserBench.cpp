// The whole loop closing (closeLoop) on the map optimiser's scene: K keyframes
// along a path looking into a box of P points, the first keyframe as the
// reference with 24 duplicated points of the gap and an exact report. It runs
// the reference pose, the voter, the pose-graph solve, the retriangulation,
// the gap merge and the bundle adjustment around the gap; this is how long map
// commands wait. The gap merge alone is timed too. Every repetition starts
// from a fresh map.
#include "MapOptimizerScene.h"

#include "SLAM/map/MapVoter.h"
#include "SLAM/Mapper/LoopCloser/LoopCloser.h"

#include "AR/Common/Logger.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

namespace {

using namespace MapOptimizerTest;
typedef Relocator::ILoopDetector::Report Report;

struct GapScene {
    GapScene(int numKeyframes, int numPoints) : closer(scene.config) {
        scene.build(numKeyframes, numPoints);
        SLAM::SourceKeyframe* reference = scene.keyframes.front();
        LoopCloser::resetReport(report);
        report.status = Report::LOOP_FOUND;
        report.keyframeId = reference->getId().uniqueId.get();
        report.transformation.rotation() = AR::Math::Matrix<float, 3, 3>(AR::Math::IdentityMatrix(3));
        report.scale = 1.0f;
        int pairs = 0;
        for (size_t i = 0; i < scene.points.size() && pairs < 24; ++i) {
            const AR::Math::Vec3F X = scene.points[i]->getPosition();
            AR::Math::Vec2F plane;
            if (!projectThrough(reference->getPose(), X, plane)) continue;
            if (std::fabs(plane.getItem(0)) > 0.6f || std::fabs(plane.getItem(1)) > 0.45f) continue;
            SLAM::SourceMapPoint* own = scene.addPoint(X + vec(0.01f, 0.0f, 0.0f));
            const AR::Math::Vec2F pix(500.0f * plane.getItem(0) + 320.0f, 500.0f * plane.getItem(1) + 240.0f);
            const SLAM::ObservationId obs = own->addObservation(reference, pix, plane, 0.2f);
            reference->addObservation(SLAM::SourceKeyframe::Observation(own->getId(), obs, true));
            AR::CV::Correspondence<unsigned int, unsigned int, float> pair;
            pair.object = scene.points[i]->getId().uniqueId.get();
            pair.observation = own->getId().uniqueId.get();
            pair.metadata = 0.0f;
            report.inliers.push_back(pair);
            ++pairs;
        }
        scene.map->getMapVoter()->update(scene.map);
    }
    typedef SLAM::Mapper::LoopCloser LoopCloser;

    Scene scene;
    LoopCloser closer;
    Report report;
};

void BM_CloseLoop(benchmark::State& state) {
    AR::Common::Logger::getInstance().setLevel(AR::Common::Logger::LEVEL_ERROR);
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<GapScene> s(new GapScene(int(state.range(0)), int(state.range(1))));
        state.ResumeTiming();
        s->closer.runTest(s->scene.map, s->report);
        benchmark::DoNotOptimize(s->closer.hasSucceeded());
        state.PauseTiming();
        if (!s->closer.hasSucceeded()) {
            state.SkipWithError("the loop did not close");
            break;
        }
        s.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_CloseLoop)
    ->Args({50, 10000})
    ->Args({100, 20000})
    ->Args({200, 50000})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

void BM_MergeGapMapPoints(benchmark::State& state) {
    AR::Common::Logger::getInstance().setLevel(AR::Common::Logger::LEVEL_ERROR);
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<GapScene> s(new GapScene(int(state.range(0)), int(state.range(1))));
        s->closer.getReportForUpdate() = s->report;
        state.ResumeTiming();
        s->closer.mergeGapMapPoints(*s->scene.map);
        state.PauseTiming();
        s.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_MergeGapMapPoints)
    ->Args({100, 20000})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
