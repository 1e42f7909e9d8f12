/*
 * Checks the map as a whole: creation and clearing, revision counters, scale factors, removal,
 * stereo groups, the trajectory record and the integrity check. An observation is stored on two
 * sides, in the keyframe and in the map point, so the removal and outlier tests change it through
 * the map and then compare the counts on both sides. The last test goes the other way and damages
 * the sides by hand to make checkIntegrity() fail. Log lines and failed assertions are matched by
 * their text, so rewording a message in the map breaks tests here.
 */
#include "SLAM/map/SourceMap.h"

#include "SourceMapTestSupport.h"

#include "VkTest/LogCapture.h"

#include "SLAM/map/MapVoter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using AR::Math::Vec3F;
using SLAM::KeyframeId;
using SLAM::SourceKeyframe;
using SLAM::SourceMap;
using SLAM::SourceMapPoint;
using SlamMapTest::keyframeUid;
using SlamMapTest::pointUid;

namespace {

class SourceMapTest : public ::testing::Test, protected SlamMapTest::SourceMapFixture {};

// Keeps the order of the ids, which the stereo group test checks: the secondary comes before the
// primary.
std::vector<uint16_t> uniqueIds(const SLAM::KeyframeIdStereoVector& ids) {
    std::vector<uint16_t> out;
    for (uint32_t i = 0; i < ids.size(); ++i) out.push_back(ids[i].uniqueId.get());
    return out;
}

}  // namespace

TEST(SourceMapLife, CreateNamesTheMapAndClearRaisesTheGeneration) {
    VkTest::LogCapture capture;
    SLAM::Config_Vesko config;
    SlamMapTest::defaultConfig(config);
    SourceMap* map = SourceMap::create(config, nullptr);
    EXPECT_GT(map->getMapId().id.getId().length(), 0u);
    EXPECT_EQ(map->getMapId().generation, 1);
    const std::string name = map->getMapId().id.getId().c_str();
    EXPECT_EQ(capture.count("INFO: SourceMap::create(): New map at "), 1);
    EXPECT_EQ(capture.count(" with id " + name), 1);

    // Gives clear() something to keep and something to reset: an anchor and a trajectory entry,
    // which survive, and the map and gba revisions raised to 1, which return to 0.
    map->addAnchor(SLAM::SourceAnchor::create(SLAM::Pose(), SLAM::SourceAnchor::createUniqueId(), *map));
    map->addTrajectoryKeyframeCandidate(keyframeUid(3), SLAM::Pose(), 0);
    map->incMapRev("BA", true);
    map->clear();
    EXPECT_EQ(capture.countEnding("INFO: SourceMap::clear()"), 1);
    // The name stays and the generation goes from 1 to 2, so an id taken before the clear can be
    // told from one taken after it.
    EXPECT_EQ(map->getMapId().generation, 2);
    EXPECT_EQ(std::string(map->getMapId().id.getId().c_str()), name);
    EXPECT_EQ(map->getAnchors().size(), 1u);
    EXPECT_EQ(map->getTrajectory().size(), 1u);
    EXPECT_EQ(map->getMapRevision(), 0u);
    EXPECT_EQ(map->getGbaRevision(), 0u);
    SourceMap::destroy(map);
    EXPECT_EQ(capture.countEnding("INFO: SourceMap::~SourceMap()"), 1);
    SourceMap::destroy(nullptr);
}

TEST(SourceMapLife, CreateTakesAGivenName) {
    VkTest::LogCapture capture;
    SLAM::Config_Vesko config;
    SlamMapTest::defaultConfig(config);
    AR::Common::RuntimeUniqueStringId id;
    id.generate(AR::Common::String("given"));
    SourceMap* map = SourceMap::create(config, &id);
    EXPECT_EQ(std::string(map->getMapId().id.getId().c_str()), std::string(id.getId().c_str()));
    EXPECT_EQ(capture.count(std::string(" with id ") + id.getId().c_str()), 1);
    SourceMap::destroy(map);
}

