// Loop-closing geometry: the pose graph built and solved over a drifted ring of
// keyframes with one loop edge (50, 100 and 200 keyframes; a closing holds up
// the map commands meanwhile), the retriangulation of every map point (10k and
// 50k points), and the map-point octree: building it and k = 3 queries against
// a brute-force scan. Every repetition starts from the same map.
#include "LoopClosingScene.h"

#include "SLAM/Mapper/LoopClosing/LoopMapCorrection.h"
#include "SLAM/Mapper/LoopClosing/PoseGraph.h"
#include "SLAM/Mapper/LoopClosing/Point.h"

#include "AR/Common/Logger.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

using namespace MapOptimizerTest;
using SLAM::Mapper::MapOptimizer::PoseGraph;

const SLAM::Pose kBias(AR::Math::SO3<float>::exp(vec(0.001f, 0.004f, -0.002f)), vec(0.01f, -0.01f, 0.01f));

void BM_PoseGraphBuildAndSolve(benchmark::State& state) {
    AR::Common::Logger::getInstance().setLevel(AR::Common::Logger::LEVEL_ERROR);
    LoopClosingTest::DriftedRing ring(int(state.range(0)), kBias);
    for (auto _ : state) {
        state.PauseTiming();
        ring.restore();
        state.ResumeTiming();
        PoseGraph graph;
        graph.solver.verbose = false;
        graph.buildGraph(ring.scene.map, 0);
        graph.addEdge(ring.kf.back(), ring.kf.front());
        graph.transformCostPool[graph.transformCostPool.size() - 1].transform = ring.loop;
        SLAM::KeyframeIdVector constant;
        constant.push_back(ring.kf.front()->getId());
        graph.prepare(ring.scene.map, constant);
        graph.solve();
        graph.applyPoseUpdates(ring.scene.map, false);
        benchmark::DoNotOptimize(graph.lastResult.error);
    }
    state.counters["keyframes"] = double(state.range(0));
}
BENCHMARK(BM_PoseGraphBuildAndSolve)->Arg(50)->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond);

// The build alone: candidates from the map graph, sort, spanning forest, constraints.
void BM_PoseGraphBuild(benchmark::State& state) {
    AR::Common::Logger::getInstance().setLevel(AR::Common::Logger::LEVEL_ERROR);
    LoopClosingTest::DriftedRing ring(int(state.range(0)), kBias);
    PoseGraph graph;
    for (auto _ : state) {
        graph.buildGraph(ring.scene.map, 0);
        benchmark::DoNotOptimize(graph.poseGraph.size());
    }
}
BENCHMARK(BM_PoseGraphBuild)->Arg(50)->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond);

void BM_RetriangulateAllMapPoints(benchmark::State& state) {
    AR::Common::Logger::getInstance().setLevel(AR::Common::Logger::LEVEL_ERROR);
    Scene scene;
    scene.build(10, int(state.range(0)));
    SLAM::Mapper::LoopMapCorrection correction;
    const SLAM::Pose newest = scene.keyframes.back()->getPose();
    // The first run settles the outliers; later runs redo the same work.
    correction.retriangulateAllMapPoints(scene.map, newest);
    for (auto _ : state) correction.retriangulateAllMapPoints(scene.map, newest);
    state.counters["points"] = double(state.range(0));
}
BENCHMARK(BM_RetriangulateAllMapPoints)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

const float kCentre[3] = {0.0f, 0.0f, 0.0f};
const float kSize[3] = {2.0f, 2.0f, 2.0f};

// Build the tree and ask for the 3 nearest neighbours of every point.
void BM_OctreeBuildAndQuery(benchmark::State& state) {
    AR::Common::Logger::getInstance().setLevel(AR::Common::Logger::LEVEL_ERROR);
    const std::vector<SLAM::Mapper::Point> points = LoopClosingTest::pointCloud(size_t(state.range(0)));
    AR::CV::OrthTreeSimpleAllocator pool(16384, "LoopCloser");
    SLAM::Mapper::PointOctree::PointInformationVector out;
    for (auto _ : state) {
        SLAM::Mapper::PointOctree tree(kCentre, kSize, pool);
        for (const SLAM::Mapper::Point& p : points) tree.addPoint(&p);
        for (const SLAM::Mapper::Point& p : points) tree.getKNearestNeighboursWithDistanceNR(&p, 3u, out);
        benchmark::DoNotOptimize(out.size());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_OctreeBuildAndQuery)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

// The same answers by scanning every point for every query.
void BM_BruteForceNearest(benchmark::State& state) {
    const std::vector<SLAM::Mapper::Point> points = LoopClosingTest::pointCloud(size_t(state.range(0)));
    for (auto _ : state) {
        for (const SLAM::Mapper::Point& q : points) {
            float best[3] = {1e30f, 1e30f, 1e30f};
            for (const SLAM::Mapper::Point& p : points) {
                if (&p == &q) continue;
                float s = 0.0f;
                for (int a = 0; a < 3; ++a) {
                    const float d = p.position.getItem(a) - q.position.getItem(a);
                    s += d * d;
                }
                if (s < best[2]) {
                    best[2] = s;
                    if (best[2] < best[1]) std::swap(best[1], best[2]);
                    if (best[1] < best[0]) std::swap(best[0], best[1]);
                }
            }
            benchmark::DoNotOptimize(best[0]);
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_BruteForceNearest)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
