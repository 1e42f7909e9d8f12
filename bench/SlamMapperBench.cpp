// The map manager's paths: the map voter's update and vote as the manager and
// the tracker use them, a fresh map copy of small and large maps, a client's
// checkout and return of a copy (idle, and while the mapper copies on another
// thread), and one change check of a large map.
#include <benchmark/benchmark.h>

#include "AllocationCount.h"
#include "SlamCorridorScene.h"

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "SLAM/config/ConfigDefault.h"
#include "SLAM/config/Config_Vesko.h"
#include "SLAM/map/KPI.h"
#include "SLAM/map/MapVoter.h"
#include "SLAM/Mapper/MapManager/IMapObserver.h"
#include "SLAM/Mapper/MapManager/MapManager.h"
#include "SLAM/Mapper/Mapper/Mapper.h"
#include "SLAM/map/SourceMap.h"

#include "AR/Common/Logger.h"
#include "AR/Common/SmartPtr.h"

namespace {

typedef AR::Math::Vec3F V3;
using SLAM::Mapper::MapManager;

// A mapper whose thread does not run; its map manager holds one corridor map
// (SlamCorridorScene.h) whose keyframes have a mean depth of 4.
class Scene {
public:
    Scene(int numKeyframes, int numPoints) {
        AR::Common::Logger::getInstance().setLevel(AR::Common::Logger::LEVEL_ERROR);
        SLAM::ConfigDefault().set(config);
        mapper = new SLAM::Mapper::Mapper(nullptr, config, &kpi);
        map = manager().createSourceMap(nullptr);
        map->getCameras().push_back(bench::pinholeCamera());
        bench::fillCorridor(*map, numKeyframes, numPoints / numKeyframes, keyframes, points);
        for (SLAM::SourceKeyframe* keyframe : keyframes) keyframe->setMeanDepth(4.0f);
        map->incMapRev("bench", false);
        manager().activateSourceMap(map->getMapId());
        map->getMapVoter()->update(map);
    }
    ~Scene() { mapper.reset(); }

    MapManager& manager() { return *mapper->getMapManager(); }

    SLAM::SourceKeyframe* addKeyframe(uint16_t uid) {
        SLAM::SourceKeyframe* keyframe = bench::addCorridorKeyframe(*map, uid);
        keyframe->setMeanDepth(4.0f);
        return keyframe;
    }
    SLAM::SourceMapPoint* addPoint(int k, float u) {
        SLAM::SourceMapPoint::Ptr point = map->getMapPointSet().createMapPoint(k, -1, false, true);
        point->setPosition(V3(0.2f * k + u - 0.5f, u - 0.5f, 3 + 2 * u));
        map->getMapPointSet().addMapPoint(point);
        return point.get();
    }
    void observe(SLAM::SourceMapPoint* point, SLAM::SourceKeyframe* keyframe, float u) {
        const SLAM::ObservationId obs =
            point->addObservation(keyframe, AR::Math::Vec2F(640 * u, 480 * u), AR::Math::Vec2F(u, u), 0.25f);
        keyframe->addObservation(SLAM::SourceKeyframe::Observation(point->getId(), obs, true));
    }
    // The points made at keyframe k and its two neighbours: what a tracker
    // near keyframe k reports.
    SLAM::MapPointIdVector trackedAround(int k) const {
        SLAM::MapPointIdVector ids;
        const int perKeyframe = int(points.size() / keyframes.size());
        for (int j = k - 1; j <= k + 1; ++j) {
            for (int i = 0; i < perKeyframe; ++i) ids.push_back(points[size_t(j * perKeyframe + i)]->getId());
        }
        return ids;
    }

