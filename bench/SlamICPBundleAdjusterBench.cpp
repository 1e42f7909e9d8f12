// ICP bundle adjustment of depth keyframes: the task's run over 5, 10 and 20
// keyframes of a box room (160 x 120 depth, 2000 ICP points each) the first
// time (every pair aligned), again with one new keyframe (its pairs aligned,
// the rest from the cache) and again unchanged (the solve alone); and the pair
// cache's heap for 20 keyframes whose unique ids spread over a wider range.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "AR/Common/Logger.h"
#include "AR/Common/SmartPtr.h"
#include "AllocationCount.h"
#include "ICPKeyframeScene.h"
#include "SLAM/map/KPI.h"
#include "SLAM/Mapper/ICPBundleAdjusterSyncTask/ICPBundleAdjusterSyncTask.h"
#include "SLAM/Mapper/MapManager/MapManager.h"
#include "SLAM/Mapper/Mapper/Mapper.h"
#include "SLAM/Mapper/ICPBundleAdjuster/SFMD.h"
#include "SLAM/map/SourceKeyframeSet.h"

namespace {

using SlamICPTest::ICPKeyframeScene;

// A mapper's map with n keyframes of the path, storing their true poses
// moved by up to a centimetre and a few tenths of a degree horizontally.
struct ICPMap {
    explicit ICPMap(int n) : mapper(new SLAM::Mapper::Mapper(nullptr, scene.config, &kpi)) {
        AR::Common::Logger::getInstance().setLevel(AR::Common::Logger::LEVEL_ERROR);
        scene.config.Mapper.SynchronousTasks.ICPBundleAdjusterSyncTask.enabled = true;
        map = mapper->getMapManager()->createSourceMap(nullptr);
        map->getCameras().push_back(scene.camera);
        for (int k = 0; k < n; ++k) {
            keyframes.push_back(make(k));
            stored.push_back(keyframes.back()->getPose());
        }
    }
    ~ICPMap() { mapper->getMapManager()->destroySourceMap(map->getMapId()); }

    SLAM::SourceKeyframe::Ptr make(int k) {
        const AR::Math::Vector<double, 6> offset(0.006 * (k % 2 ? 1 : -1), 0.0, -0.003 * (k % 3), 0.0,
                                                 0.002 * (k % 2 ? -1 : 1), 0.0);
        return scene.makeKeyframe(
            uint16_t(k + 1), k, ICPKeyframeScene::perturbed(ICPKeyframeScene::truePose(k), offset), map->getCamera(0));
    }
    // The keyframes of path positions [first, last) into the map, at their
    // first poses (a run writes its optimised poses back).
    void add(int first, int last) {
        for (int k = first; k < last; ++k) {
            keyframes[size_t(k)]->setPose(stored[size_t(k)]);
            map->getKeyframeSet().addKeyframe(keyframes[size_t(k)]);
        }
    }
    void restorePoses() {
        for (size_t k = 0; k < keyframes.size(); ++k) keyframes[k]->setPose(stored[k]);
    }

    ICPKeyframeScene scene;
    SLAM::KPI kpi;
    AR::Common::SmartPtr<SLAM::Mapper::Mapper> mapper;
    SLAM::SourceMap* map;
    std::vector<SLAM::SourceKeyframe::Ptr> keyframes;
    std::vector<SLAM::Pose> stored;
};

// range(1): 0 the first run, 1 a run with one new keyframe after a run
// without it, 2 a run over unchanged keyframes.
void BM_ICPBundleAdjustment(benchmark::State& state) {
    const int n = int(state.range(0));
    const int mode = int(state.range(1));
    ICPMap scene(n);
    scene.add(0, mode == 1 ? n - 1 : n);
    double observations = 0.0, iterations = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        scene.restorePoses();
        std::unique_ptr<SLAM::Mapper::ICPBundleAdjusterSyncTask> task(
            new SLAM::Mapper::ICPBundleAdjusterSyncTask(scene.scene.config));
        if (mode != 0) task->execute(scene.map);
        SLAM::SourceKeyframe::Ptr added;
        if (mode == 1) {
            // A new keyframe object each time: a removed keyframe is not the same again.
            added = scene.make(n - 1);
            scene.map->getKeyframeSet().addKeyframe(added);
        }
        state.ResumeTiming();
        task->execute(scene.map);
        state.PauseTiming();
        const SLAM::Mapper::ICPBundlerStats& stats = task->getICPBundleAdjusterData(scene.map->getMapId()).stats;
        observations = stats.numObservations;
        iterations = stats.iterations;
        if (added) scene.map->getKeyframeSet().removeKeyframe(added->getId());
        task.reset();
        state.ResumeTiming();
    }
    state.counters["observations"] = observations;
    state.counters["iterations"] = iterations;
}
BENCHMARK(BM_ICPBundleAdjustment)
    ->ArgNames({"keyframes", "mode"})
    ->ArgsProduct({{5, 10, 20}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// 20 keyframes without depth, their ids spread over [1, range(0)]: every pair
// is looked at and cached (as failed) without an alignment. The heap the cache
// holds afterwards, against the 16-byte entries of a table that had a row for
// every id up to the largest and an entry for every second id up to the
// largest paired with it.
void BM_PairCacheHeap(benchmark::State& state) {
    const int spread = int(state.range(0));
    const int n = 20;
    ICPKeyframeScene scene;
    AR::Common::Logger::getInstance().setLevel(AR::Common::Logger::LEVEL_ERROR);
    std::vector<SLAM::SourceKeyframe::Ptr> keyframes;
    for (int k = 0; k < n; ++k) {
        const uint16_t uid = uint16_t(1 + int64_t(spread - 1) * k / (n - 1));
        keyframes.push_back(scene.makeKeyframe(uid, k, ICPKeyframeScene::truePose(k), scene.camera, 0));
    }
    int64_t bytes = 0;
    size_t entries = 0;
    for (auto _ : state) {
        state.PauseTiming();
        SLAM::Mapper::SFMD sfmd(scene.config, 10);
        sfmd.setCamera(scene.camera);
        sfmd.clear(n);
        for (const SLAM::SourceKeyframe::Ptr& k : keyframes) {
            sfmd.addCamera(k->getPose(), k->getId());
            sfmd.addConstraintInfo(k->getICPFeatures(), k->getDepthImage(), k->getId());
        }
        const bench::HeapUse heap;
        state.ResumeTiming();
        sfmd.computeObservations(false);
        state.PauseTiming();
        bytes = heap.retained();
        entries = sfmd.getNumPrecomputedObs();
        state.ResumeTiming();
    }
    state.counters["cacheBytes"] = double(bytes);
    state.counters["entries"] = double(entries);
    // The dense table: a row for every id up to the largest, and in the row of
    // each of the first n - 1 keyframes an entry for every id up to the
    // largest, which is paired with all of them.
    const double maxId = double(keyframes[size_t(n - 1)]->getId().uniqueId.get());
    state.counters["denseBytes"] =
        double(n - 1) * (maxId + 1.0) * double(sizeof(SLAM::Mapper::SFMD::PrecomputedOb)) +
        (maxId + 1.0) * double(sizeof(AR::Common::Vector<SLAM::Mapper::SFMD::PrecomputedOb>));
}
BENCHMARK(BM_PairCacheHeap)->Arg(20)->Arg(1000)->Arg(65000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
