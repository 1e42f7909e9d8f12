// The mapping bridge's map data for the tracker: a population of 2000 map
// points with the observation cache on and off, the camera thread's condition
// query (idle, and beside a post-track that checks map copies out and in), and
// the memory of the exchange records and the cache.
#include <benchmark/benchmark.h>

#include "BridgeScene.h"

#include "VIOMap/ObservationCache.h"
#include "VIOMap/VIOMapping.h"

#include "SLAM/config/ConfigDefault.h"
#include "SLAM/config/Config_Vesko.h"
#include "SLAM/trackermap/Map.h"
#include "SLAM/trackermap/MapCopier.h"
#include "SLAM/map/SourceMap.h"

#include "VIO/features/IVIOMapping.h"
#include "VIO/features/SLAMMapperData.h"

#include "AR/Common/Logger.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

const uint32_t kPoints = 2000;

// A bridge set up on the running mapper with one camera, the tracker's
// record registered. blocks: the observation cache's size.
struct Bridge {
    explicit Bridge(uint32_t blocks) : mapping(new VIOMap::VIOMapping()) {
        AR::Common::Logger::getInstance().setLevel(AR::Common::Logger::LEVEL_ERROR);
        const std::string body = "<Vesko><SLAM><ObservationCacheCfg numObsCacheBlocks=\"" + std::to_string(blocks) +
                                 "\"/></SLAM></Vesko>";
        ready = BridgeTest::initMapping(*mapping, body, BridgeTest::rig(1), tree);
        record = mapping->allocMapperDataMemory();
        query();
    }
    ~Bridge() {
        mapping->freeMapPointDataMemory(record);
        mapping.reset();
    }
    VIO::IVIOMapping::Attr_GetMapperCondition_Out query() {
        VIO::IVIOMapping::Attr_GetMapperCondition_Out out;
        out.mapperData = record;
        mapping->getMapperCondition(in, out);
        return out;
    }

    std::unique_ptr<AR::Common::ConfigNode> tree;
    std::unique_ptr<VIOMap::VIOMapping> mapping;
    VIO::SLAMMapperData* record = nullptr;
    VIO::IVIOMapping::Attr_GetMapperCondition_In in;
    bool ready = false;
};

// A map of the benchmark's own: one keyframe with a 640 x 480 image of three
// levels seeing the points, and its copy.
struct Scene {
    explicit Scene(uint32_t points) : copier(config, nullptr) {
        SLAM::ConfigDefault().set(config);
        map = SLAM::SourceMap::create(config, nullptr);
        map->getCameras().push_back(BridgeTest::pinhole());
        SLAM::SourceKeyframe* k = BridgeTest::addImageKeyframe(map, 1, SLAM::Pose());
        BridgeTest::addPointGrid(map, k, points);
        map->incMapRev("bench", false);
        copier.copyAll(*map, copy, "bench");
    }
    ~Scene() { SLAM::SourceMap::destroy(map); }

    SLAM::Config_Vesko config;
    SLAM::SourceMap* map;
    SLAM::MapCopier copier;
    SLAM::Map copy;
};

// One population of the free half: best observation, patches (cut out, or
// from the cache), covariance and the record's slot, for every point.
void BM_Populate2000MapPoints(benchmark::State& state) {
    const bool cached = state.range(0) != 0;
    Scene scene(kPoints);
    Bridge bridge(cached ? 10 : 0);
    if (!bridge.ready) {
        state.SkipWithError("bridge set-up failed");
        return;
    }
    uint64_t hits = 0, lookups = 0;
    VIO::IVIOMapping::Attr_GetMapperCondition_Out handOver;
    handOver.mapperData = bridge.record;
    for (auto _ : state) {
        // The halves alternate as they do beside a tracker.
        bridge.mapping->retrieveMapperData(handOver);
        bridge.mapping->populateSliceFeatures(scene.copy, VIO::SE3Pose(), *bridge.record);
        const VIOMap::ObservationCache& cache = bridge.mapping->getObservationCache();
        hits += cache.getHits();
        lookups += cache.getHits() + cache.getMisses();
    }
    if (bridge.mapping->getNumMapPointsPending() != kPoints) state.SkipWithError("not every point was handed over");
    state.counters["hit_rate"] = lookups ? double(hits) / double(lookups) : 0.0;
    state.SetItemsProcessed(state.iterations() * kPoints);
}
BENCHMARK(BM_Populate2000MapPoints)->ArgName("cache")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