TEST_F(SourceMapTest, ClearAndPrepareRefusesNegativeCountsAndScalesByTheUsersFactor) {
    map->incMapRev("x", false);
    // One negative count is enough to refuse, and a refusal leaves the map as it was: revision and
    // generation both stay at 1.
    EXPECT_FALSE(map->clearAndPrepare(5, -1, 3, 1.0f));
    EXPECT_EQ(map->getMapRevision(), 1u);
    EXPECT_EQ(map->getMapId().generation, 1);
    map->updateMapInfoFromBundleAdjustment(4, 1.5f, 2.5f);
    map->setUserDefinedScaleFactor(1.5f);
    // The first argument becomes the new revision. The scale given is multiplied by the user's
    // factor, which outlives the clear: 2.0 * 1.5 = 3.0.
    EXPECT_TRUE(map->clearAndPrepare(7, 0, 0, 2.0f));
    EXPECT_EQ(map->getMapRevision(), 7u);
    EXPECT_EQ(map->getGbaRevision(), 0u);
    EXPECT_EQ(map->getMapScaleFactor(), 3.0f);
    EXPECT_EQ(map->getBundleAdjustmentInfo().count, 0u);
    EXPECT_EQ(map->getMapId().generation, 2);
}

TEST_F(SourceMapTest, IncMapRevRaisesTheRevisionsByCaller) {
    struct Case {
        const char* caller;
        bool globalBA;
        uint32_t map, gba, loopCloser;
        const char* line;
    };
    // The cases run on one map and the counters go on from the case before, so their order
    // matters. The loop closer's revision rises when its name comes with the global flag: the
    // second case has the name without the flag, the third the flag without the name, and both
    // leave it at 1.
    const Case cases[] = {
        {"LoopCloser", true, 1, 1, 1, "INFO: SourceMap::incMapRev(LoopCloser): rev is now at 1, gba-rev is at 1"},
        {"LoopCloser", false, 2, 1, 1, "INFO: SourceMap::incMapRev(LoopCloser): rev is now at 2, gba-rev is still at 1"},
        {"BA", true, 3, 2, 1, "INFO: SourceMap::incMapRev(BA): rev is now at 3, gba-rev is at 2"},
    };
    for (const Case& c : cases) {
        VkTest::LogCapture capture;
        map->incMapRev(c.caller, c.globalBA);
        EXPECT_EQ(map->getMapRevision(), c.map) << c.line;
        EXPECT_EQ(map->getGbaRevision(), c.gba) << c.line;
        EXPECT_EQ(map->getLoopCloserRevision(), c.loopCloser) << c.line;
        EXPECT_EQ(capture.countEnding(c.line), 1);
    }
}

TEST_F(SourceMapTest, ScaleFactorsMultiply) {
    map->setUserDefinedScaleFactor(2.0f);
    EXPECT_EQ(map->getUserDefinedScaleFactor(), 2.0f);
    EXPECT_EQ(map->getMapScaleFactor(), 2.0f);
    map->setMapScaleFactor(3.0f);
    // The getter returns the product, not the value just set: 2 * 3 = 6. Before that the map's own
    // factor was 1, which is why the user's 2 came back unchanged.
    EXPECT_EQ(map->getMapScaleFactor(), 6.0f);
    VkTest::LogCapture capture;
    map->setUserDefinedScaleFactor(0.0f);
    EXPECT_EQ(capture.asserts("userDefinedScaleFactor>0.f && val>0.f"), 1);
}

TEST_F(SourceMapTest, IsInitializedByMode) {
    EXPECT_FALSE(map->isInitialized(1));
    SourceKeyframe* keyframe = addKeyframeAt(1, Vec3F(0, 0, 0));
    EXPECT_FALSE(map->isInitialized(3));
    addPoint(Vec3F(0, 0, 4));
    EXPECT_TRUE(map->isInitialized(1));
    EXPECT_FALSE(map->isInitialized(2));
    // Mode 2 asks for ICP features on a keyframe; the point that satisfied mode 1 does not do for
    // it.
    keyframe->setICPFeatures(SLAM::ICPFeatures::Ptr(new SLAM::ICPFeatures()));
    EXPECT_TRUE(map->isInitialized(2));
}

