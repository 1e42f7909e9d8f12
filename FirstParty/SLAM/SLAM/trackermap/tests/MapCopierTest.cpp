/*
 * Checks MapCopier by copying small source maps and comparing each copy with its source field by
 * field. expectCopyOfSource works out from the source what a copy should hold, so it serves every
 * mode without stored results. Single tests then cover the limits of 32 and 64 keyframes, a master
 * that is gone, stereo groups, pool growth, the log lines and the remembered master. Several tests
 * fill the same copy more than once, so leftovers from an earlier call would show up as failures.
 */
#include "SLAM/trackermap/MapCopier.h"

#include "SourceMapTestSupport.h"

#include "VkTest/LogCapture.h"

#include "SLAM/map/KPI.h"
#include "SLAM/trackermap/Map.h"
#include "SLAM/map/MapVoter.h"
#include "SLAM/map/SourceMap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

using AR::Math::Vec2F;
using AR::Math::Vec3F;
using SLAM::KeyframeId;
using SLAM::Map;
using SLAM::MapCopier;
using SLAM::SourceKeyframe;
using SLAM::SourceMapPoint;
using SlamMapTest::keyframeUid;

namespace {

// gtest builds a new fixture object for each test, so the source map, the copy and the point
// counter start afresh every time.
class MapCopierTest : public ::testing::Test, protected SlamMapTest::SourceMapFixture {
protected:
    MapCopierTest() : quiet(AR::Common::Logger::LEVEL_WARNING) {}

    // n points seen by all the keyframes given.
    void share(int n, std::initializer_list<SourceKeyframe*> keyframes) {
        for (int i = 0; i < n; ++i) {
            SourceMapPoint* p = addPoint(Vec3F(0.01f * float(nextPoint++), 0.5f, 8));
            for (SourceKeyframe* k : keyframes) observe(p, k);
        }
    }

    // 100 keyframes (50 stereo groups), 5000 points each seen by 2 to 4 random
    // keyframes, one observation in ten an outlier, and three anchors.
    void buildRandomMap() {
        // The fixed seed makes the engine give the same numbers on each run. The standard defines
        // the sequence of std::mt19937, but the float distribution may differ between standard
        // libraries.
        std::mt19937 random(1234);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        std::vector<SourceKeyframe*> keyframes;
        for (uint16_t uid = 0; uid < 100; ++uid) {
            // Even ids are primaries, and each odd id is the secondary of the id just before it.
            // That primary is still keyframes.back() when group is called, so the push_back has to
            // stay after it.
            const bool primary = uid % 2 == 0;
            SourceKeyframe* k = addKeyframe(uid, SlamMapTest::poseOfCamera(Vec3F(0.05f * uid, 0.1f * unit(random), 0),
                                                                            AR::Math::IdentityMatrix(3)),
                                            primary, primary ? 0 : 1);
            // Integer division makes three groups: ids 0 to 39 give 0, 40 to 79 give 1, and 80 to
            // 99 give 2.
            k->setKeyframeGroupId(uid / 40);
            if (!primary) group(keyframes.back(), k);
            keyframes.push_back(k);
        }
        for (int i = 0; i < 5000; ++i) {
            SourceMapPoint* p = addPoint(Vec3F(6 * unit(random) - 1, 2 * unit(random) - 1, 4 + 4 * unit(random)),
                                         static_cast<int>(random() % 100000));
            p->setNumBundleAdjustedObservations(random() % 9);
            p->setCreationSource(static_cast<uint8_t>(i % 4));
            // random() % 3 is 0 to 2, which makes 2 to 4 observers. The set drops repeated draws,
            // so the loop goes on until enough distinct keyframes are found.
            const int numObservers = 2 + static_cast<int>(random() % 3);
            std::set<int> observers;
            while (static_cast<int>(observers.size()) < numObservers) observers.insert(static_cast<int>(random() % 100));
            for (int k : observers) {
                observe(p, keyframes[k], random() % 10 != 0, Vec2F(640 * unit(random), 480 * unit(random)));
            }
        }
        for (int i = 0; i < 3; ++i) {
            map->addAnchor(SLAM::SourceAnchor::create(SLAM::Pose(AR::Math::SO3<float>(), Vec3F(float(i), 0, 3)),
                                                      SLAM::SourceAnchor::createUniqueId(), *map));
        }
        map->incMapRev("BA", true);
        map->getMapVoter()->update(map);
    }

