// Stereo matching of 100 and 400 keypoints between the two 640 x 480 images of
// the test scenes' rig looking at a slanted textured plane about 2 m away, for
// patch sides 8, 16 and 26 and matching measures 0, 3 and 4, on the caller
// alone ("1 worker": both pooled worker pools held by the benchmark) and on a
// lent pool of four. Every keypoint searches from 0.3 m to infinity. Heap
// allocations after a warm call are counted per iteration.
#include "AllocationCount.h"
#include "AR/Common/WorkerPool.h"
#include "VIO/testscene/StereoScene.h"
#include "VIO/common/SensorFusionParameters.h"
#include "VIO/stereo/Stereo.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

using VIO::Stereo;

const VIOTest::StereoScene& scene() {
    static const VIOTest::TexturedPlane plane = VIOTest::makeStereoPlane(2.0f, 0.61f, 13u);
    static const VIOTest::StereoScene stereoScene(plane);
    return stereoScene;
}

// n keypoints spread over the part of the left image that the right camera sees.
Stereo::StereoFeatureMatchVector requests(int n, const Stereo::StereoConfig& config) {
    const std::vector<VIO::V2> grid = scene().gridKeypoints(16, 32.0f);
    Stereo::StereoFeatureMatchVector list;
    const size_t stride = grid.size() / size_t(n);
    for (int i = 0; i < n; ++i) {
        Stereo::StereoFeatureMatch match;
        match.cameraIdx = 0;
        match.keypoint = grid[size_t(i) * stride];
        match.depthRange = Stereo::DepthRange(config);
        list.push_back(match);
    }
    return list;
}

// Arguments: keypoints, patch side, measure, workers (1 or 4).
void BM_StereoMatch(benchmark::State& state) {
    const int n = int(state.range(0));
    VIO::SensorFusionParameters params;
    params.StereoCfg.patchSize = int(state.range(1));
    params.StereoCfg.matchingMeasure = static_cast<uint8_t>(state.range(2));
    std::unique_ptr<AR::Common::WorkerPoolPool::Scoped> first, second;
    if (state.range(3) == 1) {
        first.reset(new AR::Common::WorkerPoolPool::Scoped(AR::Common::WorkerPoolPool::get().getScopedRealPool()));
        second.reset(new AR::Common::WorkerPoolPool::Scoped(AR::Common::WorkerPoolPool::get().getScopedRealPool()));
    }
    Stereo stereo;
    stereo.init(&params);
    Stereo::StereoFeatureMatchVector list = requests(n, params.StereoCfg);
    const VIOTest::StereoScene& s = scene();
    stereo.matchStereoKeypointsNew(s.left(), s.right(), s.rig(), nullptr, list);  // warm: the workspaces grow
    const int sitesBefore = stereo.getStats().numSitesTotal.load();
    int matched = 0;
    const uint64_t before = bench::startCounting(state);
    for (auto _ : state) {
        matched = 0;
        for (Stereo::StereoFeatureMatch& match : list) {
            if (match.foundMatch()) match.clearSolution();
        }
        stereo.matchStereoKeypointsNew(s.left(), s.right(), s.rig(), nullptr, list);
        for (const Stereo::StereoFeatureMatch& match : list) matched += match.foundMatch() ? 1 : 0;
    }
    bench::reportAllocations(state, before);
    const double sites = double(stereo.getStats().numSitesTotal.load() - sitesBefore);
    state.counters["matched"] = double(matched);
    state.counters["sites/request"] = state.iterations() ? sites / double(state.iterations()) / double(n) : 0.0;
    state.counters["per_request"] = benchmark::Counter(
        double(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["per_site"] = benchmark::Counter(sites, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_StereoMatch)
    ->ArgNames({"keypoints", "patch", "measure", "workers"})
    ->ArgsProduct({{100, 400}, {8, 16, 26}, {0, 3, 4}, {1, 4}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