TEST_F(SourceMapTest, RemovingAKeyframeTakesItsObservationsAndKeepsThePoints) {
    SourceKeyframe* k1 = addKeyframeAt(1, Vec3F(0, 0, 0));
    SourceKeyframe* k2 = addKeyframeAt(2, Vec3F(1, 0, 0));
    SourceMapPoint* seenTwice = addPoint(Vec3F(0, 0, 5));
    // Loses its one observer below and has to stay in the map with no observations: removing a
    // keyframe does not sweep up points.
    SourceMapPoint* seenOnce = addPoint(Vec3F(1, 1, 5));
    observe(seenTwice, k1);
    observe(seenTwice, k2);
    observe(seenOnce, k2);
    EXPECT_TRUE(map->checkIntegrity());

    EXPECT_TRUE(map->removeKeyframe(k2->getId()));
    EXPECT_EQ(map->getKeyframeSet().size(), 1u);
    EXPECT_EQ(map->getMapPointSet().size(), 2u);
    EXPECT_EQ(seenTwice->getNumObservations(), 1u);
    EXPECT_EQ(seenTwice->getNumInlierObservations(), 1u);
    EXPECT_EQ(seenOnce->getNumObservations(), 0u);
    EXPECT_TRUE(map->checkIntegrity());

    VkTest::LogCapture capture;
    EXPECT_FALSE(map->removeKeyframe(keyframeUid(2)));
    EXPECT_EQ(capture.countEnding("ERROR: SourceMap::removeKeyframe(): Cannot find keyframe 2"), 1);
}

TEST_F(SourceMapTest, RemovingAMapPointTakesItsObservationsFromTheKeyframes) {
    SourceKeyframe* k1 = addKeyframeAt(1, Vec3F(0, 0, 0));
    SourceMapPoint* point = addPoint(Vec3F(0, 0, 5));
    SourceMapPoint* other = addPoint(Vec3F(0, 1, 5));
    observe(point, k1);
    observe(other, k1);
    const SLAM::MapPointId id = point->getId();
    EXPECT_TRUE(map->removeMapPoint(id));
    EXPECT_EQ(k1->getNumObservations(), 1u);
    EXPECT_EQ(k1->getNumInlierObservations(), 1u);
    EXPECT_EQ(map->getMapPointSet().size(), 1u);
    EXPECT_FALSE(map->removeMapPoint(id));
    EXPECT_TRUE(map->checkIntegrity());
}

TEST_F(SourceMapTest, OutlierPointsAndObservationsChangeBothSides) {
    SourceKeyframe* k1 = addKeyframeAt(1, Vec3F(0, 0, 0));
    SourceKeyframe* k2 = addKeyframeAt(2, Vec3F(1, 0, 0));
    SourceMapPoint* point = addPoint(Vec3F(0, 0, 5));
    const SLAM::ObservationId o1 = observe(point, k1);
    observe(point, k2);

    EXPECT_TRUE(map->makeObservationOutlier(point->getId(), o1, k1->getId()));
    EXPECT_EQ(k1->getNumInlierObservations(), 0u);
    EXPECT_EQ(point->getNumInlierObservations(), 1u);
    // Already an outlier: nothing is touched on either side.
    const uint32_t revision = point->getObservationsRevision();
    EXPECT_TRUE(map->makeObservationOutlier(point->getId(), o1, k1->getId()));
    EXPECT_EQ(point->getObservationsRevision(), revision);
    EXPECT_TRUE(map->makeObservationInlier(point->getId(), o1, k1->getId()));
    EXPECT_EQ(k1->getNumInlierObservations(), 1u);
    EXPECT_TRUE(map->checkIntegrity());

    // Turning the point into an outlier also turns its observations in both keyframes: each inlier
    // count falls from 1 to 0.
    EXPECT_TRUE(map->makeMapPointOutlier(point->getId()));
    EXPECT_FALSE(point->isInlier());
    EXPECT_EQ(k1->getNumInlierObservations(), 0u);
    EXPECT_EQ(k2->getNumInlierObservations(), 0u);
    EXPECT_TRUE(map->checkIntegrity());

    VkTest::LogCapture capture;
    EXPECT_FALSE(map->makeMapPointOutlier(pointUid(99)));
    EXPECT_EQ(capture.countEnding("ERROR: SourceMap::makeMapPointOutlier(): Cannot find map point 99"), 1);
    EXPECT_FALSE(map->makeObservationOutlier(pointUid(99), o1, k1->getId()));
    EXPECT_EQ(capture.countEnding("ERROR: SourceMap::makeObservationOutlier(): Cannot find a MapPoint with Id 99"), 1);
    EXPECT_FALSE(map->makeObservationInlier(pointUid(99), o1, k1->getId()));
}

