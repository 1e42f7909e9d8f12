// The mapper's command queue and cycle: from scheduleMapCommand to the
// command's execute on an idle mapper (the mapper thread is signalled, not
// polled), the scheduling call itself, a synchronous-mode schedule (which
// returns after the whole cycle), and a steady stream of keyframe commands with
// the synchronous pass and the map copies it makes.
#include <benchmark/benchmark.h>

#include "SlamCorridorScene.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "SLAM/config/ConfigDefault.h"
#include "SLAM/config/Config_Vesko.h"
#include "SLAM/map/KPI.h"
#include "SLAM/Mapper/CommandBase/MapCommand.h"
#include "SLAM/Mapper/MapManager/MapManager.h"
#include "SLAM/Mapper/Mapper/Mapper.h"
#include "SLAM/Mapper/Tasks/SynchronousTask.h"
#include "SLAM/map/SourceMap.h"

#include "AR/Common/LogTarget.h"
#include "AR/Common/Logger.h"
#include "AR/Common/SmartPtr.h"

namespace {

typedef std::chrono::steady_clock Clock;

// Notes when the mapper thread entered execute; keeps the map revision, so
// that the queue makes no map copy for it.
class StampCommand : public SLAM::Mapper::MapCommand {
public:
    StampCommand(const SLAM::MapId& id, std::atomic<int64_t>* executedAt) : MapCommand(id), stamp(executedAt) {}
    AR::Common::String describe() override { return AR::Common::String("StampCommand"); }
    unsigned int getProperties() const override { return PROPERTY_ADOPTS_NEW_GENERATION | PROPERTY_KEEPS_MAP_REVISION; }
    int execute(SLAM::Mapper::Mapper*) override {
        stamp->store(Clock::now().time_since_epoch().count());
        return 1;
    }

private:
    std::atomic<int64_t>* stamp;
};

// The next keyframe of the corridor with 100 new points, seen by it and its
// neighbour before it.
class KeyframeCommand : public SLAM::Mapper::MapCommand {
public:
    KeyframeCommand(const SLAM::MapId& id, SLAM::SourceMap* sourceMap, uint16_t keyframeUid)
        : MapCommand(id), map(sourceMap), uid(keyframeUid) {}
    AR::Common::String describe() override { return AR::Common::String("KeyframeCommand"); }
    unsigned int getProperties() const override { return PROPERTY_ADOPTS_NEW_GENERATION; }
    int execute(SLAM::Mapper::Mapper*) override {
        SLAM::SourceKeyframe* keyframe = bench::addCorridorKeyframe(*map, uid);
        keyframe->setMeanDepth(4.0f);
        SLAM::SourceKeyframe* before =
            map->getKeyframeSet().getKeyframe(SLAM::KeyframeId(SLAM::KeyframeId::UniqueId(uint16_t(uid - 1))));
        for (int i = 0; i < 100; ++i) {
            SLAM::SourceMapPoint::Ptr point = map->getMapPointSet().createMapPoint(uid, -1, false, true);
            const float u = 0.01f * i;
            point->setPosition(AR::Math::Vec3F(0.2f * uid + u - 0.5f, u - 0.5f, 3 + 2 * u));
            map->getMapPointSet().addMapPoint(point);
            for (SLAM::SourceKeyframe* k : {keyframe, before}) {
                if (!k) continue;
                const SLAM::ObservationId obs =
                    point->addObservation(k, AR::Math::Vec2F(640 * u, 480 * u), AR::Math::Vec2F(u, u), 0.25f);
                k->addObservation(SLAM::SourceKeyframe::Observation(point->getId(), obs, true));
            }
        }
        return 1;
    }

private:
    SLAM::SourceMap* map;
    uint16_t uid;
};

// A task that is enabled and changes nothing: the pass's own cost (voter
// check and map copy around each task) without the tasks' work.
class IdleTask : public SLAM::Mapper::SynchronousTask {
public:
    explicit IdleTask(const char* taskName) : name(taskName) {}
    void execute(SLAM::SourceMap*) override {}
    const char* getName() override { return name; }
    bool isEnabled() override { return true; }

private:
    const char* name;
};

class CopyCounter : public AR::Common::LogTarget {
public:
    void writeLine(const char* line) override {
        if (std::string(line).find("Created new map copy") != std::string::npos) ++copies;
    }
    std::atomic<int> copies{0};
};

class Scene {
public:
    Scene(bool synchronous, int numKeyframes) {
        AR::Common::Logger::getInstance().setLevel(AR::Common::Logger::LEVEL_ERROR);
        SLAM::ConfigDefault().set(config);
        config.Mapper.synchronousMode = synchronous;
        // The corridor has no images: the searching maintenance tasks stay out
        // of the cycle these figures time.
        config.Mapper.AsynchronousMapperTaskManager.MapPointObservationFinder.enabled = false;
        config.Mapper.AsynchronousMapperTaskManager.MapPointsDensifier.enabled = false;
        mapper = new SLAM::Mapper::Mapper(nullptr, config, &kpi);
        map = manager().createSourceMap(nullptr);
        map->getCameras().push_back(bench::pinholeCamera());
        std::vector<SLAM::SourceKeyframe*> keyframes;
        std::vector<SLAM::SourceMapPoint*> points;
        bench::fillCorridor(*map, numKeyframes, 100, keyframes, points);
        for (SLAM::SourceKeyframe* keyframe : keyframes) keyframe->setMeanDepth(4.0f);
        nextUid = uint16_t(numKeyframes);
        manager().activateSourceMap(map->getMapId());
        mapper->init();
        // The first cycle sees the corridor's keyframes as new.
        schedule(new StampCommand(map->getMapId(), &stamp));
        waitIdle();
    }
    ~Scene() { mapper.reset(); }

