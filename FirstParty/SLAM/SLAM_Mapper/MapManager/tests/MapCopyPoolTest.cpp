// The pool of map copies: checkouts and returns by clients, fresh copies by the
// mapper, and the two checks that ask for one.
#include "MapperTestSupport.h"

#include "VkTest/LogCapture.h"
#include "VkTest/PinnedClock.h"

#include "AR/Common/Logger.h"
#include "AR/Math/SO3.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

namespace SLAM {
namespace Mapper {
namespace {

using MapperTest::MapperFixture;

typedef MapManager::SourceMapMeta::MapPoolEntry Entry;

// Snapshot of who holds what in the pool, taken so that tests can show a refused call changed
// nothing. It compares each entry's status and client value but not the map stored there, so a
// copy rewritten in place under the same status and holders would still compare equal.
struct PoolState {
    uint8_t status[MapManager::MAP_POOL_SIZE];
    uint32_t clients[MapManager::MAP_POOL_SIZE];
    bool operator==(const PoolState& other) const {
        for (uint32_t i = 0; i < MapManager::MAP_POOL_SIZE; ++i) {
            if (status[i] != other.status[i] || clients[i] != other.clients[i]) return false;
        }
        return true;
    }
};

// Every test starts with one map, two registered clients and an idle pool that already holds the
// copy made at creation. A test drives the pool through copyNow(), which makes a copy at once, and
// checkOut()/giveBack(), which act as a client. It then reads the outcome from record(), the
// captured log and the queue of scheduled commands, which applyQueued() runs, returning false if
// nothing was waiting.
class MapCopyPoolTest : public ::testing::Test {
protected:
    MapCopyPoolTest() : map(fixture.createMap()), id(map->getMapId()) {
        tracker = fixture.manager().registerMapClient(AR::Common::String("Tracker"));
        other = fixture.manager().registerMapClient(AR::Common::String("Condition"));
    }

    // Looks the record up anew on each call and dereferences it without a check, so the id must be
    // one the current manager knows.
    MapManager::SourceMapMeta& record() { return *fixture.manager().getSourceMapDetails(id); }
    PoolState pool() {
        PoolState state;
        for (uint32_t i = 0; i < MapManager::MAP_POOL_SIZE; ++i) {
            state.status[i] = record().mapPool[i].status;
            state.clients[i] = record().mapPool[i].clients;
        }
        return state;
    }
    // Checks out as a client would and, on success, also compares the structure change counter
    // handed back. A refusal returns nullptr and skips that comparison, so callers can use this
    // helper for expected failures too.
    const Map* checkOut(MapManager::MapClientId client, AR::Common::TimeStamp stamp = AR::Common::TimeStamp(),
                        unsigned int expectedCounter = 0) {
        // Starts at a value no test expects, so a checkout that forgets to write the counter fails
        // even where the expected counter is 0.
        unsigned int value = 7;
        const Map* copy = fixture.manager().getLatestMap(id, client, value, stamp);
        if (copy) {
            EXPECT_EQ(value, expectedCounter);
        }
        return copy;
    }
    // Plain return with no removals, sightings or pose. The final false keeps the return from
    // asking for a new copy; tests that want that check call returnMap() themselves with true.
    bool giveBack(MapManager::MapClientId client, const Map* copy) {
        return fixture.manager().returnMap(client, copy, nullptr, nullptr, nullptr, false);
    }
    MapPoint::SightingVector sightingsOf(const std::vector<SourceMapPoint*>& points) {
        MapPoint::SightingVector sightings;
        for (SourceMapPoint* point : points) {
            MapPoint::Sighting s;
            s.mapPointId = point->getId().uniqueId.get();
            // All sightings share one viewing direction, so they fall into the same orientation
            // histogram bin, which RemovalsAndSightingsReachTheNextCopy looks up with the same
            // vector.
            s.direction = AR::Math::Vec3F(0.0f, 0.0f, -1.0f);
            sightings.push_back(s);
        }
        return sightings;
    }
    // The name of the copier's last copy event.
    std::string lastCopy() {
        fixture.kpi.handOverEvents();
        const KPI::MapCopyEventVector& events = fixture.kpi.getMapCopyEventsToLog();
        return events.empty() ? std::string() : std::string(events.back().taskName);
    }