TEST_F(SourceMapTest, StereoGroupsAnswerPairQueriesAndGoAsAWhole) {
    SourceKeyframe* p = addKeyframeAt(10, Vec3F(0, 0, 0));
    SourceKeyframe* s = addKeyframeAt(11, Vec3F(0.1f, 0, 0), false);
    SourceKeyframe* lone = addKeyframeAt(12, Vec3F(0.2f, 0, 0));
    group(p, s);
    SourceMapPoint* point = addPoint(Vec3F(0, 0, 5));
    observe(point, p);
    observe(point, s);

    // The query gives the whole group for either member, secondary first. A keyframe outside a
    // group is listed alone, and an unknown id gives an empty list.
    EXPECT_EQ(uniqueIds(map->getStereoPairKeyframeIds(p->getId())), (std::vector<uint16_t>{11, 10}));
    EXPECT_EQ(uniqueIds(map->getStereoPairKeyframeIds(s->getId())), (std::vector<uint16_t>{11, 10}));
    EXPECT_EQ(uniqueIds(map->getStereoPairKeyframeIds(lone->getId())), (std::vector<uint16_t>{12}));
    EXPECT_TRUE(uniqueIds(map->getStereoPairKeyframeIds(keyframeUid(40))).empty());
    EXPECT_EQ(map->getKeyframeForPrimaryCamera(*s), p);
    EXPECT_EQ(map->getKeyframeForPrimaryCamera(*p), p);

    // Given the secondary, the whole group leaves.
    EXPECT_TRUE(map->removeKeyframeGroup(keyframeUid(11)));
    EXPECT_EQ(map->getKeyframeSet().size(), 1u);
    EXPECT_TRUE(map->getPrimaryOfSecondary().empty());
    EXPECT_TRUE(map->getStereoKeyframeGroups().empty());
    EXPECT_EQ(point->getNumObservations(), 0u);
    EXPECT_TRUE(map->checkIntegrity());
}

TEST_F(SourceMapTest, RemovingTheGroupOfASecondaryWithoutPrimaryAddsNothingAndFails) {
    addKeyframeAt(5, Vec3F(0, 0, 0), false);
    VkTest::LogCapture capture;
    // Keyframe 5 is flagged as secondary but belongs to no group, so no primary is found for it.
    // Both assertions on the primary's id fail, and the call returns false with the keyframe still
    // in the map.
    EXPECT_FALSE(map->removeKeyframeGroup(keyframeUid(5)));
    EXPECT_EQ(capture.asserts("primaryKeyframeId.isUniqueIdValid()"), 1);
    EXPECT_EQ(capture.asserts("isPrimaryCamera(primaryKeyframeId)"), 1);
    // Looked up without inserting: the keyframe still stands for itself.
    EXPECT_TRUE(map->getPrimaryOfSecondary().empty());
    EXPECT_EQ(map->getKeyframeSet().size(), 1u);
    SourceKeyframe* stored = map->getKeyframeSet().getKeyframe(keyframeUid(5));
    EXPECT_EQ(map->getKeyframeForPrimaryCamera(*stored), stored);
    EXPECT_EQ(capture.asserts("primaryKeyframePtr"), 0);
}

