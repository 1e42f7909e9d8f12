// Fixtures of the asynchronous-task tests: a provider that grants access to a
// map of the test's own (or refuses), a copy maker and a scheduler that only
// count, and a task whose phases and priorities the test scripts.
#ifndef SLAM_MAPPER_TESTS_ASYNCTASKTESTSUPPORT_H
#define SLAM_MAPPER_TESTS_ASYNCTASKTESTSUPPORT_H

#include "SourceMapTestSupport.h"

#include "SLAM/Mapper/Tasks/AsynchronousMapperTask.h"
#include "SLAM/Mapper/Tasks/ExclusiveSourceMapAccessCopyMaker.h"
#include "SLAM/Mapper/Tasks/ExclusiveSourceMapAccessProvider.h"
#include "SLAM/Mapper/CommandBase/IMapCommandScheduler.h"

#include "SLAM/config/Config_Vesko.h"
#include "SLAM/map/SourceMap.h"
#include "VkTest/BoundedWait.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace AsyncTaskTest {

class CountingCopyMaker : public SLAM::Mapper::ExclusiveSourceMapAccessCopyMaker {
public:
    void updateMapCopy(const SLAM::SourceMap*) override { ++copies; }
    std::atomic<int> copies{0};
};

// Grants access to its one map under its own mutex, as the mapper does.
class MapProvider : public SLAM::Mapper::ExclusiveSourceMapAccessProvider {
public:
    MapProvider() {
        SlamMapTest::defaultConfig(config);
        map = SLAM::SourceMap::create(config, nullptr);
    }
    ~MapProvider() { SLAM::SourceMap::destroy(map); }
    bool requestExclusiveSourceMapAccess(const SLAM::MapId& mapId,
                                         SLAM::Mapper::ExclusiveSourceMapAccessor* accessor) override {
        std::lock_guard<std::mutex> hold(mutex);
        ++requests;
        if (refuseFrom >= 0 && requests > refuseFrom) return false;
        if (!mapId.hasSameName(map->getMapId())) return false;
        accessor->onExclusiveSourceMapAccess(map, &copyMaker);
        return true;
    }
    SLAM::MapId id() const { return map->getMapId(); }

    SLAM::Config_Vesko config;
    SLAM::SourceMap* map;
    CountingCopyMaker copyMaker;
    std::mutex mutex;
    int requests = 0;
    // Refuses every request after that many (-1: never).
    int refuseFrom = -1;
};

class RecordingScheduler : public SLAM::Mapper::IMapCommandScheduler {
public:
    void scheduleMapCommand(const char* callerName, std::unique_ptr<SLAM::Mapper::MapCommand>) override {
        std::lock_guard<std::mutex> hold(mutex);
        callers.push_back(callerName);
    }
    void scheduleEmptyMapCommand(const char* callerName, const SLAM::MapId& mapId) override {
        std::lock_guard<std::mutex> hold(mutex);
        emptyCommands.push_back(callerName);
        emptyCommandMaps.push_back(mapId);
    }
    std::mutex mutex;
    std::vector<std::string> callers;
    std::vector<std::string> emptyCommands;
    std::vector<SLAM::MapId> emptyCommandMaps;
};

// A task whose priority comes from a function of its run count, which reads
// out when it has work, may change the map in its write-back and may ask for
// the mapper.
class ScriptedTask : public SLAM::Mapper::AsynchronousMapperTask {
public:
    typedef std::function<float(int runs)> Priority;

    ScriptedTask(const char* taskName, Priority priorityOfRuns, std::vector<std::string>* journal = nullptr)
        : name(taskName), priority(std::move(priorityOfRuns)), runs(journal) {}
    ~ScriptedTask() override {
        if (deleted) *deleted = true;
    }

    const char* getTaskName() override { return name; }
    float estimatePriority(const MapSummary&) override { return priority(numRuns); }
    bool isEnabled() override { return enabled; }
    bool needsMapperWakeUp() const override { return wakeUp; }
    void execute(const SLAM::MapId& mapId, SLAM::Mapper::ExclusiveSourceMapAccessProvider* provider,
                 SLAM::KPI* kpi) override {
        if (runs) runs->push_back(name);
        thread = std::this_thread::get_id();
        ++numRuns;
        AsynchronousMapperTask::execute(mapId, provider, kpi);
    }
    void executeReadOut(SLAM::SourceMap* sourceMap) override {
        if (hasWork) readOutMapId = sourceMap->getMapId();
    }
    void executeProcessing() override {
        if (processingTime.count() > 0) VkTest::pause(processingTime);
        event.outlierDetector_numOutlierPoints = 7;
    }
    void executeWriteBack(SLAM::SourceMap* sourceMap) override {
        ++writeBacks;
        if (changesMap) sourceMap->incMapRev(name, false);
    }

    const char* name;
    Priority priority;
    std::vector<std::string>* runs;
    bool enabled = true;
    bool wakeUp = false;
    bool hasWork = true;
    bool changesMap = false;
    std::chrono::milliseconds processingTime{0};
    std::atomic<int> numRuns{0};
    std::atomic<int> writeBacks{0};
    bool* deleted = nullptr;
    std::thread::id thread;
};

}  // namespace AsyncTaskTest

#endif
