// The keyframe remover and the patch-normal estimator as the mapper runs
// them: the remover in the synchronous pass after keyframes arrived, with its
// event and the structure change counter the map copies hand out; the
// estimator among the asynchronous tasks.
#include "MapperTestSupport.h"

#include "SLAM/Mapper/MapManager/MapManager.h"

#include "SLAM/map/KPI.h"
#include "SLAM/map/SourceMap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using MapperTest::FunctionCommand;
using MapperTest::MapperFixture;

// A synchronous-mode mapper (its scheduler returns after the cycle, the
// asynchronous tasks run in it) with a remover budget of 6 keyframes.
class UpkeepFixture : public MapperFixture {
public:
    UpkeepFixture() {
        config.Mapper.synchronousMode = true;
        config.Mapper.SynchronousTasks.BundleAdjusterSyncTask.Local.enabled = false;
        config.Mapper.SynchronousTasks.KeyframeRemoverSyncTask.maxKeyframes = 6;
        config.Mapper.SynchronousTasks.KeyframeRemoverSyncTask.minimumMapSize = 3;
        rebuild();
        map = createMap();
        id = map->getMapId();
        manager().activateSourceMap(id);
        EXPECT_TRUE(start());
    }

    // A keyframe that sees 50 shared points, added by a command.
    void addKeyframe() {
        mapper->getMapCommandScheduler()->scheduleMapCommand(
            "test", std::unique_ptr<SLAM::Mapper::MapCommand>(new FunctionCommand(id, [this](SLAM::Mapper::Mapper*) {
                SlamMapTest::SourceMapEditor editor(map);
                SLAM::SourceKeyframe* keyframe = editor.addKeyframeAt(nextUid, AR::Math::Vec3F(0.1f * nextUid, 0, 0));
                ++nextUid;
                if (points.empty()) {
                    for (int j = 0; j < 50; ++j) points.push_back(editor.addPoint(AR::Math::Vec3F(0.01f * j, 0, 4)));
                }
                for (SLAM::SourceMapPoint* point : points) editor.observe(point, keyframe);
                return 1;
            })));
    }
    std::vector<const SLAM::SyncEvent*> removerEvents() {
        kpi.handOverEvents();
        std::vector<const SLAM::SyncEvent*> events;
        const SLAM::KPI::SyncEventVector& all = kpi.getSyncEventsToLog();
        for (uint32_t i = 0; i < all.size(); ++i) {
            if (std::string(all[i].taskName) == "KeyframeRemoverSyncTask") events.push_back(&all[i]);
        }
        return events;
    }

    SLAM::SourceMap* map = nullptr;
    SLAM::MapId id;
    uint16_t nextUid = 0;
    std::vector<SLAM::SourceMapPoint*> points;
};

TEST(MapUpkeepOnMapperTest, ThePassAfterNewKeyframesKeepsTheMapWithinItsBudget) {
    UpkeepFixture fixture;
    for (int k = 0; k < 7; ++k) fixture.addKeyframe();
    // Six keyframes: within budget; the seventh goes over and the pass removes
    // the oldest candidate, keyframe 1.
    EXPECT_EQ(fixture.map->getKeyframeSet().size(), 6u);
    EXPECT_EQ(fixture.map->getKeyframeSet().getKeyframe(SlamMapTest::keyframeUid(1)), nullptr);
    const std::vector<const SLAM::SyncEvent*> events = fixture.removerEvents();
    ASSERT_EQ(events.size(), 7u);
    EXPECT_EQ(events[5]->countingKPIs.kfRemover_frameUniqueId, -1);
    EXPECT_EQ(events[6]->countingKPIs.kfRemover_frameUniqueId, 1);
    EXPECT_EQ(events[6]->countingKPIs.kfRemover_numFramesProcessed, 1);
    EXPECT_EQ(fixture.log.count("KeyframeRemoverSyncTask::execute mustRemove"), 1);
    // Clients get the structure change counter with their copy.
    const SLAM::Mapper::MapManager::MapClientId client =
        fixture.manager().registerMapClient(AR::Common::String("Tracker"));
    unsigned int counter = 0;
    const SLAM::Map* copy = fixture.manager().getLatestMap(fixture.id, client, counter, AR::Common::TimeStamp());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(counter, 1u);
    fixture.manager().returnMap(client, copy, nullptr, nullptr, nullptr, false);
}

TEST(MapUpkeepOnMapperTest, TheEstimatorRunsAmongTheAsynchronousTasksWhileEnabled) {
    for (bool enabled : {true, false}) {
        UpkeepFixture fixture;
        fixture.config.Mapper.AsynchronousMapperTaskManager.PatchNormalEstimator.enabled = enabled;
        fixture.log.clear();
        for (int k = 0; k < 3; ++k) fixture.addKeyframe();
        // Keyframes without images give no candidates: a run that ends after
        // its read-out.
        const int runs = fixture.log.countStartingWith("AR INFO: PatchNormalEstimator [");
        EXPECT_EQ(runs > 0, enabled) << runs;
        EXPECT_EQ(fixture.log.count("Nothing to process after read-out"), runs);
    }
}

}  // namespace
