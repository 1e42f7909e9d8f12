// The map commands: their properties and texts, and what each does to a map.
#include "MapperTestSupport.h"

#include "SLAM/Mapper/MapCommands/MapCommandActivateMap.h"
#include "SLAM/Mapper/MapCommands/MapCommandAddAnchor.h"
#include "SLAM/Mapper/MapCommands/MapCommandAddKeyframeGroup.h"
#include "SLAM/Mapper/MapCommands/MapCommandDeactivateMap.h"
#include "SLAM/Mapper/MapCommands/MapCommandDestroyMap.h"
#include "SLAM/Mapper/MapCommands/MapCommandGetPointCloud.h"
#include "SLAM/Mapper/MapCommands/MapCommandLoadMap.h"
#include "SLAM/Mapper/MapCommands/MapCommandRemoveAnchor.h"
#include "SLAM/Mapper/MapCommands/MapCommandRemoveKeyframeColorImages.h"
#include "SLAM/Mapper/MapCommands/MapCommandRemoveOnlineKeyframes.h"
#include "SLAM/Mapper/MapCommands/MapCommandRemovePoints.h"
#include "SLAM/Mapper/MapCommands/MapCommandResetMap.h"
#include "SLAM/Mapper/MapCommands/MapCommandSaveMap.h"
#include "SLAM/Mapper/MapCommands/MapCommandSetMapScaleFactor.h"

#include "VkTest/LogCapture.h"
#include "VkTest/PinnedClock.h"
#include "VkTest/TempDir.h"

#include "SLAM/mapfiles/ISourceMapIO.h"
#include "SLAM/map/SourceAnchor.h"