    SLAM::Config_Vesko config;
    SLAM::KPI kpi;
    AR::Common::SmartPtr<SLAM::Mapper::Mapper> mapper;
    SLAM::SourceMap* map = nullptr;
    std::vector<SLAM::SourceKeyframe*> keyframes;
    std::vector<SLAM::SourceMapPoint*> points;
};

// A tracker's vote: the points of three keyframes (300 ids at 200 keyframes).
void BM_VoterVote(benchmark::State& state) {
    const int numKeyframes = int(state.range(0));
    Scene scene(numKeyframes, 20000);
    const SLAM::MapPointIdVector ids = scene.trackedAround(numKeyframes / 2);
    SLAM::MapVoter::KeyframeCounts counts;
    for (auto _ : state) {
        scene.map->getMapVoter()->vote(ids, counts);
        benchmark::DoNotOptimize(counts.size());
    }
    state.counters["ids"] = double(ids.size());
}
BENCHMARK(BM_VoterVote)->Arg(50)->Arg(200)->Arg(500)->Unit(benchmark::kMicrosecond);

// The update after one new keyframe with 100 new points that also sees 100
// points of its neighbour (added untimed); the map grows by 100 points per
// iteration, 20 iterations a run.
void BM_VoterUpdateAfterOneKeyframe(benchmark::State& state) {
    const int numKeyframes = int(state.range(0));
    Scene scene(numKeyframes, 20000);
    uint16_t uid = uint16_t(numKeyframes);
    for (auto _ : state) {
        state.PauseTiming();
        const SLAM::MapPointIdVector neighbours = scene.trackedAround(int(scene.keyframes.size()) - 2);
        SLAM::SourceKeyframe* keyframe = scene.addKeyframe(uid++);
        for (int i = 0; i < 100; ++i) {
            scene.observe(scene.addPoint(int(scene.keyframes.size()), 0.01f * i), keyframe, 0.5f);
            scene.observe(scene.map->getMapPointSet().getMapPoint(neighbours[uint32_t(i)]), keyframe, 0.5f);
        }
        scene.keyframes.push_back(keyframe);
        state.ResumeTiming();
        scene.map->getMapVoter()->update(scene.map);
    }
}
BENCHMARK(BM_VoterUpdateAfterOneKeyframe)->Arg(50)->Arg(200)->Arg(500)->Iterations(20)->Unit(benchmark::kMicrosecond);

// One fresh copy at a new revision: the whole map up to 16 keyframes, beyond
// that the neighbourhood of the keyframe nearest the tracker's pose.
void BM_UpdateMapCopy(benchmark::State& state) {
    const int numKeyframes = int(state.range(0));
    Scene scene(numKeyframes, 100 * numKeyframes);
    MapManager::SourceMapMeta* record = scene.manager().getSourceMapDetails(scene.map->getMapId());
    record->recentlyTrackedMapPoints = scene.trackedAround(numKeyframes / 2);
    record->cameraPose = SLAM::Pose(AR::Math::Matrix33F(AR::Math::IdentityMatrix(3)), V3(0.2f * (numKeyframes / 2), 0, 0));
    for (auto _ : state) {
        scene.map->incMapRev("bench", false);
        benchmark::DoNotOptimize(scene.manager().updateMapCopy(scene.map->getMapId()));
    }
}
BENCHMARK(BM_UpdateMapCopy)->Arg(16)->Arg(17)->Arg(32)->Arg(100)->Unit(benchmark::kMicrosecond);

// A client's checkout and return of the newest copy, no mapper at work.
void BM_CheckoutReturnIdle(benchmark::State& state) {
    Scene scene(16, 1600);
    MapManager& manager = scene.manager();
    const SLAM::MapId id = scene.map->getMapId();
    const MapManager::MapClientId client = manager.registerMapClient(AR::Common::String("Tracker"));
    unsigned int value = 0;
    const uint64_t before = bench::startCounting(state);
    for (auto _ : state) {
        const SLAM::Map* copy = manager.getLatestMap(id, client, value, AR::Common::TimeStamp());
        manager.returnMap(client, copy, nullptr, nullptr, nullptr, false);
    }
    bench::reportAllocations(state, before);
}
BENCHMARK(BM_CheckoutReturnIdle);

// The same while another thread makes copy after copy, as the mapper does.
void BM_CheckoutReturnWhileCopying(benchmark::State& state) {
    Scene scene(16, 1600);
    MapManager& manager = scene.manager();
    const SLAM::MapId id = scene.map->getMapId();
    const MapManager::MapClientId client = manager.registerMapClient(AR::Common::String("Tracker"));
    std::atomic<bool> stop(false);
    std::atomic<uint64_t> copies(0);
    std::thread copier([&] {
        while (!stop.load()) {
            scene.map->incMapRev("bench", false);
            manager.updateMapCopy(id);
            ++copies;
        }
    });
    unsigned int value = 0;
    for (auto _ : state) {
        const SLAM::Map* copy = manager.getLatestMap(id, client, value, AR::Common::TimeStamp());
        manager.returnMap(client, copy, nullptr, nullptr, nullptr, false);
    }
    stop = true;
    copier.join();
    state.counters["copies"] = double(copies.load());
}
BENCHMARK(BM_CheckoutReturnWhileCopying)->UseRealTime();

class NullObserver : public SLAM::Mapper::IMapObserver {
public:
    void onMapAdded(SLAM::SourceMap*) override {}
    void onMapChanged(SLAM::SourceMap*) override { ++changes; }
    void onMapRemoved(const SLAM::MapId&) override {}
    void onKeyframeAdded(SLAM::SourceMap*, const SLAM::SourceKeyframe*) override {}
    void onKeyframeRemoved(SLAM::SourceMap*, uint16_t) override {}
    void onKeyframesUpdated(SLAM::SourceMap*, const KeyframeVector&) override {}
    void onMapPointsAdded(SLAM::SourceMap*, const MapPointVector&) override {}
    void onMapPointsRemoved(SLAM::SourceMap*, const MapPointUniqueIdVector&) override {}
    void onMapPointsUpdated(SLAM::SourceMap*, const MapPointVector&) override {}
    int changes = 0;
};

// One change check of a 200-keyframe map with 20k points: unchanged (0), or
// with one keyframe and 100 points moved since the check before (1).
void BM_CheckForMapChanges(benchmark::State& state) {
    Scene scene(200, 20000);
    NullObserver observer;
    SLAM::Mapper::MapObserverVector observers;
    observers.push_back(&observer);
    scene.manager().checkForMapChanges(observers);
    const bool change = state.range(0) != 0;
    const uint64_t before = bench::startCounting(state);
    for (auto _ : state) {
        if (change) {
            scene.keyframes[100]->setRevision(scene.keyframes[100]->getRevision() + 1);
            for (int i = 0; i < 100; ++i) scene.points[size_t(i * 200)]->incPointRevision();
        }
        scene.manager().checkForMapChanges(observers);
    }
    bench::reportAllocations(state, before);
    state.counters["reports"] = double(observer.changes);
}
BENCHMARK(BM_CheckForMapChanges)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
