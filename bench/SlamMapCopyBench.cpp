// What reads the whole source map: the map copier filling a tracker-side copy,
// the map graph's neighbourhood query and full build, and the keyframe overlap
// finder's update.
#include <benchmark/benchmark.h>

#include "SlamCorridorScene.h"

#include <cstdint>
#include <random>
#include <vector>

#include "SLAM/config/ConfigDefault.h"
#include "SLAM/config/Config_Vesko.h"
#include "SLAM/map/KeyframeOverlapFinder.h"
#include "SLAM/trackermap/Map.h"
#include "SLAM/trackermap/MapCopier.h"
#include "SLAM/map/MapGraph.h"
#include "SLAM/map/SourceMap.h"

#include "AR/Common/Logger.h"

namespace {

// A camera moving along x through a corridor of points: keyframe i sees the
// points made at keyframes i-2 .. i+2, so neighbours share many points.
class Scene {
public:
    Scene(int numKeyframes, int pointsPerKeyframe, const AR::Common::RuntimeUniqueStringId* id = nullptr) {
        AR::Common::Logger::getInstance().setLevel(AR::Common::Logger::LEVEL_ERROR);
        SLAM::ConfigDefault().set(config);
        map = SLAM::SourceMap::create(config, id);
        map->getCameras().push_back(bench::pinholeCamera());
        std::vector<SLAM::SourceKeyframe*> keyframes;
        std::vector<SLAM::SourceMapPoint*> points;
        bench::fillCorridor(*map, numKeyframes, pointsPerKeyframe, keyframes, points);
        map->incMapRev("bench", true);
        map->incMapRev("bench", false);
    }
    ~Scene() { SLAM::SourceMap::destroy(map); }

    SLAM::Config_Vesko config;
    SLAM::SourceMap* map;
};

// The whole map of 32 keyframes (100 points made at each, about 2900 points
// seen by the copy with 14500 observations) into a copy that is refilled in place.
void BM_CopyAll32Keyframes(benchmark::State& state) {
    Scene scene(32, int(state.range(0)));
    SLAM::MapCopier copier(scene.config, nullptr);
    SLAM::Map copy;
    for (auto _ : state) copier.copyAll(*scene.map, copy, "bench");
    state.counters["points"] = double(copy.getMapPoints().size());
    state.counters["observations"] = double(copier.getNumObservationsCopied());
    state.SetItemsProcessed(state.iterations() * copier.getNumObservationsCopied());
}
BENCHMARK(BM_CopyAll32Keyframes)->Arg(50)->Arg(100)->Unit(benchmark::kMicrosecond);

// A 100-keyframe map cut around a master: the neighbourhood and its points.
void BM_CopyAroundMaster(benchmark::State& state) {
    Scene scene(100, 100);
    scene.config.MapCopier.minObservationsRatio = 0.0f;
    SLAM::MapCopier copier(scene.config, nullptr);
    SLAM::Map copy;
    uint16_t master = 0;
    for (auto _ : state) {
        copier.copyAroundMaster(*scene.map, SLAM::KeyframeId(SLAM::KeyframeId::UniqueId(master)), copy, "bench");
        master = uint16_t((master + 1) % 100);
    }
    state.counters["keyframes"] = double(copy.getKeyframes().size());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CopyAroundMaster)->Unit(benchmark::kMicrosecond);

// One neighbourhood query of a keyframe not cached: its edges to every
// keyframe of the map.
void BM_GetConnectivityMap(benchmark::State& state) {
    const int n = int(state.range(0));
    Scene scene(n, 40);
    const SLAM::MapGraph& graph = scene.map->getMapGraph();
    SLAM::MapGraph::ConnectivityMap out;
    uint16_t keyframe = 0;
    for (auto _ : state) {
        graph.getConnectivityMap(keyframe, 32, 10, 0.3f, out);
        keyframe = uint16_t((keyframe + 1) % n);
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_GetConnectivityMap)->Arg(100)->Arg(200)->Arg(500)->Unit(benchmark::kMicrosecond);

// The full graph: n (n + 1) / 2 keyframe pairs.
void BM_PopulateMapGraph(benchmark::State& state) {
    const int n = int(state.range(0));
    Scene scene(n, 40);
    SLAM::MapGraph& graph = scene.map->getLoopCloserMapGraph();
    for (auto _ : state) graph.populateMapGraph();
    state.SetItemsProcessed(state.iterations() * n * (n + 1) / 2);
}
BENCHMARK(BM_PopulateMapGraph)->Arg(100)->Arg(200)->Arg(500)->Unit(benchmark::kMillisecond);

// The overlap table of n depth keyframes (1000 ICP points each) from scratch,
// and the update after one keyframe more (n + 1 new pairs).
SLAM::ICPFeatures::Ptr depthFeatures(std::mt19937& random) {
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    SLAM::ICPFeatures::Ptr features(new SLAM::ICPFeatures());
    for (int i = 0; i < 1000; ++i) {
        const float z = 2 + 2 * unit(random);
        features->pointsNormals.push_back(
            AR::Math::Vector<float, 6>((unit(random) - 0.5f) * z, (unit(random) - 0.5f) * z, z, 0, 0, -1));
    }
    return features;
}

void giveDepthFeatures(SLAM::SourceMap& map) {
    std::mt19937 random(3);
    const SLAM::SourceKeyframeVectorWithUniqueId& keyframes = map.getKeyframeSet().getKeyframes();
    for (SLAM::SourceKeyframeVectorWithUniqueId::const_iterator it = keyframes.begin(); it != keyframes.end(); ++it) {
        (*it)->setICPFeatures(depthFeatures(random));
    }
}

void BM_OverlapFinderUpdate(benchmark::State& state) {
    const int n = int(state.range(0));
    Scene scene(n, 1);
    giveDepthFeatures(*scene.map);
    SLAM::KeyframeOverlapFinder finder;
    for (auto _ : state) {
        finder.clear();
        finder.update(*scene.map);
    }
    state.SetItemsProcessed(state.iterations() * n * (n + 1) / 2);
}
BENCHMARK(BM_OverlapFinderUpdate)->Arg(16)->Arg(32)->Unit(benchmark::kMillisecond);

// Two generations of one map, the second with one keyframe more: the finder
// keeps the first one's table and adds the new pairs.
void BM_OverlapFinderUpdateOneNewKeyframe(benchmark::State& state) {
    const int n = int(state.range(0));
    Scene before(n, 1);
    Scene after(n + 1, 1, &before.map->getMapId().id);
    giveDepthFeatures(*before.map);
    giveDepthFeatures(*after.map);
    SLAM::KeyframeOverlapFinder finder;
    for (auto _ : state) {
        state.PauseTiming();
        finder.clear();
        finder.update(*before.map);
        state.ResumeTiming();
        finder.update(*after.map);
    }
    state.SetItemsProcessed(state.iterations() * (n + 1));
}
BENCHMARK(BM_OverlapFinderUpdateOneNewKeyframe)->Arg(32)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