    // Every keyframe, point and observation the copy holds equals its source,
    // and the copy holds exactly what its keyframes see.
    void expectCopyOfSource(const Map& copy) {
        // A failed ASSERT leaves only this helper, and the calling test goes on. The source is
        // read live, so the check has to run before the source map changes again.
        std::set<uint16_t> copiedKeyframes;
        for (uint32_t i = 0; i < copy.getKeyframes().size(); ++i) {
            const SLAM::Keyframe& k = copy.getKeyframes()[i];
            const SourceKeyframe* source = map->getKeyframeSet().getKeyframe(KeyframeId(k.getUniqueId()));
            ASSERT_NE(source, nullptr);
            // The second member is false for an id already in the set, so this catches a keyframe
            // copied twice.
            EXPECT_TRUE(copiedKeyframes.insert(k.getUniqueId().get()).second);
            // Compares pointers: the copy shares the image with the source and does not duplicate
            // it.
            EXPECT_EQ(k.cameraImage.get(), source->getCameraImage().get());
            EXPECT_EQ(k.camera, source->getIntrinsicCamera());
            EXPECT_EQ(k.cameraIndex, source->getCameraIndex());
            EXPECT_EQ(k.flags, source->getFlags());
            EXPECT_EQ(k.keyframeGroupId, source->getKeyframeGroupId());
            EXPECT_EQ(k.numInlierObservations, source->getNumInlierObservations());
            EXPECT_EQ(k.creationTimeStamp, source->getCreationTimeStamp());
            for (int r = 0; r < 3; ++r) {
                EXPECT_EQ(k.pose.translation().getItem(r), source->getPose().translation().getItem(r));
                EXPECT_EQ(k.inversePose.translation().getItem(r), source->getInversePose().translation().getItem(r));
                for (int c = 0; c < 3; ++c) EXPECT_EQ(k.pose.rotation().getItem(r, c), source->getPose().rotation().getItem(r, c));
            }
            // Lookup by id must lead to this very element, so an index left over from an earlier
            // copy would fail here.
            EXPECT_EQ(copy.getKeyframe(k.getUniqueId()), &k);
        }

        // The points the copied keyframes see as inliers, each once.
        std::set<uint32_t> expectedPoints;
        // Starts from the keyframes' own observation lists, while the loop further down starts
        // from the copied points. A point missing from the copy is therefore noticed as well as
        // one too many.
        for (uint16_t uid : copiedKeyframes) {
            const SourceKeyframe* source = map->getKeyframeSet().getKeyframe(keyframeUid(uid));
            for (uint32_t o = 0; o < source->getObservations().size(); ++o) {
                if (source->getObservations()[o].isInlier) {
                    expectedPoints.insert(source->getObservations()[o].mapPointId.uniqueId.get());
                }
            }
        }
        EXPECT_EQ(copy.getMapPoints().size(), expectedPoints.size());

        uint32_t poolOffset = 0;
        for (uint32_t i = 0; i < copy.getMapPoints().size(); ++i) {
            const SLAM::MapPoint& point = copy.getMapPoints()[i];
            EXPECT_EQ(expectedPoints.count(point.getUniqueId().get()), 1u);
            const SourceMapPoint* source =
                map->getMapPointSet().getMapPoint(SLAM::MapPointId(point.getUniqueId()));
            ASSERT_NE(source, nullptr);
            for (int r = 0; r < 3; ++r) {
                EXPECT_EQ(point.getPosition().getItem(r), source->getPosition().getItem(r));
                EXPECT_EQ(point.getPatchNormal().getItem(r), source->getPatchNormal().getItem(r));
            }
            EXPECT_EQ(point.getCreationFrameIndex(), static_cast<uint32_t>(source->getCreationFrameIndex()));
            EXPECT_EQ(point.getNumBundleAdjustedObservations(), source->getNumBundleAdjustedObservations());
            EXPECT_EQ(point.getCreationSource(), source->getCreationSource());
            // The runs tile the pool in point order.
            EXPECT_EQ(point.getObservations(), copy.getObservationPool().begin() + poolOffset);
            poolOffset += point.getNumObservations();

            // n walks the copied run while the loop walks the source's observations, so the order
            // must match as well as the content. Outliers and observations from keyframes outside
            // the copy are passed over without moving n.
            uint32_t n = 0;
            const SourceMapPoint::ObservationContainer& observations = source->getObservations();
            for (SourceMapPoint::ObservationContainer::const_iterator it = observations.begin();
                 it != observations.end(); ++it) {
                const SourceMapPoint::Observation& o = **it;
                if (!o.inlier || copiedKeyframes.count(o.getKeyframeId().uniqueId.get()) == 0) continue;
                ASSERT_LT(n, point.getNumObservations());
                const SLAM::MapPoint::Observation& copied = point.getObservations()[n++];
                EXPECT_EQ(copied.observationId, o.getId().uniqueId);
                EXPECT_EQ(copied.keyframeId, o.getKeyframeId().uniqueId);
                EXPECT_EQ(copied.posPix.getItem(0), o.posPix.getItem(0));
                EXPECT_EQ(copied.posPix.getItem(1), o.posPix.getItem(1));
                EXPECT_EQ(copied.posCam.getItem(1), o.posCam.getItem(1));
                EXPECT_EQ(point.getObservation(o.getId().uniqueId), &copied);
            }
            EXPECT_EQ(n, point.getNumObservations());
        }
        // Together with the check of each start, this shows that the pool has no gaps and no
        // observations that belong to no point.
        EXPECT_EQ(poolOffset, copy.getObservationPool().size());

        ASSERT_EQ(copy.getAnchors().size(), map->getAnchors().size());
        for (uint32_t i = 0; i < copy.getAnchors().size(); ++i) {
            EXPECT_EQ(copy.getAnchors()[i].uniqueId, map->getAnchors()[i]->getId().get());
            EXPECT_EQ(copy.getAnchors()[i].mapRevision, map->getAnchors()[i]->getRevision());
            EXPECT_EQ(copy.getAnchors()[i].pose.translation().getItem(0),
                      map->getAnchors()[i]->getPose().translation().getItem(0));
        }
        EXPECT_EQ(copy.getMapRevision(), map->getMapRevision());
        EXPECT_EQ(copy.getGbaRevision(), map->getGbaRevision());
        EXPECT_EQ(copy.getMapId().generation, map->getMapId().generation);
        EXPECT_EQ(copy.getNumSourceKeyframes(), map->getKeyframeSet().size());
        EXPECT_EQ(copy.getNumSourceMapPoints(), map->getMapPointSet().size());
        EXPECT_EQ(copy.getCameras().size(), 2u);
        // Equal addresses show that the copy views the source's camera storage.
        EXPECT_EQ(copy.getCameras().begin(), map->getCameras().begin());
    }

