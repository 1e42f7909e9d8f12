// The change checks that feed map observers, and the keyframes the tracker uses.
#include "MapperTestSupport.h"

#include "SLAM/Mapper/MapManager/IMapObserver.h"

#include "SLAM/map/SourceMapSlice.h"

#include "VkTest/LogCapture.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace SLAM {
namespace Mapper {
namespace {

using MapperTest::MapperFixture;

// Writes every notification as one text, in the order received.
class RecordingObserver : public IMapObserver {
public:
    // The list is kept by reference, so it must outlive the observer. Several observers can write
    // to one list, and the tag then shows who heard what and in which order.
    explicit RecordingObserver(std::vector<std::string>& sink, const std::string& tag = "")
        : events(sink), prefix(tag) {}

    void onMapAdded(SourceMap* map) override { add("added " + gen(map->getMapId())); }
    void onMapChanged(SourceMap* map) override { add("changed " + gen(map->getMapId())); }
    void onMapRemoved(const MapId& mapId) override { add("removed " + gen(mapId)); }
    void onKeyframeAdded(SourceMap*, const SourceKeyframe* keyframe) override {
        add("keyframe added " + std::to_string(keyframe->getId().uniqueId.get()));
    }
    void onKeyframeRemoved(SourceMap*, uint16_t keyframeUniqueId) override {
        add("keyframe removed " + std::to_string(keyframeUniqueId));
    }
    void onKeyframesUpdated(SourceMap*, const KeyframeVector& keyframes) override {
        std::string text = "keyframes updated";
        for (const SourceKeyframe* k : keyframes) text += " " + std::to_string(k->getId().uniqueId.get());
        add(text);
    }
    void onMapPointsAdded(SourceMap*, const MapPointVector& points) override {
        // Only the number is written for added points, while updates and removals list the ids.
        add("points added " + std::to_string(points.size()));
    }
    void onMapPointsRemoved(SourceMap*, const MapPointUniqueIdVector& ids) override {
        std::string text = "points removed";
        for (uint32_t id : ids) text += " " + std::to_string(id);
        add(text);
    }
    void onMapPointsUpdated(SourceMap*, const MapPointVector& points) override {
        std::string text = "points updated";
        for (const SourceMapPoint* p : points) text += " " + std::to_string(p->getId().uniqueId.get());
        add(text);
    }

private:
    // The map's generation; names differ from run to run.
    static std::string gen(const MapId& id) { return "gen" + std::to_string(id.generation); }
    void add(const std::string& text) {
        std::lock_guard<std::mutex> guard(lock);
        events.push_back(prefix + text);
    }

    std::vector<std::string>& events;
    std::string prefix;
    std::mutex lock;
};

class MapChangeCheckTest : public ::testing::Test {
protected:
    // The manager gets a pointer to a member of the test, so the observer lives as long as the
    // list that names it.
    MapChangeCheckTest() : observer(events) { observers.push_back(&observer); }

    // Empties the list first, so the result holds the notifications of this one run. What was
    // known before stays in the manager, and a second call therefore shows only differences.
    std::vector<std::string> check() {
        events.clear();
        fixture.manager().checkForMapChanges(observers);
        return events;
    }

