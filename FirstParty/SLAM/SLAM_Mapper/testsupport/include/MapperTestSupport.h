// Small fixtures of the mapper tests: a mapper on the built-in configuration
// (its thread started only on request), commands that run a function of the
// test on the mapper thread, and maps filled by the test.
#ifndef SLAM_MAPPER_TESTS_MAPPERTESTSUPPORT_H
#define SLAM_MAPPER_TESTS_MAPPERTESTSUPPORT_H

#include "SourceMapTestSupport.h"

#include "VkTest/BoundedWait.h"
#include "VkTest/LogCapture.h"

#include "SLAM/Mapper/CommandBase/MapCommand.h"
#include "SLAM/Mapper/MapManager/MapManager.h"
#include "SLAM/Mapper/Mapper/Mapper.h"

#include "SLAM/config/Config_Vesko.h"
#include "SLAM/map/KPI.h"
#include "SLAM/common/MapId.h"
#include "SLAM/map/SourceMap.h"

#include "AR/Common/Logger.h"
#include "AR/Common/SmartPtr.h"
#include "AR/Common/String.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace MapperTest {

// Runs body on the mapper thread; the text and properties are the test's.
class FunctionCommand : public SLAM::Mapper::MapCommand {
public:
    typedef std::function<int(SLAM::Mapper::Mapper*)> Body;

    FunctionCommand(const SLAM::MapId& mapId, Body function, unsigned int commandProperties = 1,
                    const char* describeText = "FunctionCommand")
        : MapCommand(mapId), body(std::move(function)), properties(commandProperties), text(describeText) {}

    AR::Common::String describe() override { return AR::Common::String(text.c_str()); }
    unsigned int getProperties() const override { return properties; }
    int execute(SLAM::Mapper::Mapper* mapper) override { return body(mapper); }

private:
    Body body;
    unsigned int properties;
    std::string text;
};

// n primary keyframes (unique ids 0 .. n-1) along x, 0.2 apart, looking along
// +z with a mean depth of 3; each sees the points made at itself and at its two
// neighbours, pointsPerKeyframe made at each. Returns the points in order.
inline std::vector<SLAM::SourceMapPoint*> buildCorridor(SLAM::SourceMap* map, uint16_t n, int pointsPerKeyframe) {
    SlamMapTest::SourceMapEditor editor(map);
    std::vector<SLAM::SourceKeyframe*> keyframes;
    for (uint16_t k = 0; k < n; ++k) {
        keyframes.push_back(editor.addKeyframeAt(k, AR::Math::Vec3F(0.2f * k, 0.0f, 0.0f)));
        keyframes.back()->setMeanDepth(3.0f);
    }
    std::vector<SLAM::SourceMapPoint*> points;
    for (int k = 0; k < n; ++k) {
        for (int i = 0; i < pointsPerKeyframe; ++i) {
            SLAM::SourceMapPoint* point = editor.addPoint(AR::Math::Vec3F(0.2f * k + 0.01f * i, 0.1f, 3.0f));
            for (int j = k - 1; j <= k + 1; ++j) {
                if (j >= 0 && j < n) editor.observe(point, keyframes[j]);
            }
            points.push_back(point);
        }
    }
    return points;
}

// A mapper (and so a map manager) on the built-in configuration, with a KPI
// record; the thread runs only after start(). The fixture's log capture lives
// longer than the mapper's threads, and the fixture returns only once a new
// thread has written its start line: captures are made and dropped while no
// other thread writes.
class MapperFixture {
public:
    MapperFixture() {
        SlamMapTest::defaultConfig(config);
        // The maps these tests build carry made-up pixel positions, which the
        // outlier detector would reject, and no images for the observation
        // finder and the densifier; tests of them enable them themselves.
        config.Mapper.AsynchronousMapperTaskManager.OutlierDetector.enabled = false;
        config.Mapper.AsynchronousMapperTaskManager.MapPointObservationFinder.enabled = false;
        config.Mapper.AsynchronousMapperTaskManager.MapPointsDensifier.enabled = false;
        build();
    }
    ~MapperFixture() { mapper.reset(); }
    MapperFixture(const MapperFixture&) = delete;
    MapperFixture& operator=(const MapperFixture&) = delete;

    // Rebuilds the mapper on the configuration as the test changed it.
    void rebuild() {
        mapper.reset();
        build();
    }
    // Returns once the mapper thread waits for commands.
    bool start() {
        const char* const waiting = "Mapper::execute(): Waiting for map command...";
        const int before = log.count(waiting);
        const bool started = mapper->init();
        if (started) awaitLine(waiting, before);
        return started;
    }

    SLAM::Mapper::MapManager& manager() { return *mapper->getMapManager(); }
    SLAM::Mapper::MapCommandManager& queue() { return mapper->getMapCommandManager(); }

    SLAM::SourceMap* createMap() {
        SLAM::SourceMap* map = manager().createSourceMap(nullptr);
        map->getCameras().push_back(SlamMapTest::pinholeCamera());
        return map;
    }

    // A new revision, copied at once (the newest copy is the one of the
    // highest revision).
    bool copyNow(SLAM::SourceMap* map) {
        map->incMapRev("test", false);
        return manager().updateMapCopy(map->getMapId());
    }

    // Applies what is queued on this thread (the mapper thread is not running).
    bool applyQueued() { return queue().executeMapCommands(); }

    VkTest::LogCapture log;
    SLAM::Config_Vesko config;
    SLAM::KPI kpi;
    AR::Common::SmartPtr<SLAM::Mapper::Mapper> mapper;

private:
    void build() {
        const char* const started = "AsyncTask thread started";
        const int before = log.count(started);
        mapper = new SLAM::Mapper::Mapper(nullptr, config, &kpi);
        if (!config.Mapper.synchronousMode) awaitLine(started, before);
    }
    // Until the text was written once more than before; lines below the
    // logger's level are never written, so there is nothing to wait for.
    void awaitLine(const char* text, int before) {
        if (AR::Common::Logger::getInstance().getLevel() < AR::Common::Logger::LEVEL_VERBOSE) return;
        VkTest::becomesTrueWithin(VkTest::kReturnLimit, [&] { return log.count(text) > before; });
        // The thread writes its line holding the logger's lock; a line of our
        // own takes that lock after it, so the thread's whole write is done
        // before this thread changes the logger's targets.
        AR_LOG_VERBOSE("MapperFixture: thread started");
    }
};

}  // namespace MapperTest

#endif