    SLAM::Mapper::MapManager& manager() { return *mapper->getMapManager(); }
    void schedule(SLAM::Mapper::MapCommand* command) {
        mapper->getMapCommandScheduler()->scheduleMapCommand("bench", std::unique_ptr<SLAM::Mapper::MapCommand>(command));
    }
    void waitIdle() {
        while (!mapper->isMapCommandExecuterWaiting()) std::this_thread::yield();
    }
    void enableIdleTasks() {
        const SLAM::Mapper::Mapper::SYNC_TASK slots[] = {
            SLAM::Mapper::Mapper::SYNC_TASK_LOCAL_BA, SLAM::Mapper::Mapper::SYNC_TASK_ICP_BA,
            SLAM::Mapper::Mapper::SYNC_TASK_KEYFRAME_REMOVER, SLAM::Mapper::Mapper::SYNC_TASK_DWO};
        const char* names[] = {"BundleAdjusterSyncTask_Local", "ICPBundleAdjusterSyncTask", "KeyframeRemoverSyncTask",
                               "BundleAdjusterSyncTask_DWO"};
        for (int i = 0; i < 4; ++i) {
            mapper->setSynchronousTask(slots[i], std::unique_ptr<SLAM::Mapper::SynchronousTask>(new IdleTask(names[i])));
        }
    }

    SLAM::Config_Vesko config;
    SLAM::KPI kpi;
    AR::Common::SmartPtr<SLAM::Mapper::Mapper> mapper;
    SLAM::SourceMap* map = nullptr;
    uint16_t nextUid = 0;
    std::atomic<int64_t> stamp{0};
};

double seconds(int64_t from, int64_t to) {
    return std::chrono::duration<double>(Clock::duration(to - from)).count();
}

// From the call to the command's execute, on a mapper that sleeps between
// commands (each command waits for the cycle before to end).
void BM_ScheduleToExecute(benchmark::State& state) {
    Scene scene(false, 50);
    std::vector<double> samples;
    samples.reserve(size_t(state.max_iterations));
    for (auto _ : state) {
        scene.waitIdle();
        // Let the mapper fall asleep in its wait.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        scene.stamp = 0;
        const int64_t t0 = Clock::now().time_since_epoch().count();
        scene.schedule(new StampCommand(scene.map->getMapId(), &scene.stamp));
        while (scene.stamp.load() == 0) std::this_thread::yield();
        samples.push_back(seconds(t0, scene.stamp.load()));
        state.SetIterationTime(samples.back());
    }
    std::sort(samples.begin(), samples.end());
    state.counters["p50_us"] = samples[samples.size() / 2] * 1e6;
    state.counters["p99_us"] = samples[samples.size() * 99 / 100] * 1e6;
}
BENCHMARK(BM_ScheduleToExecute)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000);

// The scheduling call alone, asynchronous mode.
void BM_ScheduleCall(benchmark::State& state) {
    Scene scene(false, 50);
    for (auto _ : state) {
        scene.waitIdle();
        scene.stamp = 0;
        const int64_t t0 = Clock::now().time_since_epoch().count();
        scene.schedule(new StampCommand(scene.map->getMapId(), &scene.stamp));
        const int64_t t1 = Clock::now().time_since_epoch().count();
        state.SetIterationTime(seconds(t0, t1));
        while (scene.stamp.load() == 0) std::this_thread::yield();
    }
}
BENCHMARK(BM_ScheduleCall)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000);

// Synchronous mode: the call returns after the cycle that ran the command
// (no new keyframe, so no pass).
void BM_ScheduleSynchronous(benchmark::State& state) {
    Scene scene(true, 50);
    for (auto _ : state) scene.schedule(new StampCommand(scene.map->getMapId(), &scene.stamp));
}
BENCHMARK(BM_ScheduleSynchronous)->Unit(benchmark::kMicrosecond)->Iterations(2000);

// A keyframe with 100 points per command, synchronous mode, with four enabled
// tasks that do nothing: the cycle (command, its copy, the pass with a voter
// check and a copy around each task); arg 1 counts the copies (logging on).
void BM_KeyframeStream(benchmark::State& state) {
    Scene scene(true, 50);
    scene.enableIdleTasks();
    CopyCounter counter;
    const bool countCopies = state.range(0) == 1;
    if (countCopies) {
        AR::Common::Logger::getInstance().setLevel(AR::Common::Logger::LEVEL_INFO);
        AR::Common::Logger::getInstance().addTarget(&counter);
    }
    int keyframes = 0;
    for (auto _ : state) {
        scene.schedule(new KeyframeCommand(scene.map->getMapId(), scene.map, scene.nextUid++));
        ++keyframes;
    }
    if (countCopies) {
        AR::Common::Logger::getInstance().removeTarget(&counter);
        AR::Common::Logger::getInstance().setLevel(AR::Common::Logger::LEVEL_ERROR);
        state.counters["copies_per_keyframe"] = double(counter.copies.load()) / keyframes;
    }
    scene.kpi.handOverEvents();
    state.counters["pass_task_runs"] = double(scene.kpi.getSyncEventsToLog().size()) / keyframes;
}
BENCHMARK(BM_KeyframeStream)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->Iterations(200);

}  // namespace

BENCHMARK_MAIN();