    // The slice limit of 32 shows in the number of primaries, while their secondaries can bring
    // the copy to 64, so the tests count primaries apart.
    uint32_t primariesIn(const Map& copy) {
        uint32_t n = 0;
        for (uint32_t i = 0; i < copy.getKeyframes().size(); ++i) n += copy.getKeyframes()[i].isPrimaryCamera() ? 1 : 0;
        return n;
    }

    // Lives as long as the fixture. Tests that read log lines make a LogCapture of their own.
    VkTest::LogCapture quiet;
    Map copy;
    int nextPoint = 0;
};

}  // namespace

TEST_F(MapCopierTest, ACopyEqualsItsSourceInEveryMode) {
    buildRandomMap();
    SLAM::KPI kpi;
    MapCopier copier(config, &kpi);

    copier.copyAll(*map, copy, "all");
    // The 100 source keyframes form 50 stereo pairs. The copy takes 32 of these pairs, which makes
    // 64 keyframes.
    EXPECT_EQ(copy.getKeyframes().size(), 64u);
    EXPECT_EQ(primariesIn(copy), 32u);
    expectCopyOfSource(copy);

    copier.copyAroundMaster(*map, keyframeUid(40), copy, "master");
    EXPECT_GT(copy.getKeyframes().size(), 0u);
    EXPECT_LE(primariesIn(copy), 32u);
    EXPECT_TRUE(copy.getKeyframe(SLAM::KeyframeId::UniqueId(40)) != nullptr);
    expectCopyOfSource(copy);
    // Any shared point makes a neighbour: the neighbourhood fills the copy.
    SLAM::Config_Vesko loose = config;
    loose.MapCopier.minSharedObservations = 1;
    loose.MapCopier.minObservationsRatio = 0.0f;
    // A second copier is needed because the settings are taken over when a copier is built.
    MapCopier looseCopier(loose, &kpi);
    looseCopier.copyAroundMaster(*map, keyframeUid(40), copy, "master");
    EXPECT_EQ(primariesIn(copy), 32u);
    EXPECT_EQ(copy.getKeyframes().size(), 64u);
    EXPECT_TRUE(copy.getKeyframe(SLAM::KeyframeId::UniqueId(40)) != nullptr);
    expectCopyOfSource(copy);

    SLAM::MapPointIdVector points;
    const SourceKeyframe* seer = map->getKeyframeSet().getKeyframe(keyframeUid(10));
    // Outlier observations are passed in too, so the list may name points that keyframe 10 does
    // not see as inliers.
    for (uint32_t i = 0; i < seer->getObservations().size(); ++i) points.push_back(seer->getObservations()[i].mapPointId);
    copier.copyFromPoints(*map, points, copy, "points");
    EXPECT_GT(copy.getKeyframes().size(), 0u);
    expectCopyOfSource(copy);

    kpi.handOverEvents();
    const SLAM::KPI::MapCopyEventVector& events = kpi.getMapCopyEventsToLog();
    // Both copiers report to the same KPI, so the four copies give four events, in call order.
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(std::string(events[0].taskName), "copyAll");
    EXPECT_EQ(std::string(events[1].taskName), "copyAroundMaster");
    EXPECT_EQ(std::string(events[2].taskName), "copyAroundMaster");
    EXPECT_EQ(std::string(events[3].taskName), "copyFromPoints");
    EXPECT_GE(events[3].timestamp, events[0].timestamp);
    EXPECT_GE(events[0].tOverall, 0.0f);
}

