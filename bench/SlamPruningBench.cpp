// Tracking-keyframe pruning: one candidate-pair comparison (the average NCC of
// the shared points' warped patches) between two views of a textured plane,
// with 30 and 100 shared points.
#include <benchmark/benchmark.h>

#include "SearchScene.h"

#include "SLAM/Mapper/MapCommands/MapCommandPruneTrackingKeyframe.h"

#include "AR/Common/Logger.h"

#include <vector>

namespace {

using AR::Math::Vec2F;
using AR::Math::Vec3F;

// Times computeAverageNCC on a scene of two keyframes whose views differ by a small shift and a
// 0.01 turn. The shared points are placed by sending pixels of the first view onto the plane, and
// both keyframes are named as their observers. The average and count that the last call left
// behind become the counters.
void BM_PruningCandidatePair(benchmark::State& state) {
    AR::Common::Logger::getInstance().setLevel(AR::Common::Logger::LEVEL_ERROR);
    SlamSearchTest::SearchScene scene(SlamSearchTest::pinholeCamera(640, 480, 500.0f));
    const SLAM::Pose poseA = SlamSearchTest::poseAt(Vec3F(0.0f, 0.0f, 0.0f), 0.0f, 0.0f, 0.0f);
    SLAM::SourceKeyframe* a = scene.addKeyframe(1, poseA);
    SLAM::SourceKeyframe* b = scene.addKeyframe(2, SlamSearchTest::poseAt(Vec3F(0.03f, 0.01f, 0.0f), 0.0f, 0.01f, 0.0f));
    const int n = static_cast<int>(state.range(0));
    for (int j = 0; j < n; ++j) {
        // Ten points fill a row, so j = 99 lands at (544, 400). Rows stay inside 480 lines up to j
        // = 109; j = 110 would give y = 480.
        const Vec2F pixel(40.0f + 56.0f * (j % 10), 40.0f + 40.0f * (j / 10));
        scene.addPoint(scene.planePoint(poseA, pixel), Vec3F(0.0f, 0.0f, -1.0f), {a, b});
    }
    SLAM::Mapper::MapCommandPruneTrackingKeyframe command;
    int avg = 0, count = 0;
    for (auto _ : state) {
        command.computeAverageNCC(scene.map, a->getId(), b->getId(), avg, count);
        benchmark::DoNotOptimize(avg);
    }
    state.counters["matched"] = count;
    state.counters["avgNCC"] = avg;
}
BENCHMARK(BM_PruningCandidatePair)->Arg(30)->Arg(100)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