    // Declared ahead of map and id because members are initialised in declaration order: the map
    // comes from the fixture, and the id is read from the map.
    MapperFixture fixture;
    SourceMap* map;
    const MapId id;
    MapManager::MapClientId tracker;
    MapManager::MapClientId other;
};

// No copyNow() is needed here: creating the map has already filled entry 0. With a single holder,
// the entry's clients value equals that client's id.
TEST_F(MapCopyPoolTest, FirstCheckoutGetsTheCopyMadeAtCreation) {
    const Map* copy = checkOut(tracker);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->getMapId(), id);
    EXPECT_EQ(record().mapPool[0].map.get(), copy);
    EXPECT_EQ(record().mapPool[0].status, MapManager::MAP_CHECKED_OUT);
    EXPECT_EQ(record().mapPool[0].clients, tracker);
}

// The counter a client receives must describe the copy it holds, not the live map. Two increments
// are copied, a third is not, so the checkout reports 2 while the source map stands at 3.
TEST_F(MapCopyPoolTest, CheckoutHandsOutTheStructureChangeCounterOfItsCopy) {
    map->incStructureChangeCounter();
    map->incStructureChangeCounter();
    ASSERT_TRUE(fixture.copyNow(map));
    // Raised after the copy: the copy still carries 2.
    map->incStructureChangeCounter();
    const Map* copy = checkOut(tracker, AR::Common::TimeStamp(), 2u);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->getStructureChangeCounter(), 2u);
    EXPECT_EQ(map->getStructureChangeCounter(), 3u);
}

TEST_F(MapCopyPoolTest, WithoutAnyCopyThereIsNoMapAvailable) {
    // Must be set before the rebuild and createMap(), since creating a map normally puts a first
    // copy into the pool.
    fixture.config.Mapper.MapManager.mapCopyingEnabled = false;
    fixture.rebuild();
    map = fixture.createMap();
    // The member id is const and still names the map from the constructor, so after the rebuild
    // this test works with its own id and client instead of id, record() and tracker.
    const MapId fresh = map->getMapId();
    const MapManager::MapClientId client = fixture.manager().registerMapClient(AR::Common::String("Tracker"));
    VkTest::LogCapture log;
    unsigned int value = 0;
    EXPECT_EQ(fixture.manager().getLatestMap(fresh, client, value, AR::Common::TimeStamp()), nullptr);
    EXPECT_EQ(log.countEnding("ERROR: MapManager::getLatestMap(): There is no map available"), 1);
    // Nothing is left held: the next checkout asks again.
    EXPECT_EQ(fixture.manager().getSourceMapDetails(fresh)->getRefCount(), 1);
    EXPECT_EQ(fixture.manager().getLatestMap(fresh, client, value, AR::Common::TimeStamp()), nullptr);
    EXPECT_EQ(log.countEnding("ERROR: MapManager::getLatestMap(): There is no map available"), 2);
    // With copying disabled, an explicit request reports failure as well.
    EXPECT_FALSE(fixture.manager().updateMapCopy(fresh));
}

// Each refusal pairs one bad argument with a good one, a bad client with a known map and then an
// unknown map with a registered client, so each message has a single possible cause.
TEST_F(MapCopyPoolTest, CheckoutRefusals) {
    VkTest::LogCapture log;
    unsigned int value = 0;
    EXPECT_EQ(fixture.manager().getLatestMap(id, 64, value, AR::Common::TimeStamp()), nullptr);
    EXPECT_EQ(log.countEnding("ERROR: MapManager::getLatestMap(): Invalid client 64"), 1);
    EXPECT_EQ(fixture.manager().getLatestMap(MapId(), tracker, value, AR::Common::TimeStamp()), nullptr);
    EXPECT_EQ(log.countEnding("ERROR: MapManager::getLatestMap(): Could not find map for given MapId"), 1);
    // The invalid client is let through.
    const Map* anonymous = checkOut(MapManager::CLIENT_INVALID);
    EXPECT_NE(anonymous, nullptr);
    EXPECT_TRUE(giveBack(MapManager::CLIENT_INVALID, anonymous));
}

TEST_F(MapCopyPoolTest, SecondCheckoutByOneClientIsRefusedWhileOthersAndTheMapperGoOn) {
    const Map* first = checkOut(tracker);
    ASSERT_NE(first, nullptr);
    // Taken while the tracker holds its copy, so the comparison below shows that the refusal
    // neither dropped that hold nor added another.
    const PoolState before = pool();
    VkTest::LogCapture log;
    EXPECT_EQ(checkOut(tracker), nullptr);
    EXPECT_EQ(log.countEnding("ERROR: MapManager::getLatestMap(): Tracker wants to check out a map, but hasn't "
                              "returned the previous one yet"),
              1);
    EXPECT_TRUE(pool() == before);
    // The refusal let go of the pool lock and of the record.
    EXPECT_EQ(record().getRefCount(), 1);
    // Has to come before copyNow(): once a newer copy exists, a checkout without a time stamp
    // would get that one and the two clients would no longer share an entry.
    const Map* second = checkOut(other);
    EXPECT_EQ(second, first);
    EXPECT_TRUE(fixture.copyNow(map));
    // Both holders return the older copy after a newer one was made, which shows that the mapper
    // wrote to another entry and left the held one alone.
    EXPECT_TRUE(giveBack(tracker, first));
    EXPECT_TRUE(giveBack(other, second));
}

// An entry stays checked out until its last holder returns it. The first return takes just the
// tracker out of the clients value, leaving the other's id; the second brings it to 0 and makes
// the entry available again.
TEST_F(MapCopyPoolTest, TwoHoldersOfOneCopyReleaseItInTurn) {
    const Map* a = checkOut(tracker);
    const Map* b = checkOut(other);
    ASSERT_EQ(a, b);
    EXPECT_TRUE(giveBack(tracker, a));
    EXPECT_EQ(record().mapPool[0].status, MapManager::MAP_CHECKED_OUT);
    EXPECT_EQ(record().mapPool[0].clients, other);
    EXPECT_TRUE(giveBack(other, b));
    EXPECT_EQ(record().mapPool[0].status, MapManager::MAP_AVAILABLE);
    EXPECT_EQ(record().mapPool[0].clients, 0u);
}

TEST_F(MapCopyPoolTest, CheckoutTakesTheNewestCopyOrTheOneOfTheRequestedTimeStamp) {
    // Pinned and moved on by 1000 before each copy, so the three revisions get different time
    // stamps and a lookup by stamp has one match.
    VkTest::PinnedClock clock(1000000);
    std::vector<AR::Common::TimeStamp> stamps;
    for (int i = 0; i < 3; ++i) {
        clock.advance(1000);
        ASSERT_TRUE(fixture.copyNow(map));
        stamps.push_back(map->getRevisionTimeStamp());
    }
    struct Case {
        AR::Common::TimeStamp stamp;
        uint32_t expectedRevision;
    };
    // The first two stamps pick revisions 1 and 2 although 3 is newer. An empty stamp, and one of
    // 5 ns that no copy carries, both fall back to the newest, revision 3.
    const Case cases[] = {
        {stamps[0], 1}, {stamps[1], 2}, {AR::Common::TimeStamp(), 3}, {AR::Common::TimeStamp::fromNanoSeconds(5), 3}};
    for (const Case& c : cases) {
        const Map* copy = checkOut(tracker, c.stamp);
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(copy->getMapRevision(), c.expectedRevision);
        // Needed before the next case, because a second checkout by the same client is refused.
        EXPECT_TRUE(giveBack(tracker, copy));
    }
}

// Updates the copy without changing the map, so two entries tie. The first entry must win, which
// means a later one replaces the current choice only if it is strictly newer.
TEST_F(MapCopyPoolTest, EqualCopiesGoToTheEarlierEntry) {
    // The copy made at creation and this one share generation and revision.
    ASSERT_TRUE(fixture.manager().updateMapCopy(id));
    int copies = 0;
    // Entries that were never filled still own a Map object, but one with an invalid id, so
    // validity of the id tells real copies from blank ones.
    for (const Entry& entry : record().mapPool) copies += entry.map->getMapId().isValid() ? 1 : 0;
    ASSERT_EQ(copies, 2);
    const Map* copy = checkOut(tracker);
    EXPECT_EQ(copy, record().mapPool[0].map.get());
}

TEST_F(MapCopyPoolTest, ReturnErrorsLeaveThePoolUnchanged) {
    const Map* held = checkOut(tracker);
    ASSERT_NE(held, nullptr);
    // The held entry cannot be reused, so this copy lands in another one and gives the test a
    // filled entry that nobody has checked out.
    ASSERT_TRUE(fixture.copyNow(map));
    const Map* available = nullptr;
    for (const Entry& entry : record().mapPool) {
        if (entry.status == MapManager::MAP_AVAILABLE && entry.map->getMapId().isValid()) available = entry.map.get();
    }
    ASSERT_NE(available, nullptr);
    // A default map has an invalid id, so the return already fails at the lookup of the record and
    // never gets as far as searching the pool.
    Map stranger;
    const PoolState before = pool();
    struct Case {
        MapManager::MapClientId client;
        const Map* copy;
        std::string message;
    };
    // A map of its own with the record's id is not one of the pool's.
    const Case cases[] = {
        {tracker, nullptr, "ERROR: MapManager::returnMap(): 'map' parameter is nullptr"},
        {tracker, &stranger, "ERROR: MapManager::getLatestMap(): Could not find map for given MapId"},
        {tracker, available, "ERROR: MapManager::returnMap(): The returned map is not marked as checked out"},
        {other, held, "ERROR: MapManager::returnMap(): The returned map is not marked as checked out by client "
                      "Condition"},
    };
    for (const Case& c : cases) {
        // A new capture for each case keeps the counts separate, so every message is expected
        // exactly once.
        VkTest::LogCapture log;
        EXPECT_FALSE(fixture.manager().returnMap(c.client, c.copy, nullptr, nullptr, nullptr, true));
        EXPECT_EQ(log.countEnding(c.message), 1) << c.message;
        EXPECT_TRUE(pool() == before) << c.message;
    }
    // The holder can still return its copy, so none of the rejected returns used up the checkout.
    EXPECT_TRUE(giveBack(tracker, held));
}

TEST_F(MapCopyPoolTest, ACopyOfTheRecordsNameThatIsNotInThePoolIsUnknown) {
    MapperFixture second;
    // Created under the same id in a second manager. The first manager therefore finds a record
    // for the foreign copy, and the return fails one step later than for a default map, when the
    // pointer matches no pool entry.
    SourceMap* twin = second.manager().createSourceMap(&id.id);
    const MapManager::MapClientId client = second.manager().registerMapClient(AR::Common::String("Tracker"));
    unsigned int value = 0;
    const Map* foreign = second.manager().getLatestMap(twin->getMapId(), client, value, AR::Common::TimeStamp());
    ASSERT_NE(foreign, nullptr);
    const PoolState before = pool();
    VkTest::LogCapture log;
    EXPECT_FALSE(fixture.manager().returnMap(tracker, foreign, nullptr, nullptr, nullptr, false));
    EXPECT_EQ(log.countEnding("ERROR: MapManager::returnMap(): The returned map is not known to MapManager"), 1);
    EXPECT_TRUE(pool() == before);
    EXPECT_TRUE(second.manager().returnMap(client, foreign, nullptr, nullptr, nullptr, false));
}

// What a client reports on return is only stored; the source map changes when the next copy is
// made. The checks therefore come in two halves, before and after copyNow().
TEST_F(MapCopyPoolTest, RemovalsAndSightingsReachTheNextCopy) {
    std::vector<SourceMapPoint*> points = MapperTest::buildCorridor(map, 3, 2);
    ASSERT_TRUE(fixture.copyNow(map));
    const Map* copy = checkOut(tracker);
    MapManager::IndexVector removals;
    removals.push_back(points[0]->getId().uniqueId.get());
    removals.push_back(99999);  // no such point: skipped
    MapPoint::SightingVector sightings = sightingsOf({points[1], points[2]});
    const unsigned int bin = OrientationHistogram::getBinIndex(AR::Math::Vec3F(0.0f, 0.0f, -1.0f));
    const int countBefore = points[1]->getOrientationHistogram().getCount(bin);
    EXPECT_TRUE(fixture.manager().returnMap(tracker, copy, &removals, &sightings, nullptr, false));
    // Still an inlier, with the histogram count unchanged: the return has queued the reports
    // without applying them.
    EXPECT_TRUE(points[0]->isInlier());
    EXPECT_EQ(points[1]->getOrientationHistogram().getCount(bin), countBefore);
    EXPECT_EQ(record().recentlyTrackedMapPoints.size(), 2u);
    EXPECT_EQ(record().recentlyTrackedMapPoints[0].uniqueId, points[1]->getId().uniqueId);
    // A sighting carries just the unique id, so the tracked point recorded from it has no valid
    // slot yet.
    EXPECT_FALSE(record().recentlyTrackedMapPoints[0].isSlotValid());

    VkTest::LogCapture log;
    ASSERT_TRUE(fixture.copyNow(map));
    // The message counts the requests, not the points changed: it says 2 although 99999 matches
    // nothing and a single point becomes an outlier.
    EXPECT_EQ(log.countEnding("INFO: MapManager::applyMapPointRemovalList(): Making 2 map points to outliers"), 1);
    EXPECT_FALSE(points[0]->isInlier());
    EXPECT_EQ(points[1]->getOrientationHistogram().getCount(bin), countBefore + 1);
    EXPECT_TRUE(record().removalList.empty());
    EXPECT_TRUE(record().mapPointSightings.empty());
    // The tracked points stay for the checks.
    EXPECT_EQ(record().recentlyTrackedMapPoints.size(), 2u);
}

TEST_F(MapCopyPoolTest, EmptySightingsClearTheTrackedPointsOnlyWithCopiesAroundThePose) {
    std::vector<SourceMapPoint*> points = MapperTest::buildCorridor(map, 2, 1);
    for (bool aroundPose : {true, false}) {
        fixture.config.Mapper.MapManager.useCopyAroundPose = aroundPose;
        UInt32Vector tracked;
        tracked.push_back(points[0]->getId().uniqueId.get());
        // Puts both rounds in the same starting state with one tracked point. An empty sighting
        // list clears it when copies are made around the pose and leaves it in place otherwise.
        record().recentlyTrackedMapPoints.clear();
        record().recentlyTrackedMapPoints.push_back(points[0]->getId());
        const Map* copy = checkOut(tracker);
        MapPoint::SightingVector none;
        VkTest::LogCapture log;
        EXPECT_TRUE(fixture.manager().returnMap(tracker, copy, nullptr, &none, nullptr, false));
        EXPECT_EQ(record().recentlyTrackedMapPoints.size(), aroundPose ? 0u : 1u);
        EXPECT_EQ(log.countEnding("INFO: returnMap:: size of recentlyTrackedMapPoints  = 0, size of mapPointSightings "
                                  "= 0"),
                  aroundPose ? 1 : 0);
    }
}

// Small maps are copied whole. The limit is 16 keyframes, or 32 with keyframePointDecisionFlag
// set, and a map exactly at the limit still counts as small. Hence 32 keyframes give copyAll with
// the flag and copyFromPoints without it. Above the limit, the settings and the tracked points
// decide which partial copy is made.
TEST_F(MapCopyPoolTest, CopyPathsByKeyframeCountTrackedPointsAndSettings) {
    struct Case {
        uint16_t keyframes;
        bool stereoBridge;
        bool tracked;
        bool aroundMaster;
        bool aroundPose;
        const char* copy;
        const char* warning;
    };
    const Case cases[] = {
        {16, false, true, false, true, "copyAll", nullptr},
        {17, false, true, false, true, "copyAroundMaster", nullptr},
        {17, false, true, false, false, "copyFromPoints", nullptr},
        {17, false, true, true, true, "copyAroundMaster", nullptr},
        {17, false, false, false, true, "copyAroundMaster", nullptr},
        {17, false, false, false, false, "copyAroundMaster",
         "WARNING: MapManager::updateMapCopy(): Requesting a voted keyframe with no recently tracked points, this "
         "should never happen"},
        {32, true, false, false, false, "copyAll", nullptr},
        {33, true, false, false, false, "copyAroundMaster", nullptr},
        {32, false, true, false, false, "copyFromPoints", nullptr},
    };
    for (const Case& c : cases) {
        // A fixture of its own for each row, with the settings in place before the map is created,
        // so no row inherits copies, tracked points or events from the one before.
        MapperFixture local;
        local.config.keyframePointDecisionFlag = c.stereoBridge;
        local.config.Mapper.MapManager.useCopyAroundMaster = c.aroundMaster;
        local.config.Mapper.MapManager.useCopyAroundPose = c.aroundPose;
        SourceMap* sourceMap = local.createMap();
        std::vector<SourceMapPoint*> points = MapperTest::buildCorridor(sourceMap, c.keyframes, 3);
        // The voter must see the finished corridor before the copy is made, since the choice of a
        // master keyframe draws on its data.
        sourceMap->getMapVoter()->update(sourceMap);
        MapManager::SourceMapMeta* meta = local.manager().getSourceMapDetails(sourceMap->getMapId());
        // Points of keyframe 5, as a tracker near it reports them.
        if (c.tracked) {
            // With three points per keyframe, those of keyframe 5 start at index 15 and end at 17.
            for (int i = 15; i < 18; ++i) meta->recentlyTrackedMapPoints.push_back(points[i]->getId());
        }
        VkTest::LogCapture log(AR::Common::Logger::LEVEL_INFO);
        ASSERT_TRUE(local.copyNow(sourceMap));
        local.kpi.handOverEvents();
        ASSERT_FALSE(local.kpi.getMapCopyEventsToLog().empty());
        const std::string made = local.kpi.getMapCopyEventsToLog().back().taskName;
        EXPECT_EQ(made, c.copy) << c.keyframes << " keyframes, case " << (&c - cases);
        // Expected once for maps above the limit with nothing tracked: 33 keyframes with the flag
        // log it, 32 do not, because a whole copy needs no tracked points.
        EXPECT_EQ(log.countEnding("INFO: recentlytrackedMapPoints zero"), c.keyframes > (c.stereoBridge ? 32 : 16) &&
                                                                              !c.tracked
                                                                          ? 1
                                                                          : 0);
        // A null warning means that the row makes no claim about warnings, not that none may
        // appear.
        if (c.warning) {
            EXPECT_EQ(log.countEnding(c.warning), 1);
        }
        // Without tracked points and without the pose, the newest keyframe is the master.
        if (!c.tracked && !c.aroundPose && made == "copyAroundMaster") {
            EXPECT_EQ(log.count("(master is " + std::to_string(c.keyframes - 1) + ")"), 1);
        }
    }
}

TEST_F(MapCopyPoolTest, CopyAroundTheMostVotedKeyframe) {
    fixture.config.Mapper.MapManager.useCopyAroundMaster = true;
    std::vector<SourceMapPoint*> points = MapperTest::buildCorridor(map, 20, 3);
    map->getMapVoter()->update(map);
    // The points made at keyframe 9 are seen by 8, 9 and 10; those made at 10
    // by 9, 10 and 11: keyframe 10 gets the most votes.
    for (int i = 27; i < 33; ++i) record().recentlyTrackedMapPoints.push_back(points[i]->getId());
    // The vote that breaks a tie. The six points above give keyframes 9 and 10 six votes each;
    // this one, made at keyframe 11 and seen by 10, 11 and 12, lifts keyframe 10 to seven.
    record().recentlyTrackedMapPoints.push_back(points[33]->getId());
    VkTest::LogCapture log;
    ASSERT_TRUE(fixture.copyNow(map));
    EXPECT_EQ(log.count("(master is 10)"), 1);
}

// A camera at keyframe 5's centre turned about y by the given degrees.
Pose cameraToWorldTurnedBy(float degrees) {
    // Degrees to radians: one radian is about 57.29578 degrees.
    const float a = degrees / 57.29578f;
    const AR::Math::Matrix33F R(std::cos(a), 0.0f, std::sin(a), 0.0f, 1.0f, 0.0f, -std::sin(a), 0.0f, std::cos(a));
    return Pose(R, AR::Math::Vec3F(1.0f, 0.0f, 0.0f));
}

TEST_F(MapCopyPoolTest, PoseBasedCopyUsesTheHorizontalFieldOfViewAsAngleLimit) {
    // 2 atan2(640, 2 * 500) in degrees.
    const double limit = 2.0 * std::atan2(640.0, 1000.0) * 180.0 / 3.14159265358979;
    ASSERT_NEAR(limit, 65.24, 0.01);
    std::vector<SourceMapPoint*> points = MapperTest::buildCorridor(map, 17, 2);
    map->getMapVoter()->update(map);
    ASSERT_TRUE(fixture.copyNow(map));
    struct Case {
        float degrees;
        uint16_t master;
        int warnings;
    };
    // One case 0.2 degrees inside the limit and one 0.2 outside. At about 65.04 degrees keyframe
    // 5, where the camera stands, is accepted. At about 65.44 no keyframe qualifies, so a warning
    // is logged and the newest of the 17, keyframe 16, becomes the master.
    const Case cases[] = {{static_cast<float>(limit) - 0.2f, 5, 0}, {static_cast<float>(limit) + 0.2f, 16, 1}};
    for (const Case& c : cases) {
        const Map* copy = checkOut(tracker);
        // With two points per keyframe, index 10 belongs to keyframe 5. The same point is reported
        // in both cases, so the different masters come from the pose alone.
        MapPoint::SightingVector sightings = sightingsOf({points[10]});
        const Pose pose = cameraToWorldTurnedBy(c.degrees);
        EXPECT_TRUE(fixture.manager().returnMap(tracker, copy, nullptr, &sightings, &pose, true));
        EXPECT_FLOAT_EQ(record().cameraPose.translation().getItem(0), 1.0f);
        // Starts after the return so that it captures the lines of the copy below and none from
        // the return itself.
        VkTest::LogCapture log;
        ASSERT_TRUE(fixture.copyNow(map));
        EXPECT_EQ(log.count("(master is " + std::to_string(c.master) + ")"), 1) << c.degrees;
        EXPECT_EQ(log.countEnding("WARNING: MapManager::updateMapCopy(): Pose based nearest keyframe is not returning "
                                  "valid keyframes"),
                  c.warnings);
        // Runs whatever the return may have scheduled, so the next case starts with an empty
        // queue. Whether there was anything is not part of this test.
        fixture.applyQueued();
    }
}

TEST_F(MapCopyPoolTest, ChangeOfTheClosestKeyframeSchedulesACopy) {
    std::vector<SourceMapPoint*> points = MapperTest::buildCorridor(map, 8, 2);
    map->getMapVoter()->update(map);
    ASSERT_TRUE(fixture.copyNow(map));  // whole map: master 0
    ASSERT_EQ(fixture.manager().getMapCopier().getMasterKeyframe().uniqueId.get(), 0);
    const Map* copy = checkOut(tracker);
    VkTest::LogCapture log;
    // The camera stands at keyframe 5 and is turned by 10 degrees, well inside the angle limit, so
    // the closest keyframe is 5 while the copier's master is 0.
    fixture.manager().checkIfSliceNeedsUpdateBasedonPose(copy, cameraToWorldTurnedBy(10.0f));
    EXPECT_EQ(log.countEnding("INFO: MapManager::checkIfSliceNeedsUpdateBasedonPose(): Triggering map copy due to "
                              "change in closest keyframe - oldKf: 0, newKf: 5"),
              1);
    EXPECT_TRUE(fixture.applyQueued());
    // Closest is the master: nothing to do.
    Pose atOrigin;
    // The copy just applied was again a whole one, as 8 keyframes are below the limit, so the
    // master is still 0, the keyframe at the origin.
    fixture.manager().checkIfSliceNeedsUpdateBasedonPose(copy, atOrigin);
    EXPECT_FALSE(fixture.applyQueued());
    fixture.manager().checkIfSliceNeedsUpdateBasedonPose(nullptr, atOrigin);
    EXPECT_EQ(log.countEnding("ERROR: MapManager::checkIfSliceNeedsUpdateBasedonPose(): 'map' parameter is nullptr"), 1);
    EXPECT_TRUE(giveBack(tracker, copy));
}

// Tests when a better voted keyframe justifies a new copy. With all points of build() tracked,
// keyframe 0 gets a vote from each shared point and keyframe 1 one from each shared and extra
// point, so the gain over the master is extra divided by shared. The tests pass the ids to
// setRecentlyTrackerMapPoints(), which runs the check.
class VoteThresholdTest : public MapCopyPoolTest {
protected:
    // Keyframes 0 (the copier's master) and 1; shared points seen by both and
    // extra points seen by 1 only. All of them tracked.
    UInt32Vector build(int shared, int extra) {
        SlamMapTest::SourceMapEditor editor(map);
        SourceKeyframe* a = editor.addKeyframe(0);
        SourceKeyframe* b = editor.addKeyframeAt(1, AR::Math::Vec3F(0.2f, 0.0f, 0.0f));
        UInt32Vector ids;
        for (int i = 0; i < shared + extra; ++i) {
            SourceMapPoint* point = editor.addPoint(AR::Math::Vec3F(0.01f * i, 0.0f, 3.0f));
            if (i < shared) editor.observe(point, a);
            editor.observe(point, b);
            ids.push_back(point->getId().uniqueId.get());
        }
        // The voter has to be brought up to date after the last observation. The copy then takes
        // in the whole two-keyframe map and leaves keyframe 0 as master, the state the tests build
        // on.
        map->getMapVoter()->update(map);
        EXPECT_TRUE(fixture.copyNow(map));
        EXPECT_EQ(fixture.manager().getMapCopier().getMasterKeyframe().uniqueId.get(), 0);
        return ids;
    }
};

// Guards the float arithmetic at the boundary. The float nearest 1.03 lies slightly below it, so
// multiplying in double would give just under 103 and let 103 votes pass. In float the product is
// exactly 103, and the votes must exceed it.
TEST_F(VoteThresholdTest, ImprovementIsComparedInSinglePrecision) {
    // 100 * (1 + 0.03f) rounds to 103.0f: 103 votes are not enough.
    const UInt32Vector ids = build(100, 3);
    VkTest::LogCapture log;
    EXPECT_TRUE(fixture.manager().setRecentlyTrackerMapPoints(id, ids));
    EXPECT_EQ(log.countEnding("INFO: MapManager::checkIfMapCopyNeedsUpdate(): sliceKfId = 0 votedKfId = 1"), 1);
    EXPECT_FALSE(fixture.applyQueued());
}

// 104 votes against a threshold of 103 are the smallest whole number that passes.
TEST_F(VoteThresholdTest, OneVoteMoreSchedulesACopy) {
    const UInt32Vector ids = build(100, 4);
    VkTest::LogCapture log;
    EXPECT_TRUE(fixture.manager().setRecentlyTrackerMapPoints(id, ids));
    EXPECT_EQ(log.countEnding("INFO: MapCommandManager::scheduleMapCommand(checkIfMapCopyNeedsUpdate): Queuing "
                              "command:  Empty command"),
              1);
    EXPECT_TRUE(fixture.applyQueued());
}

TEST_F(VoteThresholdTest, TooManySightingsScheduleACopyUnlessTheMasterWins) {
    fixture.config.Mapper.MapManager.maxMapPointSightings = 1;
    // Turned off so that the return goes by votes and sightings rather than by the pose.
    fixture.config.Mapper.MapManager.useCopyAroundPose = false;
    const UInt32Vector ids = build(10, 1);
    const Map* copy = checkOut(tracker);
    MapPoint::SightingVector sightings;
    for (uint32_t i = 0; i < ids.size(); ++i) {
        MapPoint::Sighting s;
        s.mapPointId = ids[i];
        sightings.push_back(s);
    }
    VkTest::LogCapture log;
    // The true asks for the check as part of the return. Keyframe 1 has 11 votes against 10 and
    // would pass on coverage too, yet the message names the 11 sightings, so that reason comes
    // first.
    EXPECT_TRUE(fixture.manager().returnMap(tracker, copy, nullptr, &sightings, nullptr, true));
    EXPECT_EQ(log.countEnding("INFO: MapManager::checkIfMapCopyNeedsUpdate(): Triggering map copy due to too many "
                              "mapPointSightings 11"),
              1);
    EXPECT_TRUE(fixture.applyQueued());
    // Only the shared points tracked: keyframe 0 leads (ties go either way, so
    // give it one more), and the master wins whatever the sightings.
    SlamMapTest::SourceMapEditor editor(map);
    SourceMapPoint* own = editor.addPoint(AR::Math::Vec3F(0.0f, 0.5f, 3.0f));
    editor.observe(own, map->getKeyframeSet().getKeyframe(SlamMapTest::keyframeUid(0)));
    map->getMapVoter()->update(map);
    UInt32Vector sharedOnly(ids);
    // Drops the last id, the extra point seen by keyframe 1 alone, and puts the new point in its
    // place. Keyframe 0 now has 11 votes and keyframe 1 has 10.
    sharedOnly.pop_back();
    sharedOnly.push_back(own->getId().uniqueId.get());
    copy = checkOut(tracker);
    // The copy applied above used up the earlier sightings, so this return brings the count back
    // to 11, over the limit of 1. Passing false leaves the check to the explicit call below.
    EXPECT_TRUE(fixture.manager().returnMap(tracker, copy, nullptr, &sightings, nullptr, false));
    ASSERT_EQ(record().mapPointSightings.size(), 11u);
    log.clear();
    EXPECT_TRUE(fixture.manager().setRecentlyTrackerMapPoints(id, sharedOnly));
    EXPECT_EQ(log.countEnding("INFO: MapManager::checkIfMapCopyNeedsUpdate(): sliceKfId = 0 votedKfId = 0"), 1);
    EXPECT_FALSE(fixture.applyQueued());
}

// No copy is made after the removal, so the copier still names keyframe 0 as its master while the
// voter no longer knows it. With no old votes to compare against, any voted keyframe counts as
// better and the reported gain is 0.00 percent.
TEST_F(VoteThresholdTest, MasterMissingFromTheVoteCountsAsCoverageImproved) {
    const UInt32Vector ids = build(5, 5);
    ASSERT_TRUE(map->removeKeyframe(SlamMapTest::keyframeUid(0)));
    map->getMapVoter()->update(map);
    VkTest::LogCapture log;
    EXPECT_TRUE(fixture.manager().setRecentlyTrackerMapPoints(id, ids));
    EXPECT_EQ(log.countEnding("INFO: MapManager::checkIfMapCopyNeedsUpdate(): Triggering map copy due to coverage "
                              "improved by 0.00 percent - oldKf: 0, newKf: 1"),
              1);
    EXPECT_TRUE(fixture.applyQueued());
}

TEST_F(MapCopyPoolTest, TrackedPointsOfUnknownMapsAndEmptyLists) {
    VkTest::LogCapture log;
    // An empty list succeeds before the map is looked up. That is why the error below is counted
    // once although both calls use an unknown id.
    EXPECT_TRUE(fixture.manager().setRecentlyTrackerMapPoints(MapId(), UInt32Vector()));
    UInt32Vector one;
    one.push_back(1);
    EXPECT_FALSE(fixture.manager().setRecentlyTrackerMapPoints(MapId(), one));
    EXPECT_EQ(log.countEnding("ERROR: MapManager::setRecentlyTrackerMapPoints(): Could not find map for given MapId"),
              1);
    fixture.manager().checkIfMapCopyNeedsUpdate(MapId());
    EXPECT_EQ(log.countEnding("ERROR: MapManager::checkIfMapCopyNeedsUpdate(): Cannot find map with id 'INVALID'"), 1);
    EXPECT_FALSE(fixture.manager().updateMapCopy(MapId()));
    EXPECT_EQ(log.countEnding("ERROR: MapManager::updateMapCopy(): Could not find map with id 'INVALID'"), 1);
}

// Five clients each hold a copy of their own, which leaves the mapper no entry to write to. The
// update must then fail without touching a held copy, and work again as soon as one is returned.
TEST_F(MapCopyPoolTest, FullPoolSkipsTheCopyAndTheNextOneGoesThrough) {
    std::vector<MapManager::MapClientId> clients;
    for (int i = 0; i < 3; ++i) clients.push_back(fixture.manager().registerMapClient(AR::Common::String("c")));
    clients.push_back(tracker);
    clients.push_back(other);
    std::set<const Map*> held;
    for (MapManager::MapClientId client : clients) {
        // A new copy before each checkout makes the newest entry a different one every time;
        // without it the clients would share an entry and the pool would not fill up.
        ASSERT_TRUE(fixture.copyNow(map));
        const Map* copy = checkOut(client);
        ASSERT_NE(copy, nullptr);
        held.insert(copy);
    }
    ASSERT_EQ(held.size(), MapManager::MAP_POOL_SIZE);
    const PoolState before = pool();
    VkTest::LogCapture log;
    map->incMapRev("test", false);
    EXPECT_FALSE(fixture.manager().updateMapCopy(id));
    // The failed search for an entry shows up as a recorded assertion, after which the call
    // carries on and returns false.
    EXPECT_EQ(log.asserts("mapCopyIdx!=-1"), 1);
    EXPECT_EQ(log.count("Created new map copy"), 0);
    EXPECT_TRUE(pool() == before);
    for (const Entry& entry : record().mapPool) EXPECT_EQ(entry.status, MapManager::MAP_CHECKED_OUT);
    // One copy back: the next cycle copies again.
    const Map* trackersCopy = nullptr;
    for (const Entry& entry : record().mapPool) {
        // Comparing for equality is enough here because each entry has a single holder.
        if (entry.clients == tracker) trackersCopy = entry.map.get();
    }
    ASSERT_NE(trackersCopy, nullptr);
    EXPECT_TRUE(giveBack(tracker, trackersCopy));
    EXPECT_TRUE(fixture.manager().updateMapCopy(id));
    // The total is still 1, so the second update found the returned entry without another
    // assertion.
    EXPECT_EQ(log.asserts("mapCopyIdx!=-1"), 1);
}

TEST_F(MapCopyPoolTest, TwoClientsHoldingCopiesLeaveTheMapperAFreeEntry) {
    const Map* postTrack = checkOut(tracker);
    // Makes a newer copy between the two checkouts so that the clients hold different entries, the
    // case that takes most room from the mapper.
    ASSERT_TRUE(fixture.copyNow(map));
    const Map* condition = checkOut(other);
    ASSERT_NE(postTrack, condition);
    // Four copies in a row are more than the three entries left over, so the mapper has to reuse
    // entries it filled itself while leaving both held ones alone.
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(fixture.copyNow(map));
    EXPECT_TRUE(giveBack(tracker, postTrack));
    EXPECT_TRUE(giveBack(other, condition));
}

}  // namespace
}  // namespace Mapper
}  // namespace SLAM