TEST_F(MapCopierTest, AroundMasterTakesAtMostThirtyTwoPrimariesWhateverTheSetting) {
    // Set before the copier is built, since its constructor takes the setting over. 50 lies above
    // the slice cap of 32, so the cap decides.
    config.MapCopier.maxKeyframes = 50;
    // 60 keyframes that all see the same 20 points: every one is a strong
    // neighbour of the master.
    std::vector<SourceKeyframe*> keyframes;
    for (uint16_t uid = 0; uid < 60; ++uid) keyframes.push_back(addKeyframeAt(uid, Vec3F(0.1f * uid, 0, 0)));
    for (int i = 0; i < 20; ++i) {
        SourceMapPoint* p = addPoint(Vec3F(0.1f * float(i), 0.5f, 8));
        for (SourceKeyframe* k : keyframes) observe(p, k);
    }
    SourceKeyframe* master = keyframes[0];
    MapCopier copier(config, nullptr);
    VkTest::LogCapture capture;
    copier.copyAroundMaster(*map, master->getId(), copy, "test");
    EXPECT_EQ(copy.getKeyframes().size(), 32u);
    EXPECT_EQ(capture.countStartingWith("AR INFO: MapCopier::copyAroundMaster(test) ["), 1);
    // 32 keyframes times 20 shared points make 640 observations, while the source figures stay at
    // 60 and 20.
    EXPECT_EQ(capture.count("ms for 32 keyframes (master is 0), 20 map-points, 640 observations (source has 60 "
                            "keyframes and 20 map-points, 0 anchors)"),
              1);
    expectCopyOfSource(copy);
}