TEST_F(SourceMapTest, RemovingAPrimaryKeyframeNeedsThePrimaryFlag) {
    addKeyframeAt(5, Vec3F(0, 0, 0), false);
    VkTest::LogCapture capture;
    EXPECT_FALSE(map->removePrimaryKeyframe(keyframeUid(5)));
    EXPECT_EQ(capture.asserts("false"), 1);
    EXPECT_EQ(map->getKeyframeSet().size(), 1u);
}

TEST_F(SourceMapTest, TrajectoryRecordKeepsRemovedKeyframesInactive) {
    SourceKeyframe* k1 = addKeyframeAt(1, Vec3F(0, 0, 0));
    addKeyframeAt(2, Vec3F(2, 0, 0));
    map->addTrajectoryKeyframeCandidate(keyframeUid(7), SlamMapTest::poseOfCamera(Vec3F(5, 0, 0),
                                                                                 AR::Math::IdentityMatrix(3)), 1);
    // Brings the record up to date while 2 is still in the map: keyframes 1 and 2 and candidate 7
    // make 3 entries.
    map->updateTrajectoryRecord();
    ASSERT_EQ(map->getTrajectory().size(), 3u);
    EXPECT_TRUE(map->removeKeyframe(keyframeUid(2)));
    // Moved after the first update, so y = 1 in the record shows that active entries are
    // refreshed, while the removed keyframe keeps its last pose, x = 2.
    k1->setPose(SlamMapTest::poseOfCamera(Vec3F(0, 1, 0), AR::Math::IdentityMatrix(3)));
    map->updateTrajectoryRecord();

    const SourceMap::Trajectory& trajectory = map->getTrajectory();
    ASSERT_EQ(trajectory.size(), 3u);
    const SLAM::TrajectoryKeyframe& first = trajectory.find(1)->second;
    EXPECT_TRUE(first.isActive);
    EXPECT_TRUE(first.isKeyframe);
    EXPECT_EQ(first.pose.translation().getItem(1), 1.0f);
    const SLAM::TrajectoryKeyframe& removed = trajectory.find(2)->second;
    EXPECT_FALSE(removed.isActive);
    EXPECT_EQ(removed.pose.translation().getItem(0), 2.0f);
    const SLAM::TrajectoryKeyframe& candidate = trajectory.find(7)->second;
    EXPECT_FALSE(candidate.isKeyframe);
    // A candidate never was in the map.
    EXPECT_FALSE(candidate.isActive);
    EXPECT_EQ(candidate.cameraId, 1);

    VkTest::LogCapture capture;
    map->addTrajectoryKeyframeCandidate(keyframeUid(8), SLAM::Pose(), 2);
    EXPECT_EQ(capture.asserts("cameraId_ < MAX_NUM_CAMERAS"), 1);
}

TEST_F(SourceMapTest, GetCameraBeyondTheRigIsReportedAndGivesADefaultCamera) {
    EXPECT_EQ(map->getCamera(1).imageSize.getItem(0), 640.0f);
    VkTest::LogCapture capture;
    const SLAM::Camera& none = map->getCamera(2);
    EXPECT_EQ(capture.asserts("cameraIdx < MAX_NUM_CAMERAS"), 1);
    EXPECT_EQ(none.imageSize.getItem(0), SLAM::Camera().imageSize.getItem(0));
    // The failed expression tests the upper bound alone, and a signed -1 would pass it, so the
    // index has to be compared as unsigned. The capture adds up both calls, hence 2.
    map->getCamera(-1);
    EXPECT_EQ(capture.asserts("cameraIdx < MAX_NUM_CAMERAS"), 2);
}

TEST_F(SourceMapTest, TransformMovesPointsAndKeyframes) {
    SourceKeyframe* k1 = addKeyframeAt(1, Vec3F(1, 0, 0));
    SourceMapPoint* point = addPoint(Vec3F(0, 0, 5));
    observe(point, k1);
    // A quarter turn about z followed by a shift of 1 along z. The point (0, 0, 5) lies on the
    // axis and goes to (0, 0, 6); the camera at (1, 0, 0) turns to (0, 1, 0) and ends at (0, 1,
    // 1), read from the translation of the inverse pose.
    const SLAM::Pose T(AR::Math::SO3<float>::exp(Vec3F(0, 0, 1.5707963f)), Vec3F(0, 0, 1));
    map->transform(T);
    EXPECT_NEAR(point->getPosition().getItem(2), 6.0f, 1e-6f);
    EXPECT_NEAR(k1->getInversePose().translation().getItem(1), 1.0f, 1e-6f);
    EXPECT_NEAR(k1->getInversePose().translation().getItem(2), 1.0f, 1e-6f);
}