    MapperFixture fixture;
    std::vector<std::string> events;
    RecordingObserver observer;
    MapObserverVector observers;
};

typedef std::vector<std::string> Events;

TEST_F(MapChangeCheckTest, EmptyMapIsAddedOnlyAndAnUnchangedMapNotifiesNothing) {
    fixture.createMap();
    // No changed event is expected, as neither a keyframe nor a point was found.
    EXPECT_EQ(check(), (Events{"added gen1"}));
    EXPECT_EQ(check(), Events{});
}

TEST_F(MapChangeCheckTest, FirstRunReportsEveryKeyframeOneByOneAndThePointsInOneCall) {
    SourceMap* map = fixture.createMap();
    // Three keyframes with two points each make the six points that arrive in one call, after the
    // three single keyframe events.
    MapperTest::buildCorridor(map, 3, 2);
    EXPECT_EQ(check(), (Events{"added gen1", "keyframe added 0", "keyframe added 1", "keyframe added 2",
                               "points added 6", "changed gen1"}));
    EXPECT_EQ(check(), Events{});
}

TEST_F(MapChangeCheckTest, RevisionsRemovalsAndTheirOrder) {
    SourceMap* map = fixture.createMap();
    std::vector<SourceMapPoint*> points = MapperTest::buildCorridor(map, 4, 1);
    // The first run only sets the base; its events are thrown away, and each check below sees one
    // change.
    check();
    SourceKeyframe* keyframe = map->getKeyframeSet().getKeyframe(SlamMapTest::keyframeUid(1));
    keyframe->setRevision(keyframe->getRevision() + 1);
    EXPECT_EQ(check(), (Events{"keyframes updated 1", "changed gen1"}));

    // A point moved, its observations untouched.
    points[2]->incPointRevision();
    EXPECT_EQ(check(), (Events{"points updated " + std::to_string(points[2]->getId().uniqueId.get()), "changed gen1"}));

    // The id is read before the removal, because the point must not be used after it.
    const uint32_t removed = points[3]->getId().uniqueId.get();
    ASSERT_TRUE(map->removeMapPoint(points[3]->getId()));
    EXPECT_EQ(check(), (Events{"points removed " + std::to_string(removed), "changed gen1"}));

    // A keyframe gone, with what its removal did to the points it saw.
    ASSERT_TRUE(map->removeKeyframe(SlamMapTest::keyframeUid(0)));
    const Events afterRemoval = check();
    // Only the two ends are fixed: keyframes are handled before points, and the changed event
    // closes the map. What lies between depends on what the removal does to the points.
    ASSERT_GE(afterRemoval.size(), 2u);
    EXPECT_EQ(afterRemoval.front(), "keyframe removed 0");
    EXPECT_EQ(afterRemoval.back(), "changed gen1");
}

TEST_F(MapChangeCheckTest, ClearedMapIsAddedInItsTurnAndItsOldIdRemovedAtTheEnd) {
    SourceMap* first = fixture.createMap();
    const std::string point = std::to_string(MapperTest::buildCorridor(first, 1, 1)[0]->getId().uniqueId.get());
    SourceMap* second = fixture.createMap();
    check();
    // Clearing keeps the map's place among the records but gives it generation 2. Its remembered
    // keyframe and point are therefore reported as removed under the new id, before the second map
    // has its turn. Both maps began with generation 1: the changed gen1 is the second map, the
    // removed gen1 the old id of the first.
    ASSERT_TRUE(fixture.manager().clearSourceMap(first->getMapId()));
    SlamMapTest::SourceMapEditor(second).addKeyframe(8);
    EXPECT_EQ(check(), (Events{"added gen2", "keyframe removed 0", "points removed " + point, "changed gen2",
                               "keyframe added 8", "changed gen1", "removed gen1"}));
}

TEST_F(MapChangeCheckTest, DestroyedMapIsOnlyRemoved) {
    SourceMap* map = fixture.createMap();
    MapperTest::buildCorridor(map, 2, 1);
    check();
    // The remembered keyframes and points go with the record, so no single removals follow; the id
    // is all that is left to report.
    ASSERT_TRUE(fixture.manager().destroySourceMap(map->getMapId()));
    EXPECT_EQ(check(), (Events{"removed gen1"}));
}

TEST_F(MapChangeCheckTest, ARunWithoutObserversStillBringsTheTablesUpToDate) {
    SourceMap* map = fixture.createMap();
    MapperTest::buildCorridor(map, 2, 1);
    MapObserverVector none;
    // The run without observers takes in the map, its keyframes and its points, so the next one
    // has nothing left to tell.
    fixture.manager().checkForMapChanges(none);
    EXPECT_EQ(check(), Events{});
}

TEST_F(MapChangeCheckTest, EveryObserverHearsEachNotificationBeforeTheNext) {
    // Writes to the same list as the first observer, so the expected order shows that each
    // notification goes round all observers.
    RecordingObserver second(events, "B ");
    observers.push_back(&second);
    fixture.createMap();
    EXPECT_EQ(check(), (Events{"added gen1", "B added gen1"}));
}

TEST_F(MapChangeCheckTest, MostActiveKeyframesFollowTheTrackedPointsElseTheNewestKeyframe) {
    SourceMap* map = fixture.createMap();
    // Five points made at each keyframe: neighbours share the 10 points the
    // slice maker asks for.
    std::vector<SourceMapPoint*> points = MapperTest::buildCorridor(map, 10, 5);
    // The voter has to learn the keyframes and points first, since the slices are made with its
    // help.
    map->getMapVoter()->update(map);
    ASSERT_EQ(fixture.config.Mapper.ICPFeatureExtractor.extraCount, 2);
    ASSERT_EQ(fixture.config.MapCopier.minSharedObservations, 10);
    // Before the tracker reported points: the newest keyframe and its neighbour.
    SourceMapSlice slice;
    // The ten keyframes are numbered 0 to 9. Keyframes 8 and 9 share the points made at both,
    // which is 10 and just enough; 7 and 9 share only the five made at 8.
    fixture.manager().getMostActiveKeyframes(map->getMapId(), slice);
    ASSERT_EQ(slice.getKeyframeIds().size(), 2u);
    std::set<int> ids{slice.getKeyframeIds()[0].uniqueId.get(), slice.getKeyframeIds()[1].uniqueId.get()};
    EXPECT_EQ(ids, (std::set<int>{8, 9}));

    // The points made at keyframe 4 (also seen by 3 and 5) and one seen by 4 alone.
    SlamMapTest::SourceMapEditor editor(map);
    SourceMapPoint* own = editor.addPoint(AR::Math::Vec3F(0.8f, 0.5f, 3.0f));
    editor.observe(own, map->getKeyframeSet().getKeyframe(SlamMapTest::keyframeUid(4)));
    // Repeated because the voter does not yet know the new point and its observation.
    map->getMapVoter()->update(map);
    MapManager::SourceMapMeta* record = fixture.manager().getSourceMapDetails(map->getMapId());
    // With five points per keyframe, places 20 to 24 are those made at keyframe 4. They give 3, 4
    // and 5 five votes each, and the point seen by 4 alone breaks the tie with a sixth.
    for (int i = 20; i < 25; ++i) record->recentlyTrackedMapPoints.push_back(points[i]->getId());
    record->recentlyTrackedMapPoints.push_back(own->getId());
    fixture.manager().getMostActiveKeyframes(map->getMapId(), slice);
    ASSERT_EQ(slice.getKeyframeIds().size(), 2u);
    EXPECT_EQ(slice.getKeyframeIds()[0].uniqueId.get(), 4);

    SourceMapSlice untouched;
    // Keyframe 77 is not in the map and serves as a marker: it must still be alone in the slice
    // after a call with an unknown id.
    untouched.addKeyframe(SlamMapTest::keyframeUid(77));
    fixture.manager().getMostActiveKeyframes(MapId(), untouched);
    ASSERT_EQ(untouched.getKeyframeIds().size(), 1u);
    EXPECT_EQ(untouched.getKeyframeIds()[0].uniqueId.get(), 77);
}

// In synchronous mode a scheduler returns once the cycle that ran its command,
// the report included, has ended.
void runInOneCycle(MapperFixture& fixture, const MapId& id) {
    // The command itself changes nothing, so whatever the observers hear comes from the change
    // check of that cycle.
    fixture.mapper->getMapCommandScheduler()->scheduleMapCommand(
        "test", std::unique_ptr<MapCommand>(new MapperTest::FunctionCommand(id, [](Mapper*) { return 1; })));
}

TEST(MapperObserverTest, MapperThreadReportsChangesWhileObserversAreRegistered) {
    MapperFixture fixture;
    fixture.config.Mapper.synchronousMode = true;
    fixture.rebuild();
    SourceMap* map = fixture.createMap();
    const MapId id = map->getMapId();
    std::vector<std::string> events;
    RecordingObserver a(events, "A ");
    RecordingObserver b(events, "B ");
    RecordingObserver c(events, "C ");
    fixture.mapper->addMapObserver(a);
    fixture.mapper->addMapObserver(b);
    fixture.mapper->addMapObserver(c);
    // Without the middle one the last takes its place.
    fixture.mapper->removeMapObserver(b);
    ASSERT_TRUE(fixture.start());
    runInOneCycle(fixture, id);
    // The mapper is stopped before the events are read, so that its thread no longer writes to the
    // list.
    fixture.mapper->stop();
    EXPECT_EQ(events, (Events{"A added gen1", "C added gen1"}));

    // No observer, no report.
    MapperFixture quiet;
    quiet.config.Mapper.synchronousMode = true;
    quiet.rebuild();
    const MapId quietId = quiet.createMap()->getMapId();
    std::vector<std::string> none;
    RecordingObserver removed(none);
    quiet.mapper->addMapObserver(removed);
    // The list of observers is empty again before the start, so the cycle has nobody to report the
    // new map to.
    quiet.mapper->removeMapObserver(removed);
    ASSERT_TRUE(quiet.start());
    runInOneCycle(quiet, quietId);
    quiet.mapper->stop();
    EXPECT_TRUE(none.empty());
}

}  // namespace
}  // namespace Mapper
}  // namespace SLAM