// The tracker's query on the camera thread with the bridge's own map of 2000
// points: a copy out and back, the keyframe distance, the mapper's state; with
// arg 1 a post-track thread meanwhile checks its copy out, populates the free
// half and returns the copy with sightings, so every other query also hands a
// half over.
void BM_GetMapperCondition(benchmark::State& state) {
    const bool busy = state.range(0) != 0;
    Bridge bridge(10);
    if (!bridge.ready) {
        state.SkipWithError("bridge set-up failed");
        return;
    }
    VIOMap::VIOMapping& mapping = *bridge.mapping;
    const bool filled = BridgeTest::editSourceMap(*mapping.getMapper(), mapping.getCurrentSourceMap()->getMapId(),
                                                  [](SLAM::SourceMap* m) {
                                                      SLAM::SourceKeyframe* k =
                                                          BridgeTest::addImageKeyframe(m, 1, SLAM::Pose());
                                                      BridgeTest::addPointGrid(m, k, kPoints);
                                                  });
    if (!filled || !bridge.query().sourceMapInitialized) {
        state.SkipWithError("the map is not initialised");
        return;
    }
    std::atomic<bool> stop(false);
    std::atomic<uint64_t> postTracks(0);
    std::thread postTrack;
    if (busy) {
        postTrack = std::thread([&] {
            VIO::Results results;
            VIO::IVIOMapping::Attr_PostTrack_In in;
            in.results = &results;
            uint32_t frame = 0;
            while (!stop.load()) {
                // A new pose each frame, so each free half is filled again.
                results.cameraPose.translation().getItem(0) = 0.15f * float(frame++ % 3);
                mapping.postTrack(in);
                ++postTracks;
            }
        });
    }
    uint32_t handedOver = 0, presets = 0;
    int32_t lastOffset = bridge.record->mapPointsDataOffset;
    std::vector<double> calls;
    calls.reserve(1u << 20);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const VIO::IVIOMapping::Attr_GetMapperCondition_Out out = bridge.query();
        const auto end = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(out.keyframeDistance);
        if (!out.sourceMapInitialized) ++presets;
        if (calls.size() < calls.capacity()) calls.push_back(std::chrono::duration<double, std::micro>(end - start).count());
        if (bridge.record->mapPointsDataOffset != lastOffset) {
            lastOffset = bridge.record->mapPointsDataOffset;
            ++handedOver;
        }
    }
    stop = true;
    if (postTrack.joinable()) postTrack.join();
    std::sort(calls.begin(), calls.end());
    if (!calls.empty()) {
        state.counters["p99_us"] = calls[calls.size() * 99 / 100];
        state.counters["max_us"] = calls.back();
    }
    state.counters["handovers"] = double(handedOver);
    // Queries that got no map copy and kept the caller's presets.
    state.counters["presets"] = double(presets);
    state.counters["post_tracks"] = double(postTracks.load());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetMapperCondition)
    ->ArgName("busy")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// Heap bytes in use (glibc).
size_t heapInUse() { return mallinfo2().uordblks; }

// The two exchange records a client holds and the observation cache of 10
// blocks, as heap bytes in use after each is made.
void BM_RecordAndCacheMemory(benchmark::State& state) {
    AR::Common::Logger::getInstance().setLevel(AR::Common::Logger::LEVEL_ERROR);
    size_t mapperData = 0, featureData = 0, cache = 0;
    for (auto _ : state) {
        struct Pools : VIO::IVIOMapping {
            bool init(const Attr_Init_In&, const VIO::FullStereoCameraCalibration&) override { return true; }
            void postTrack(const Attr_PostTrack_In&) override {}
            void getMapperCondition(const Attr_GetMapperCondition_In&, Attr_GetMapperCondition_Out&) override {}
        } pools;
        size_t before = heapInUse();
        VIO::SLAMMapperData* record = pools.allocMapperDataMemory();
        mapperData = heapInUse() - before;
        before = heapInUse();
        VIO::FeatureDataVIOtoSLAMVector* features = pools.allocFeatureDataMemory();
        featureData = heapInUse() - before;
        before = heapInUse();
        {
            VIOMap::ObservationCache observations;
            observations.init(10);
            cache = heapInUse() - before;
        }
        pools.freeFeatureDataMemory(features);
        pools.freeMapPointDataMemory(record);
    }
    state.counters["mapper_data_MiB"] = double(mapperData) / (1024.0 * 1024.0);
    state.counters["feature_data_MiB"] = double(featureData) / (1024.0 * 1024.0);
    state.counters["obs_cache_MiB"] = double(cache) / (1024.0 * 1024.0);
}
BENCHMARK(BM_RecordAndCacheMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