TEST_F(MapCopierTest, AVanishedMasterCopiesThePreviousSliceAgain) {
    SourceKeyframe* a = addKeyframeAt(1, Vec3F(0, 0, 0));
    SourceKeyframe* b = addKeyframeAt(2, Vec3F(1, 0, 0));
    share(12, {a, b});
    MapCopier copier(config, nullptr);
    {
        VkTest::LogCapture capture;
        // Keyframe 9 was never added and this copier has made no slice yet, so there is no earlier
        // data to fall back on.
        copier.copyAroundMaster(*map, keyframeUid(9), copy, "before");
        EXPECT_EQ(capture.countEnding("WARNING: MapCopier::copyAroundMaster(before): The master kf 9 no longer exists, "
                                      "working with the previous data"),
                  1);
        EXPECT_EQ(copy.getKeyframes().size(), 0u);
    }
    copier.copyAroundMaster(*map, a->getId(), copy, "first");
    EXPECT_EQ(copy.getKeyframes().size(), 2u);
    const KeyframeId masterId = a->getId();
    map->removeKeyframe(masterId);
    // Moves b after the slice was made, to show that the slice keeps ids and the copy reads the
    // pose of the moment.
    b->setPose(SlamMapTest::poseOfCamera(Vec3F(3, 0, 0), AR::Math::IdentityMatrix(3)));
    VkTest::LogCapture capture;
    copier.copyAroundMaster(*map, masterId, copy, nullptr);
    EXPECT_EQ(capture.countEnding("WARNING: MapCopier::copyAroundMaster(): The master kf 1 no longer exists, working "
                                  "with the previous data"),
              1);
    // The previous slice without the removed keyframe, with current data.
    ASSERT_EQ(copy.getKeyframes().size(), 1u);
    // The x position is 3 as just set, not 1 as when the slice was made. Each of the 12 points is
    // left with b's observation alone.
    EXPECT_EQ(copy.getKeyframes()[0].inversePose.translation().getItem(0), 3.0f);
    EXPECT_EQ(copy.getMapPoints().size(), 12u);
    EXPECT_EQ(copy.getMapPoints()[0].getNumObservations(), 1u);
}

TEST_F(MapCopierTest, OnlyTheSliceKeyframesObservationsAreCopied) {
    SourceKeyframe* k1 = addKeyframeAt(1, Vec3F(0, 0, 0));
    SourceKeyframe* k2 = addKeyframeAt(2, Vec3F(1, 0, 0));
    SourceMapPoint* point = addPoint(Vec3F(0, 0, 5));
    observe(point, k1);
    observe(point, k2);
    // Built by hand with k1 alone, although k2 sees the point too. The mask then lacks k2's slot,
    // so that observation is dropped.
    SLAM::SourceMapSlice slice;
    slice.reset(map);
    slice.addKeyframe(k1->getId());
    slice.addMapPoint(point->getId());
    MapCopier copier(config, nullptr);
    copier.copySlicedMap(slice, slice.getKeyframeMask(), copy);
    ASSERT_EQ(copy.getMapPoints().size(), 1u);
    ASSERT_EQ(copy.getMapPoints()[0].getNumObservations(), 1u);
    EXPECT_EQ(copy.getMapPoints()[0].getObservations()[0].keyframeId.get(), 1);
    EXPECT_EQ(copier.getNumObservationsCopied(), 1u);
}

TEST_F(MapCopierTest, AGroupIsRecordedWhenItsSecondaryIsNotCopied) {
    SourceKeyframe* p = addKeyframeAt(1, Vec3F(0, 0, 0));
    SourceKeyframe* s = addKeyframeAt(2, Vec3F(0.1f, 0, 0), false);
    group(p, s);
    // The source still knows the group under its primary after the secondary is gone, and
    // copySlicedMap relies on that to record it.
    map->removeKeyframe(s->getId());
    MapCopier copier(config, nullptr);
    copier.copyAll(*map, copy, "test");
    ASSERT_EQ(copy.getKeyframes().size(), 1u);
    const Map::StereoUniqueIdVector pair = copy.getStereoPairKeyframeIds(SLAM::KeyframeId::UniqueId(1));
    // The pair lists the secondary first and the keyframe asked for last.
    ASSERT_EQ(pair.size(), 2u);
    EXPECT_EQ(pair[0].get(), 2);
    EXPECT_EQ(pair[1].get(), 1);
}

TEST_F(MapCopierTest, ASliceBeyondSixtyFourKeyframesFillsTheCopyAndStops) {
    SLAM::SourceMapSlice slice;
    for (uint16_t uid = 0; uid < 70; ++uid) addKeyframeAt(uid, Vec3F(0.1f * uid, 0, 0));
    slice.reset(map);
    // Keyframes go straight into the slice, so no limit of the slice maker applies and
    // copySlicedMap has to stop by itself.
    for (uint16_t uid = 0; uid < 70; ++uid) slice.addKeyframe(map->getKeyframeSet().getKeyframe(keyframeUid(uid))->getId());
    MapCopier copier(config, nullptr);
    VkTest::LogCapture capture;
    copier.copySlicedMap(slice, slice.getKeyframeMask(), copy);
    // One error, not six: the loop ends at the first keyframe that does not fit and does not
    // report 64 to 69 one by one.
    EXPECT_EQ(capture.asserts("current_size<MAX_SIZE"), 1);
    ASSERT_EQ(copy.getKeyframes().size(), 64u);
    // The last place holds the 64th keyframe of the slice, not a later one.
    EXPECT_EQ(copy.getKeyframes()[63].getUniqueId().get(), 63);
}