#include "AR/Common/Image.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace SLAM {
namespace Mapper {
namespace {

using MapperTest::MapperFixture;

// The text of the id is made by generate, so the tests read it back from the id instead of
// assuming it equals the prefix.
MapId namedId(const char* prefix, uint16_t generation) {
    MapId id;
    id.id.generate(AR::Common::String(prefix));
    id.generation = generation;
    return id;
}

// Checks commands that are built but not executed, so neither a mapper nor a map is needed. No map
// id is set in the table, which is why the texts that print one show 'INVALID' and generation 0.
TEST(MapCommandsTest, PropertiesAndTexts) {
    MapCommandRemovePoints::Plane plane = {0, 0, 0, 0, 0, 1};
    struct Case {
        // Shared rather than unique, because the elements of an initializer list are copied into
        // the vector.
        std::shared_ptr<MapCommand> command;
        // A set of bits compared as a whole: 9 is 8 + 1 and 5 is 4 + 1, so an extra bit fails the
        // test just as a lost one does.
        unsigned int properties;
        const char* describeInvalid;
        const char* typeName;
    };
    // The position of a row counts: the check after the loop picks the online removal by its index
    // 9, so a row put in before it shifts that index.
    std::vector<Case> cases = {
        {std::make_shared<MapCommandActivateMap>(), 1, "MapCommandActivateMap: id 'INVALID' (generation 0)",
         "MapCommandActivateMap"},
        {std::make_shared<MapCommandDeactivateMap>(), 1, "MapCommandDeactivateMap: id 'INVALID' (generation 0)",
         "MapCommandDeactivateMap"},
        {std::make_shared<MapCommandDestroyMap>(), 9, "MapCommandDestroyMap", "MapCommandDestroyMap"},
        {std::make_shared<MapCommandResetMap>(), 5, "MapCommandResetMap", "MapCommandResetMap"},
        {std::make_shared<MapCommandAddAnchor>(AnchorId(3), Pose()), 1, "MapCommandAddAnchor", "MapCommandAddAnchor"},
        {std::make_shared<MapCommandRemoveAnchor>(AnchorId(3)), 1, "MapCommandRemoveAnchor",
         "MapCommandRemoveAnchor"},
        {std::make_shared<MapCommandAddKeyframeGroup>(), 1, "MapCommandAddKeyframeGroup: adding a new keyframe group",
         "MapCommandAddKeyframeGroup"},
        {std::make_shared<MapCommandGetPointCloud>(nullptr), 1, "MapCommandGetPointCloud", "MapCommandGetPointCloud"},
        {std::make_shared<MapCommandRemoveKeyframeColorImages>(), 0,
         "Removing color images from all but the most recent keyframe", "MapCommandRemoveKeyframeColorImages"},
        {std::make_shared<MapCommandRemoveOnlineKeyframes>(), 2, "Removing all keyframes created at runtime",
         "MapCommandRemoveOnlineKeyframes"},
        {std::make_shared<MapCommandRemovePoints>(AR::Common::ArrayView<MapCommandRemovePoints::Plane>(&plane, 1)), 0,
         "MapCommandRemovePoints: 1 cut planes", "MapCommandRemovePoints"},
        {std::make_shared<MapCommandSetMapScaleFactor>(2.0f, false), 1,
         "MapCommandSetMapScaleFactor: setting scale factor for map", "MapCommandSetMapScaleFactor"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typeName);
        EXPECT_EQ(c.command->getProperties(), c.properties);
        EXPECT_EQ(std::string(c.command->describe().c_str()), c.describeInvalid);
        // Compares the characters; EXPECT_EQ on two char pointers would compare addresses.
        EXPECT_STREQ(c.command->getTypeName(), c.typeName);
        EXPECT_TRUE(c.command->isOfType(MapCommand::getClassType()));
    }
    // The base of the removals has bit 2; the online removal answers for it.
    EXPECT_TRUE(cases[9].command->isOfType(MapCommandRemoveKeyframesBase::getClassType()));

    MapCommandActivateMap activate;
    activate.setMapId(namedId("mapA", 3));
    // The expected name comes from the id itself, while the generation 3 is the one given above.
    EXPECT_EQ(std::string(activate.describe().c_str()),
              "MapCommandActivateMap: id '" + std::string(activate.getMapId().id.getId().c_str()) + "' (generation 3)");
    EXPECT_EQ(std::string(activate.describeOutput(1).c_str()), "Succeeded activating Source Map");
    EXPECT_EQ(std::string(activate.describeOutput(-1).c_str()), "Could not Activate Source Map");
    // 7 is a code the command has no text for, so the fallback text is returned.
    EXPECT_EQ(std::string(activate.describeOutput(7).c_str()), "Undefined value");
    MapCommandResetMap reset;
    EXPECT_EQ(std::string(reset.describeOutput(-2).c_str()), "Failed to retrieve Map");
    MapCommandAddAnchor anchor(AnchorId(1), Pose());
    // This command has no texts of its own for results, so even success gives the general one.
    EXPECT_EQ(std::string(anchor.describeOutput(1).c_str()), "No Description");
    // A null reader/writer is enough here, since only the properties and the text are asked for
    // and execute is not called.
    MapCommandSaveMap save(ISourceMapIO::Ptr(), AR::Common::Path("a/b"), false);
    EXPECT_EQ(save.getProperties(), 1u);
    EXPECT_EQ(std::string(save.describe().c_str()), "MapCommandSaveMap: 'a/b'");
    Config_Vesko config;
    MapCommandLoadMap load(ISourceMapIO::Ptr(), AR::Common::Path("c"), AR::Common::String(""), true, false, config);
    EXPECT_EQ(load.getProperties(), 5u);
    EXPECT_EQ(std::string(load.describe().c_str()), "MapCommandLoadMap: 'c'");
}

// Walks through the three results of a reset: -2 when no map has the id, -1 when the map exists
// but holds nothing yet, and 1 when it was emptied. The same command object is used throughout.
TEST(MapCommandsTest, ResetResultsAndNewGeneration) {
    MapperFixture f;
    SourceMap* map = f.createMap();
    MapCommandResetMap reset;
    reset.setMapId(namedId("nosuchmap", 1));
    const std::string text = reset.getMapId().id.getId().c_str();
    VkTest::LogCapture log;
    EXPECT_EQ(reset.execute(f.mapper.get()), -2);
    // The message prints the generation first and then the name, here 1|<text>.
    EXPECT_EQ(log.countEnding("ERROR: MapCommandResetMap::execute(): Failed to retrieve map (targetMapId=1|" + text + ")"),
              1);

    reset.setMapId(map->getMapId());
    // The map was just created and has no keyframes, which counts as not initialized; the corridor
    // built below changes that.
    EXPECT_EQ(reset.execute(f.mapper.get()), -1);
    EXPECT_EQ(std::string(reset.describeOutput(-1).c_str()), "Map is not initialized yet");

    MapperTest::buildCorridor(map, 3, 2);
    // Copied before the reset, because the reset gives the map a new id.
    const MapId before = map->getMapId();
    EXPECT_EQ(reset.execute(f.mapper.get()), 1);
    EXPECT_EQ(map->getKeyframeSet().size(), 0u);
    // The name survives a reset; only the generation moves on.
    EXPECT_EQ(reset.getMapId().id.getId(), before.id.getId());
    // The sum is computed as int, so the cast back to 16 bits makes a generation of 65535 compare
    // with 0 instead of 65536.
    EXPECT_EQ(reset.getMapId().generation, static_cast<uint16_t>(before.generation + 1));
    // The command takes over the new id, so whoever reads it after the reset gets the id the map
    // now carries.
    EXPECT_EQ(reset.getMapId(), map->getMapId());
}

// Deactivates first, so that the following activation has a state to change and its check proves
// something.
TEST(MapCommandsTest, DestroyActivateDeactivate) {
    MapperFixture f;
    SourceMap* map = f.createMap();
    const MapId id = map->getMapId();
    MapCommandDeactivateMap deactivate;
    deactivate.setMapId(id);
    EXPECT_EQ(deactivate.execute(f.mapper.get()), 1);
    EXPECT_FALSE(f.manager().isSourceMapActive(id));
    MapCommandActivateMap activate;
    activate.setMapId(id);
    EXPECT_EQ(activate.execute(f.mapper.get()), 1);
    EXPECT_TRUE(f.manager().isSourceMapActive(id));

    MapCommandDestroyMap destroy;
    VkTest::LogCapture log;
    // No id was set, so the lookup fails for generation 0 and the name INVALID; the command stays
    // usable and gets a real id below.
    EXPECT_EQ(destroy.execute(f.mapper.get()), -1);
    EXPECT_EQ(log.countEnding("ERROR: MapCommandDestroyMap::execute(): Failed to retrieve map (targetMapId=0|INVALID)"),
              1);
    destroy.setMapId(id);
    EXPECT_EQ(destroy.execute(f.mapper.get()), 1);
    // Looked up by the copied id, because the map pointer must not be used after the destruction.
    EXPECT_EQ(f.manager().getSourceMap(id), nullptr);
}

// Points on a line along x at the given positions.
std::vector<SourceMapPoint*> pointsAt(SourceMap* map, const std::vector<float>& xs) {
    // The pointers come back in the order of xs, so a test can address a point by the index of its
    // position. With y and z at 0, the distance between two points is simply the difference of
    // their x values.
    SlamMapTest::SourceMapEditor editor(map);
    std::vector<SourceMapPoint*> points;
    for (float x : xs) points.push_back(editor.addPoint(AR::Math::Vec3F(x, 0.0f, 0.0f)));
    return points;
}

// Combines planes and locations in one command. The planes are worked off first, and the locations
// then see only the points that are left, so a point matched by both is counted once.
TEST(MapCommandsTest, RemovePointsCountsEachPointOnce) {
    MapperFixture f;
    SourceMap* map = f.createMap();
    // x: -2 (behind both planes), -1 (behind both, within 0.5 of the location
    // too), 0 (on the first plane: kept by it), 1, 3.2 (near the location at 3).
    std::vector<SourceMapPoint*> points = pointsAt(map, {-2.0f, -1.0f, 0.0f, 1.0f, 3.2f});
    std::vector<uint32_t> ids;
    for (SourceMapPoint* p : points) ids.push_back(p->getId().uniqueId.get());
    // Front: x >= 0; second plane front: x <= -5.
    MapCommandRemovePoints::Plane planes[2] = {{0, 0, 0, 1, 0, 0}, {-5, 0, 0, -1, 0, 0}};
    // A point goes only when it lies behind all planes. x = 1 is behind the second one, (1 + 5) *
    // -1 = -6, but in front of the first, so it stays; x = -2 gives -2 and -3 and is removed.
    MapCommandRemovePoints command((AR::Common::ArrayView<MapCommandRemovePoints::Plane>(planes, 2)));
    // The first location sits on the point at x = -1, which the planes have already taken; the
    // second is 0.2 away from the point at 3.2, inside the radius of 0.5.
    AR::Math::Vec3F locations[2] = {AR::Math::Vec3F(-1.0f, 0.0f, 0.0f), AR::Math::Vec3F(3.0f, 0.0f, 0.0f)};
    command.setLocationConstraints(AR::Common::ArrayView<AR::Math::Vec3F>(locations, 2), 0.5f);
    command.setMapId(map->getMapId());
    VkTest::LogCapture log;
    EXPECT_EQ(command.execute(f.mapper.get()), 1);
    // Removed: -2, -1 by the planes; 3.2 by the location. Kept: 0, 1.
    EXPECT_EQ(command.getNumRemoved(), 3u);
    EXPECT_EQ(command.getNumKept(), 2u);
    // In this mode the points really leave the set: 5 - 3 = 2.
    EXPECT_EQ(map->getMapPointSet().size(), 2u);
    EXPECT_EQ(log.countEnding("INFO: MapCommandRemovePoints::execute(): Removed 3 points and kept 2 points"), 1);
    // One point and not two, since the point at x = -1 was gone before the locations were looked
    // at. The line goes on with a measured time, so only its beginning is matched.
    EXPECT_EQ(log.count("INFO: Time to remove 1 points based on location : "), 1);
}

// Here the command is built from locations alone, without planes, and marks points instead of
// taking them out.
TEST(MapCommandsTest, RemovePointsLocationIsStrictAndOutliersAreMarked) {
    MapperFixture f;
    SourceMap* map = f.createMap();
    // 0.5 from the location exactly: not within (strict); 0.49 is.
    std::vector<SourceMapPoint*> points = pointsAt(map, {0.5f, 0.49f, 2.0f});
    AR::Math::Vec3F location(0.0f, 0.0f, 0.0f);
    MapCommandRemovePoints command(AR::Common::ArrayView<AR::Math::Vec3F>(&location, 1), 0.5f);
    // Matching points become outliers and remain in the set, so its size stays 3, although
    // getNumRemoved still counts the marked one.
    command.mMakeOutlier = true;
    command.setMapId(map->getMapId());
    VkTest::LogCapture quiet;
    EXPECT_EQ(command.execute(f.mapper.get()), 1);
    EXPECT_EQ(command.getNumRemoved(), 1u);
    EXPECT_EQ(command.getNumKept(), 2u);
    EXPECT_EQ(map->getMapPointSet().size(), 3u);
    // 0.5 is exact in binary, so this distance equals the radius with no rounding, and the strict
    // comparison decides.
    EXPECT_TRUE(points[0]->isInlier());
    EXPECT_FALSE(points[1]->isInlier());
    EXPECT_TRUE(points[2]->isInlier());
}

// The record carries the map revision it was filled at. The command compares the two and leaves
// the points alone when they are equal.
TEST(MapCommandsTest, PointCloudInSlotOrderAndUntouchedAtTheSameRevision) {
    MapperFixture f;
    SourceMap* map = f.createMap();
    std::vector<SourceMapPoint*> points = pointsAt(map, {1.0f, 2.0f, 3.0f});
    // An outlier does not go into the cloud, so two of the three points are expected.
    map->makeMapPointOutlier(points[1]->getId());
    // Raises the revision by hand, as a change to the map would.
    map->incMapRev("test", false);
    PointCloudData data;
    MapCommandGetPointCloud command(&data);
    command.setMapId(map->getMapId());
    EXPECT_EQ(command.execute(f.mapper.get()), 1);
    EXPECT_EQ(data.revision, map->getMapRevision());
    // Stops the test on a wrong size, because the loop below indexes the points.
    ASSERT_EQ(data.points.size(), 2u);
    std::vector<SourceMapPoint*> expected;
    // The expected order is read from the set itself, since the slots need not follow the order in
    // which the points were added.
    for (const SourceMapPoint::Ptr& p : map->getMapPointSet().getMapPoints()) {
        if (p->isInlier()) expected.push_back(p.get());
    }
    for (uint32_t i = 0; i < 2; ++i) {
        EXPECT_EQ(data.points[i].x, expected[i]->getPosition().getItem(0));
        EXPECT_EQ(data.points[i].y, 0.0f);
        EXPECT_EQ(data.points[i].id, expected[i]->getId().uniqueId.get());
    }
    // Same revision: the record is left as it is, even a changed one.
    data.points[0].x = 42.0f;
    // A new command with the same record: what decides about the skip is the revision in the
    // record, not anything the first command remembered.
    MapCommandGetPointCloud again(&data);
    again.setMapId(map->getMapId());
    EXPECT_EQ(again.execute(f.mapper.get()), 1);
    // The call still reports success although it copied nothing. A caller that edits a record
    // therefore gets the map's values back only after the map's revision has moved.
    EXPECT_EQ(data.points[0].x, 42.0f);
}

// No keyframe of the corridor carries FLAG_OFFLINE, so all three count as created at runtime.
TEST(MapCommandsTest, OnlineKeyframesOnlyMapIsCleared) {
    MapperFixture f;
    SourceMap* map = f.createMap();
    MapperTest::buildCorridor(map, 3, 2);
    MapCommandRemoveOnlineKeyframes command;
    command.setMapId(map->getMapId());
    VkTest::LogCapture log;
    EXPECT_EQ(command.execute(f.mapper.get()), 1);
    // The list of the removed keyframes can still be read from the command after it has run.
    EXPECT_EQ(command.getKeyframesToRemove().size(), 3u);
    EXPECT_EQ(map->getKeyframeSet().size(), 0u);
    // With no keyframe left the map is cleared as a whole, which takes the points along.
    EXPECT_EQ(map->getMapPointSet().size(), 0u);
    EXPECT_EQ(log.countEnding("INFO: MapCommandRemoveOnlineKeyframes::execute(): Removed 3 keyframes"), 1);
    EXPECT_EQ(log.countEnding("INFO: MapCommandRemoveOnlineKeyframes: No active keyframes in map, clearing map."), 1);
}

// The counterpart with one loaded keyframe: it survives, and so the map is not cleared.
TEST(MapCommandsTest, OnlineKeyframesKeepLoadedOnes) {
    MapperFixture f;
    SourceMap* map = f.createMap();
    MapperTest::buildCorridor(map, 3, 2);
    for (const SourceKeyframe::Ptr& k : map->getKeyframeSet().getKeyframes()) {
        // The flag alone makes a keyframe count as loaded; no file is involved.
        if (k->getId().uniqueId.get() == 1) k->addFlags(SourceKeyframe::FLAG_OFFLINE);
    }
    MapCommandRemoveOnlineKeyframes command;
    command.setMapId(map->getMapId());
    VkTest::LogCapture quiet;
    EXPECT_EQ(command.execute(f.mapper.get()), 1);
    // Has to hold before the next line, which dereferences the first element of the set.
    ASSERT_EQ(map->getKeyframeSet().size(), 1u);
    EXPECT_EQ((*map->getKeyframeSet().getKeyframes().begin())->getId().uniqueId.get(), 1);
}

// Cases in which a command changes nothing or is turned down: a scale that is not positive, the
// colour image of the only keyframe, and a load without a camera.
TEST(MapCommandsTest, RefusalsAndNoOps) {
    MapperFixture f;
    SourceMap* map = f.createMap();
    MapperTest::buildCorridor(map, 1, 2);
    // Zero is refused like a negative factor, and the old factor must still be in place
    // afterwards.
    for (float scale : {0.0f, -1.0f}) {
        MapCommandSetMapScaleFactor command(scale, false);
        command.setMapId(map->getMapId());
        const float before = map->getMapScaleFactor();
        EXPECT_EQ(command.execute(f.mapper.get()), -1);
        EXPECT_EQ(map->getMapScaleFactor(), before);
    }
    // With true as the second argument the factor is stored as the user-defined one, which has its
    // own getter.
    MapCommandSetMapScaleFactor user(2.5f, true);
    user.setMapId(map->getMapId());
    EXPECT_EQ(user.execute(f.mapper.get()), 1);
    EXPECT_EQ(map->getUserDefinedScaleFactor(), 2.5f);

    // One keyframe: its colour image is the latest and stays.
    const SourceKeyframe::ImageConstPtr colour(new AR::Common::Image());
    SourceKeyframe* only = map->getKeyframeSet().getKeyframes().begin()->get();
    only->setColorImage(colour.get());
    MapCommandRemoveKeyframeColorImages colours;
    colours.setMapId(map->getMapId());
    VkTest::LogCapture log;
    // Success even though there was no other keyframe to take an image from.
    EXPECT_EQ(colours.execute(f.mapper.get()), 1);
    EXPECT_EQ(only->getColorImage().get(), colour.get());
    // The command names the keyframe whose image it spared.
    EXPECT_EQ(colours.getKeptKeyframe().uniqueId, only->getId().uniqueId);
    EXPECT_EQ(log.countEnding(
                  "INFO: MapCommandRemoveKeyframeColorImages::execute(): Removed color images from all but latest keyframe"),
              1);
    only->setColorImage(nullptr);

    // A load into a map without a camera is refused before anything is read.
    SourceMap* bare = f.manager().createSourceMap(nullptr);
    Config_Vesko config;
    MapCommandLoadMap load(ISourceMapIO::Ptr(ISourceMapIO::createDefaultType(ISourceMapIO::SOURCE_MAP_IO_TEXT, f.config)),
                           AR::Common::Path("none"), AR::Common::String(""), false, false, config);
    load.setMapId(bare->getMapId());
    // The camera is checked before the path is used, so it does not matter that "none" names no
    // real file.
    EXPECT_EQ(load.execute(f.mapper.get()), -1);
    EXPECT_EQ(log.countEnding("ERROR: MapCommandLoadMap::execute(): Map has no camera"), 1);
    // This is the text of a failed bounds check. Its absence shows that the empty camera list was
    // not indexed on the way to the refusal.
    EXPECT_EQ(log.count("index<current_size"), 0);
}

// Runs the commands directly, without the queue, so that each result can be read from execute.
TEST(MapCommandsTest, AnchorsAndKeyframeGroups) {
    MapperFixture f;
    SourceMap* map = f.createMap();
    MapperTest::buildCorridor(map, 2, 1);
    // The command is given its anchor id instead of making one, so the id is known before the
    // anchor exists and the removal can name it.
    const AnchorId id = SourceAnchor::createUniqueId();
    MapCommandAddAnchor add(id, Pose());
    add.setMapId(map->getMapId());
    EXPECT_EQ(add.execute(f.mapper.get()), 1);
    ASSERT_EQ(map->getAnchors().size(), 1u);
    MapCommandRemoveAnchor remove(id);
    remove.setMapId(map->getMapId());
    EXPECT_EQ(remove.execute(f.mapper.get()), 1);
    EXPECT_EQ(map->getAnchors().size(), 0u);
    // The same command a second time: the anchor is gone, and that is a failure rather than a
    // silent success.
    EXPECT_EQ(remove.execute(f.mapper.get()), -1);

    const int group = map->getKeyframeSet().getActiveKeyframeGroupId();
    MapCommandAddKeyframeGroup groupCommand;
    groupCommand.setMapId(map->getMapId());
    EXPECT_EQ(groupCommand.execute(f.mapper.get()), 1);
    EXPECT_EQ(map->getKeyframeSet().getActiveKeyframeGroupId(), group + 1);
    MapCommandAddKeyframeGroup nowhere;
    // No map id was set, so execute finds no map and returns -1.
    EXPECT_EQ(nowhere.execute(f.mapper.get()), -1);
}

// What the loaded map must match: keyframe ids and point positions.
std::vector<float> pointCoordinates(const SourceMap& map) {
    // Three values per point, x, y, z, in the order of the point set. Two maps can be compared
    // value by value only if both list their points in the same order.
    std::vector<float> out;
    for (const SourceMapPoint::Ptr& p : map.getMapPointSet().getMapPoints()) {
        for (int i = 0; i < 3; ++i) out.push_back(p->getPosition().getItem(i));
    }
    return out;
}

// Saves a map, finds the file under its predicted name, and loads it twice: once without a map id,
// which is refused for lack of a camera, and once into a prepared map, which is compared with the
// original.
TEST(MapCommandsTest, SaveThenLoadIntoANewMapThroughTheQueue) {
    VkTest::TempDir dir;
    VkTest::ScopedWorkingDir cwd(dir.dir());
    MapperFixture f;
    SourceMap* map = f.createMap();
    MapperTest::buildCorridor(map, 4, 3);
    ISourceMapIO::Ptr io(ISourceMapIO::createDefaultType(ISourceMapIO::SOURCE_MAP_IO_TEXT, f.config));
    {
        // The time of day goes into the name of the saved map. 86399 seconds are 23:59:59, hence
        // the 235959 in the name below. The clock is pinned for this block only, so the save has
        // to be applied before the block ends.
        VkTest::PinnedClock clock(86399ull * 1000000ull);
        std::unique_ptr<MapCommand> save(new MapCommandSaveMap(io, AR::Common::Path(dir.path("maps").c_str()), false));
        save->setMapId(map->getMapId());
        // The queue takes ownership of the command, so its result is read from the queue's
        // statistics and not from the command.
        f.queue().scheduleMapCommand("test", std::move(save));
        ASSERT_TRUE(f.applyQueued());
        EXPECT_EQ(f.queue().getLastCommandStats().result, 1);
    }
    const std::string name = "SLAM_20150312_235959";
    // The save makes a directory named after the map and puts the header in it, with the same name
    // in front of _map.xml.
    const std::string header = dir.path("maps/" + name + "/" + name + "_map.xml");
    // Both loads below read this file, so there is no point in going on without it.
    ASSERT_TRUE(VkTest::TempDir::exists(header));

    // Without an id the load reaches its execution and makes a new map; a
    // new map has no camera yet, so the load is refused there.
    std::unique_ptr<MapCommand> fresh(
        new MapCommandLoadMap(io, AR::Common::Path(header.c_str()), AR::Common::String(""), true, false, f.config));
    f.queue().scheduleMapCommand("test", std::move(fresh));
    ASSERT_TRUE(f.applyQueued());
    EXPECT_EQ(f.queue().getLastCommandStats().result, -1);
    EXPECT_EQ(f.log.countEnding("ERROR: MapCommandLoadMap::execute(): Map has no camera"), 1);
    AR::Common::Vector<MapId> ids;
    f.manager().getMapIds(ids);
    // The original map and the one the load created: the new map stays in the manager although the
    // load into it was refused.
    EXPECT_EQ(ids.size(), 2u);

    // A new map with its camera takes the file whole.
    SourceMap* target = f.createMap();
    std::unique_ptr<MapCommand> load(
        new MapCommandLoadMap(io, AR::Common::Path(header.c_str()), AR::Common::String(""), false, false, f.config));
    // With an id set the load goes into this map instead of making another one.
    load->setMapId(target->getMapId());
    f.queue().scheduleMapCommand("test", std::move(load));
    ASSERT_TRUE(f.applyQueued());
    EXPECT_EQ(f.queue().getLastCommandStats().result, 1);
    EXPECT_EQ(target->getKeyframeSet().size(), 4u);
    // The text file keeps positions to its printed precision.
    const std::vector<float> expected = pointCoordinates(*map);
    const std::vector<float> actual = pointCoordinates(*target);
    // Guards the loop, which uses one index for both lists.
    ASSERT_EQ(actual.size(), expected.size());
    // On a failure the printed index leads to the value: i / 3 is the point and i % 3 the axis.
    for (size_t i = 0; i < actual.size(); ++i) EXPECT_NEAR(actual[i], expected[i], 1e-5f) << i;
}

}  // namespace
}  // namespace Mapper
}  // namespace SLAM