// Each case plants one kind of damage into a consistent map.
TEST(SourceMapIntegrity, EveryPlantedDamageFailsTheCheck) {
    struct Case {
        const char* name;
        const char* line;
    };
    const Case cases[] = {
        {"missing point", "ERROR: Keyframe 1 refers to non-existing map point with id 99"},
        {"missing observation", "ERROR: Keyframe 1 refers to non-existing observation 7 in map point with id 1"},
        {"inlier flags differ", "ERROR: Keyframe 1 has observation 0 as outlier, but map point 1 has it as inlier"},
        {"inlier count", "ERROR: Keyframe 1 has wrong number of inlier observations (1 != 2)"},
        {"outlier point with inlier observation",
         "ERROR: SourceMapPointSet::checkIntegrity(): Map point 1 is an outlier, but it has inlier observations"},
    };
    for (const Case& c : cases) {
        SlamMapTest::SourceMapFixture fixture;
        SourceKeyframe* k1 = fixture.addKeyframeAt(1, Vec3F(0, 0, 0));
        SourceMapPoint* point = fixture.addPoint(Vec3F(0, 0, 5));
        const SLAM::ObservationId obs = fixture.observe(point, k1);
        // The map has to pass before the damage is done, or the failure below would prove nothing.
        ASSERT_TRUE(fixture.map->checkIntegrity()) << c.name;
        const std::string name = c.name;
        if (name == "missing point") {
            // The damage goes straight into the keyframe, past the map, whose own methods keep
            // both sides in step.
            k1->addObservation(SourceKeyframe::Observation(pointUid(99), obs, true));
        } else if (name == "missing observation") {
            // The point exists but has no observation 7, so the keyframe's good entry is swapped
            // for one that leads nowhere.
            SLAM::ObservationId unknown(SLAM::ObservationId::UniqueId(7));
            k1->removeObservation(point->getId());
            k1->addObservation(SourceKeyframe::Observation(point->getId(), unknown, true));
        } else if (name == "inlier flags differ") {
            k1->setObservationInlier(point->getId(), obs, false);
        } else if (name == "inlier count") {
            SourceMapPoint* second = fixture.addPoint(Vec3F(0, 1, 5));
            // Adds to the point's side; the keyframe gets its entry by hand below, with the
            // opposite flag. The points then confirm 1 inlier for keyframe 1, that of the first
            // point, while the keyframe counts 2: the (1 != 2) of the message.
            const SLAM::ObservationId o2 = second->addObservation(k1, AR::Math::Vec2F(0, 0), AR::Math::Vec2F(0, 0), 1);
            second->setObservationInlier(o2, false);
            // The keyframe counts the observation as an inlier, the point does not.
            k1->addObservation(SourceKeyframe::Observation(second->getId(), o2, true));
        } else {
            // Takes whatever name is not matched above, here the outlier point. The map first
            // turns the point and its observation on both sides, then the point's own observation
            // is set back to inlier, which an outlier point may not have.
            fixture.map->makeMapPointOutlier(point->getId());
            point->setObservationInlier(obs, true);
        }
        // Opened after the damage, so it holds the lines of the failing check and not those of the
        // passing one above.
        VkTest::LogCapture capture;
        EXPECT_FALSE(fixture.map->checkIntegrity()) << c.name;
        // At least one, as the number of reports for one damage is left open; the closing OK line
        // has to be missing in each case.
        EXPECT_GE(capture.countEnding(c.line), 1) << c.name;
        EXPECT_EQ(capture.count("SourceMap::checkIntegrity() OK"), 0) << c.name;
    }
}