TEST_F(MapCopierTest, AGrowingPoolLeavesEveryRunConsistent) {
    SourceKeyframe* k1 = addKeyframeAt(1, Vec3F(0, 0, 0));
    SourceKeyframe* k2 = addKeyframeAt(2, Vec3F(1, 0, 0));
    // 800 points with 2 observations each make 1600 in the pool. expectCopyOfSource compares the
    // address of each run with the pool's, so a point still aimed at earlier storage would fail.
    share(800, {k1, k2});
    MapCopier copier(config, nullptr);
    copier.copyAll(*map, copy, "test");
    EXPECT_EQ(copy.getObservationPool().size(), 1600u);
    EXPECT_GT(copy.getObservationPool().capacity(), 1024u);
    expectCopyOfSource(copy);
}

TEST_F(MapCopierTest, TheLogLinesOfTheOtherModes) {
    SourceKeyframe* k1 = addKeyframeAt(1, Vec3F(0, 0, 0));
    share(3, {k1});
    MapCopier copier(config, nullptr);
    VkTest::LogCapture capture;
    copier.copyAll(*map, copy, "x");
    // Only the fixed start is matched, because the time and durations that follow differ from run
    // to run.
    EXPECT_EQ(capture.countStartingWith("AR INFO: MapCopier::copyAll(x) ["), 1);
    EXPECT_EQ(capture.count("ms for 1 keyframes, 3 map-points, 3 observations (source has 1 keyframes and 3 "
                            "map-points), 0 anchors"),
              1);
    map->getMapVoter()->update(map);
    SLAM::MapPointIdVector points;
    // One point is given but three are expected in the copy: it selects keyframe 1, which brings
    // every point it sees.
    points.push_back(k1->getObservations()[0].mapPointId);
    copier.copyFromPoints(*map, points, copy, "y");
    EXPECT_EQ(capture.countStartingWith("AR INFO: MapCopier::copyFromPoints(y) ["), 1);
    EXPECT_EQ(capture.count("ms for 1 keyframes (master is 1), 3 map-points, 3 observations"), 1);
    EXPECT_EQ(capture.countEnding("VERBOSE: MapCopier::copyFromPoints keyframe ID in slice: 1"), 1);
}

namespace {

TEST_F(MapCopierTest, RemembersTheFirstKeyframeOfTheLastSliceThatHeldOne) {
    MapCopier copier(config, nullptr);
    EXPECT_FALSE(copier.getMasterKeyframe().isUniqueIdValid());
    EXPECT_FALSE(copier.getMasterSourceMapId().isValid());
    Map copy;
    copier.copyAll(*map, copy, "test");
    // The source has no keyframes yet, so no master is set, but its map id is taken over all the
    // same.
    EXPECT_FALSE(copier.getMasterKeyframe().isUniqueIdValid());
    EXPECT_EQ(copier.getMasterSourceMapId(), map->getMapId());
    addKeyframe(7);
    addKeyframe(3);
    copier.copyAll(*map, copy, "test");
    // 7 was added first, so the master follows the order of the slice and not the lowest id. Its
    // slot is invalid because rememberMaster builds the stored id from the unique id alone.
    EXPECT_EQ(copier.getMasterKeyframe().uniqueId.get(), 7);
    EXPECT_FALSE(copier.getMasterKeyframe().isSlotValid());
    // A later slice without keyframes leaves the master; the map's id follows.
    map->clear();
    copier.copyAll(*map, copy, "test");
    EXPECT_EQ(copier.getMasterKeyframe().uniqueId.get(), 7);
    // Clearing the source changed the generation in its id, and the copier picked that up although
    // the slice was empty.
    EXPECT_EQ(copier.getMasterSourceMapId().generation, 2);
}

}  // namespace
