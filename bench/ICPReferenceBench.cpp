// ICP reference points of a 320 x 240 depth map (a box room seen from inside):
// the grid of local plane fits and the normal-space sampling, with the heap
// allocations and the peak of the bytes in use per call.
#include <benchmark/benchmark.h>

#include "AllocationCount.h"

#include "DepthScene.h"

#include "AR/CV/ICPPoseConstraint.h"
#include "AR/Common/Logger.h"

namespace {

struct Room {
    Room() : camera(CVTest::pinholeCamera(320, 240, 285.0f, 160.0f, 120.0f)) {
        AR::Common::Logger::getInstance().setLevel(AR::Common::Logger::LEVEL_ERROR);
        const CVTest::DepthScene scene =
            CVTest::DepthScene::boxRoom(CVTest::Vec3d(-2.0, -1.2, -1.5), CVTest::Vec3d(2.5, 1.4, 3.0));
        // Looking into a corner, so that several walls and the floor are seen.
        const CVTest::Pose3d pose =
            CVTest::poseFromAxisAngle(CVTest::Vec3d(0.3, 1.0, 0.1), 0.5, CVTest::Vec3d(0.2, -0.1, 0.4));
        scene.render(camera, pose, depth);
    }
    AR::CV::Camera<float> camera;
    AR::CV::Image<float> depth;
};

const Room& room() {
    static const Room r;
    return r;
}

void BM_ICPReferenceGrid(benchmark::State& state) {
    const Room& r = room();
    const int step = int(state.range(0));
    size_t points = 0;
    const uint64_t before = bench::startCounting(state);
    const bench::HeapUse heap;
    for (auto _ : state) {
        const auto refs = AR::CV::setICPReferenceFromDepthMap<float>(r.depth, AR::Math::SE3<float>(), r.camera, step);
        points = refs.size();
        benchmark::DoNotOptimize(refs.begin());
    }
    bench::reportAllocations(state, before);
    state.counters["peak KiB"] = double(heap.peak()) / 1024.0;
    state.counters["points"] = double(points);
}
BENCHMARK(BM_ICPReferenceGrid)->Arg(16)->Arg(4)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_ICPReferenceNormal(benchmark::State& state) {
    const Room& r = room();
    const size_t maxPoints = size_t(state.range(0));
    const size_t step = size_t(state.range(1));
    size_t points = 0;
    const uint64_t before = bench::startCounting(state);
    const bench::HeapUse heap;
    for (auto _ : state) {
        const auto refs = AR::CV::setICPReferenceFromDepthMapNormalSelection<float>(r.depth, AR::Math::SE3<float>(),
                                                                                     r.camera, maxPoints, step);
        points = refs.size();
        benchmark::DoNotOptimize(refs.begin());
    }
    bench::reportAllocations(state, before);
    state.counters["peak KiB"] = double(heap.peak()) / 1024.0;
    state.counters["points"] = double(points);
}
BENCHMARK(BM_ICPReferenceNormal)
    ->Args({2000, 1})
    ->Args({2000, 2})
    ->Args({2000, 4})
    ->Args({500, 1})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
