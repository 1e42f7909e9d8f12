// The command builders: what each schedules, under which caller name, and
// what comes of it on the mapper thread.
#include "MapperTestSupport.h"

#include "SLAM/Mapper/CommandBase/MapCommandSubscriber.h"
#include "SLAM/Mapper/MapCommands/MapCommandTools.h"

#include "VkTest/LogCapture.h"

#include "SLAM/map/SourceAnchor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace SLAM {
namespace Mapper {
namespace {

using MapperTest::MapperFixture;

// Records each finished command's type name and result.
class RecordingSubscriber : public MapCommandSubscriber {
public:
    // Runs as each scheduled command finishes. The tests read the two vectors only after
    // applyQueued has returned.
    void onMapCommandFinish(MapCommand* command, int result) override {
        // Stored as std::string, so the name stays readable once the command itself is gone.
        names.push_back(command->getTypeName());
        results.push_back(result);
    }
    std::vector<std::string> names;
    std::vector<int> results;
};

// Runs the builders one after another on a single map, so the order of the table matters: the map
// is deactivated before it is activated, the cloud is read while the points are still there, and
// destroyMap comes last because nothing could follow it.
TEST(MapCommandToolsTest, EachBuilderSchedulesItsCommand) {
    MapperFixture f;
    SourceMap* map = f.createMap();
    MapperTest::buildCorridor(map, 3, 2);
    // A copy, not a reference into the map: the last case destroys the map, and the id is still
    // needed for the final lookup.
    const MapId id = map->getMapId();
    const MapCommandTools& tools = f.mapper->getMapCommandTools();
    AR::Common::SmartPtr<RecordingSubscriber> subscriber(new RecordingSubscriber());
    PointCloudData cloud;
    // Point first, then normal: the plane lies at z = -10 and faces +z. Together with the location
    // at x = 100 and its radius of 1, it leaves the corridor's points alone, so the later cloud
    // still has them.
    MapCommandTools::Plane plane = {0, 0, -10, 0, 0, 1};
    AR::Math::Vec3F far(100.0f, 0.0f, 0.0f);
    Camera camera = SlamMapTest::pinholeCamera();

    struct Case {
        std::function<void()> build;
        const char* caller;
        const char* typeName;
        // Tells whether the subscriber hears of the command (1) or not (0). It is not the
        // command's own result, which has to be 1 in every case.
        int result;
    };
    const std::vector<Case> cases = {
        {[&] { tools.cutMapBehindPlanes(id, AR::Common::ArrayView<MapCommandTools::Plane>(&plane, 1), false,
                                        subscriber.get()); },
         "cutMapBehindPlane", "MapCommandRemovePoints", 1},
        {[&] { tools.cutMapPointsOutlier(AR::Common::ArrayView<AR::Math::Vec3F>(&far, 1), 1.0f, true, id,
                                         subscriber.get()); },
         "cutMapPointsOutlier", "MapCommandRemovePoints", 1},
        {[&] { tools.deactivateMap(id, subscriber.get()); }, "deactivateMap", "MapCommandDeactivateMap", 1},
        {[&] { tools.activateMap(id, subscriber.get()); }, "activateMap", "MapCommandActivateMap", 1},
        {[&] { tools.addKeyframeGroup(&id, subscriber.get()); }, "addKeyframeGroup", "MapCommandAddKeyframeGroup", 1},
        {[&] { tools.setMapCamera(AR::Common::ArrayView<Camera>(&camera, 1), id, subscriber.get()); }, "setMapCamera",
         "MapCommandSetMapCamera", 1},
        {[&] { tools.setMapScaleFactor(id, 0.5f, false, subscriber.get()); }, "setMapScaleFactor",
         "MapCommandSetMapScaleFactor", 1},
        {[&] { tools.getPointCloud(id, &cloud, subscriber.get()); }, "getPointCloud", "MapCommandGetPointCloud", 1},
        {[&] { tools.removeKeyframeColorImages(id); }, "removeKeyframeColorImages",
         "MapCommandRemoveKeyframeColorImages", 0},
        {[&] { tools.removeOnlineKeyframes(id, subscriber.get()); }, "removeOnlineKeyframes",
         "MapCommandRemoveOnlineKeyframes", 1},
        {[&] { tools.destroyMap(id, subscriber.get()); }, "destroyMap", "MapCommandDestroyMap", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caller);
        // The subscriber is shared by the cases, so only the growth since this point belongs to
        // the current one.
        const size_t before = subscriber->names.size();
        c.build();
        // The log gathers the lines of all cases. The bracket in front of the caller name keeps
        // "activateMap" from also matching the earlier "deactivateMap" line.
        EXPECT_EQ(f.log.count(std::string("MapCommandManager::scheduleMapCommand(") + c.caller + "): Queuing command:"),
                  1);
        ASSERT_TRUE(f.applyQueued());
        EXPECT_EQ(f.queue().getLastCommandStats().name, std::string(c.typeName));
        EXPECT_EQ(f.queue().getLastCommandStats().result, 1);
        // The colour-image builder takes no subscriber.
        ASSERT_EQ(subscriber->names.size(), before + (c.result ? 1 : 0));
        if (c.result) {
            EXPECT_EQ(subscriber->names.back(), c.typeName);
        }
    }
    // 3 x 2 corridor points, filled in by the getPointCloud case before the later cases emptied
    // and destroyed the map.
    EXPECT_EQ(cloud.points.size(), 6u);
    EXPECT_EQ(f.manager().getSourceMap(id), nullptr);
}

// A null id pointer still yields a queued command and a finish call, but with result 0 and no
// effect on the existing map.
TEST(MapCommandToolsTest, NullMapIdIsNeverExecuted) {
    MapperFixture f;
    SourceMap* map = f.createMap();
    MapperTest::buildCorridor(map, 3, 2);
    const MapCommandTools& tools = f.mapper->getMapCommandTools();
    AR::Common::SmartPtr<RecordingSubscriber> subscriber(new RecordingSubscriber());
    // Read before the builders run; a keyframe group added by mistake would raise it.
    const int group = map->getKeyframeSet().getActiveKeyframeGroupId();
    tools.resetMap(nullptr, subscriber.get());
    tools.addKeyframeGroup(nullptr, subscriber.get());
    ASSERT_TRUE(f.applyQueued());
    ASSERT_EQ(subscriber->results.size(), 2u);
    // 0 differs from the 1 of success and from the negative codes that a failed execute returns.
    EXPECT_EQ(subscriber->results[0], 0);
    EXPECT_EQ(subscriber->results[1], 0);
    EXPECT_EQ(map->getKeyframeSet().size(), 3u);
    EXPECT_EQ(map->getKeyframeSet().getActiveKeyframeGroupId(), group);
}

// The builder returns the anchor id at once, before the queue is applied, so an id is used up even
// when the command later finds no map.
TEST(MapCommandToolsTest, AnchorIdsRiseEvenForAMissingMap) {
    MapperFixture f;
    SourceMap* map = f.createMap();
    MapperTest::buildCorridor(map, 2, 1);
    const MapCommandTools& tools = f.mapper->getMapCommandTools();
    MapId missing;
    missing.id.generate(AR::Common::String("gone"));
    missing.generation = 1;
    const AnchorId a = tools.addAnchor(missing, Pose());
    const AnchorId b = tools.addAnchor(map->getMapId(), Pose());
    const AnchorId c = tools.addAnchor(missing, Pose());
    // Only the rising order is required, not that the ids are consecutive.
    EXPECT_LT(a.get(), b.get());
    EXPECT_LT(b.get(), c.get());
    ASSERT_TRUE(f.applyQueued());
    // Of the three queued commands just the middle one names an existing map, so its anchor alone
    // arrives, under the id the builder returned.
    ASSERT_EQ(map->getAnchors().size(), 1u);
    EXPECT_EQ(map->getAnchors()[0]->getId().get(), b.get());
    tools.removeAnchor(map->getMapId(), b);
    ASSERT_TRUE(f.applyQueued());
    EXPECT_EQ(map->getAnchors().size(), 0u);
}

}  // namespace
}  // namespace Mapper
}  // namespace SLAM
