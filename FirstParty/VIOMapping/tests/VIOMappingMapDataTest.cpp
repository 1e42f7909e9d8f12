// The map data the bridge hands the tracker: population of map points and
// anchors into the two-half record, patches, covariances, the condition, the
// point cloud and the JSON result log. Map copies come from maps of the
// test's own, or from the bridge's own map on the running mapper.
#include "VIOMap/VIOMapping.h"

#include "BridgeScene.h"
#include "SourceMapTestSupport.h"

#include "VkTest/BoundedWait.h"
#include "VkTest/Json.h"
#include "VkTest/LogCapture.h"
#include "VkTest/TempDir.h"

#include "SLAM/trackermap/MapCopier.h"
#include "SLAM/map/SourceAnchor.h"

#include "VIO/common/PointCloud.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using AR::Math::Vec2F;
using AR::Math::Vec3F;
using VIO::SE3Pose;

namespace {

// The id the tests expect in a map point slot that no population has written. Anchor slots differ:
// an untouched one is expected to hold id 0.
const uint32_t kEmptyId = 0xFFFFFFFFu;

// Opens the post-track's side for the tests: the lists it fills and the flag
// of a started map.
class OpenBridge : public VIOMap::VIOMapping {
public:
    using VIOMapping::mapPointRemovals;
    using VIOMapping::mapPointSightings;
    using VIOMapping::setMappingStarted;
};

// Rotation about the y axis by an angle in radians. The rows are written out, so the x axis turns
// towards negative z for a positive angle.
AR::Math::Matrix33F aboutY(float angle) {
    const float c = std::cos(angle), s = std::sin(angle);
    return AR::Math::Matrix33F(c, 0, s, 0, 1, 0, -s, 0, c);
}

SE3Pose pose(const AR::Math::Matrix33F& R, const Vec3F& t) { return SE3Pose(R, t); }
// A pose with no rotation. As the poses here take map coordinates to camera coordinates,
// moved(-1.5f, 0, -1) is a camera standing at (1.5, 0, 1).
SE3Pose moved(float x, float y = 0.0f, float z = 0.0f) {
    return SE3Pose(AR::Math::Matrix33F(AR::Math::IdentityMatrix(3)), Vec3F(x, y, z));
}

// The test's log capture outlives the bridge and its mapper threads.
class MapDataTest : public ::testing::Test, protected SlamMapTest::SourceMapFixture {
protected:
    // The members are built in the order of their declaration, whatever the order here: temp has
    // to exist before workingDir can enter it, and config comes from the base fixture, which is
    // complete by then.
    MapDataTest() : workingDir(temp.dir()), copier(config, nullptr), bridge(new OpenBridge()) {}
    // The record is given back through the bridge that handed it out, so this has to happen before
    // the bridge goes. It is still null if a test never got through start(). Resetting the bridge
    // here, and not leaving it to the member destructors, ends it while results and frameIds,
    // whose addresses it was given, still exist.
    ~MapDataTest() override {
        if (record) bridge->freeMapPointDataMemory(record);
        bridge.reset();
    }

    // Every test calls this first, because the record is null until then. The assertion inside
    // ends only this helper: after a failure the calling test carries on with a null record.
    void start(const std::string& body = "<SFConfig/>",
               const VIO::FullStereoCameraCalibration& cameras = BridgeTest::rig(1)) {
        record = BridgeTest::startWithRecord(*bridge, body, cameras, tree);
        ASSERT_NE(nullptr, record);
    }
    // Asking for the condition is also what publishes a pending half: the offsets and sizes in the
    // record move during this call. Many tests call it for that effect alone and drop the answer.
    VIO::IVIOMapping::Attr_GetMapperCondition_Out condition(const SE3Pose& cameraToMap = SE3Pose(),
                                                            bool shouldResetMap = false) {
        return BridgeTest::queryCondition(*bridge, record, cameraToMap, shouldResetMap);
    }
    // Raises the revision before copying, so each call yields a copy that counts as new to the
    // next population even if nothing in the map was edited. The false leaves the loop closure
    // revision alone; passing true is what advances it.
    void copyMap() {
        map->incMapRev("test", false);
        ASSERT_TRUE(copier.copyAll(*map, copy, "test"));
    }
    // The input holds pointers to the fixture's own results and frameIds. A second call overwrites
    // the pose that an earlier input still points to, so use one input at a time.
    VIO::IVIOMapping::Attr_PostTrack_In postTrackInput(const SE3Pose& cameraPose) {
        results.cameraPose = cameraPose;
        VIO::IVIOMapping::Attr_PostTrack_In in;
        in.results = &results;
        in.frameIds = &frameIds;
        return in;
    }
    // Runs the population step directly on the calling thread with the fixture's copy, without
    // checking a copy out of the bridge. The results are therefore there as soon as it returns.
    void populate(const SE3Pose& cameraPose) { bridge->procPopulateMapperData(postTrackInput(cameraPose), copy); }
    // Indexes the whole array across both halves: 0 to 1999 is the first half and 2000 to 3999 the
    // second, whichever one the record's offset currently names.
    const VIO::SLAMMapPointData& slot(uint32_t i) const { return record->mapPointsData.begin()[i]; }
    // The same for anchors, with halves of 100: index 102 is the third anchor of the second half.
    const VIO::AnchorPoint& anchorSlot(uint32_t i) const { return record->anchorData.begin()[i]; }
    // A keyframe at the map's origin that sees n grid points. The uid has to differ if a test adds
    // further keyframes to the same map.
    SLAM::SourceKeyframe* keyframeWithPoints(uint32_t n, uint16_t uid = 1) {
        SLAM::SourceKeyframe* k = BridgeTest::addImageKeyframe(map, uid, SLAM::Pose());
        BridgeTest::addPointGrid(map, k, n);
        return k;
    }
    void addAnchor(const SLAM::Pose& anchorPose) {
        map->addAnchor(SLAM::SourceAnchor::create(anchorPose, SLAM::SourceAnchor::createUniqueId(), *map));
    }
    // Counts the populations since the test began by their log line. A skipped population writes a
    // different line, so it does not count here.
    int populations() const { return log.count("populateSliceFeatures - map revision"); }

    VkTest::LogCapture log;
    VkTest::TempDir temp;
    // Relative file names given in a configuration end up in the temporary directory, which is
    // where the JSON test looks for its log.
    VkTest::ScopedWorkingDir workingDir;
    std::unique_ptr<AR::Common::ConfigNode> tree;
    SLAM::MapCopier copier;
    // Target of copyMap() and source of populate(). It stays as it was while map is edited, until
    // the next copyMap().
    SLAM::Map copy;
    std::unique_ptr<OpenBridge> bridge;
    // Owned by the bridge's allocation, not by a smart pointer: the destructor hands it back with
    // freeMapPointDataMemory.
    VIO::SLAMMapperData* record = nullptr;
    VIO::Results results;
    VIO::FrameIdVector frameIds;
};

// Pins the two pose thresholds from both sides. A shift of 0.09 and a turn of 0.14 are skipped,
// while a turn of 0.151 and a shift of exactly 0.1 populate, so reaching the translation limit is
// enough.
TEST_F(MapDataTest, APopulationWaitsForTheMapOrThePoseToChange) {
    start();
    keyframeWithPoints(5);
    copyMap();
    populate(SE3Pose());
    EXPECT_EQ(1, populations());
    EXPECT_TRUE(bridge->isSlicePopulated());
    EXPECT_EQ(5u, bridge->getNumMapPointsPending());
    EXPECT_EQ(5u, condition().mapperData->mapPointsDataSize);

    struct Step {
        SE3Pose pose;
        bool populates;
    };
    // Each step is compared with the pose of the last population.
    const Step steps[] = {{moved(0.09f), false},
                          {pose(aboutY(0.14f), Vec3F(0, 0, 0)), false},
                          {pose(aboutY(0.151f), Vec3F(0, 0, 0)), true},
                          {pose(aboutY(0.151f), Vec3F(0.1f, 0, 0)), true},
                          {pose(aboutY(0.151f), Vec3F(0.1f, 0.05f, 0)), false}};
    // The reference pose moves only when a population happens. Step four turns by 0.151 like step
    // three, so its rotation no longer counts and the shift of 0.1 alone triggers it; step five is
    // then just 0.05 away from step four and is skipped.
    for (const Step& s : steps) {
        const int before = populations();
        const int skipped = log.countEnding("INFO: populateSliceFeatures skipped");
        populate(s.pose);
        EXPECT_EQ(before + (s.populates ? 1 : 0), populations());
        EXPECT_EQ(skipped + (s.populates ? 0 : 1), log.countEnding("INFO: populateSliceFeatures skipped"));
        // Collects the half that may just have been filled. Left pending, it would block the next
        // step whatever its pose.
        condition();
    }
    EXPECT_EQ(0.1f, bridge->getLastSlicePose().translation().getItem(0));
    // A new revision re-populates at the same pose.
    const int unchangedPose = log.countEnding("INFO: populateSliceFeatures - map revision, 1, pose change, 0");
    copyMap();
    // The pose of step four again, so the log reports no pose change and the new revision is the
    // sole reason to populate.
    populate(pose(aboutY(0.151f), Vec3F(0.1f, 0, 0)));
    EXPECT_EQ(unchangedPose + 1, log.countEnding("INFO: populateSliceFeatures - map revision, 1, pose change, 0"));
    EXPECT_EQ(copy.getMapRevision(), bridge->getLastMapRevision());
}

// A rotation threshold of 0 switches the rotation check off, where one might expect it to make
// every turn count: a full radian does not populate, and a shift of 0.1 along z does.
TEST_F(MapDataTest, WithoutARotationThresholdOnlyTheTranslationCounts) {
    start("<Vesko><SLAM><PopulateSliceFeaturesThresh rotation=\"0\"/></SLAM></Vesko>");
    keyframeWithPoints(3);
    copyMap();
    populate(SE3Pose());
    // Needed so that the missing population after the turn is down to the threshold and not to a
    // half still waiting to be collected.
    condition();
    populate(pose(aboutY(1.0f), Vec3F(0, 0, 0)));
    EXPECT_EQ(1, populations());
    populate(pose(aboutY(1.0f), Vec3F(0, 0, 0.1f)));
    EXPECT_EQ(2, populations());
}

// Follows points and anchors through both halves. The two alternate independently: points change
// halves with each population, anchors only when the map's revision changed, so their offsets need
// not name the same half.
TEST_F(MapDataTest, TheHalvesAlternateAndAPendingHalfIsLeftAlone) {
    start();
    keyframeWithPoints(5);
    addAnchor(SLAM::Pose());
    addAnchor(SLAM::Pose());
    copyMap();
    populate(SE3Pose());
    // An offset of -1 means that nothing has been published yet. The population has already filled
    // the slots at this moment, but a reader going by the offsets cannot see them until the query.
    EXPECT_EQ(-1, record->mapPointsDataOffset);
    EXPECT_EQ(-1, record->anchorDataOffset);
    // Two halves of 2000 points and two of 100 anchors. The limits checked by the overflow tests
    // below follow from these sizes.
    EXPECT_EQ(4000u, record->mapPointsData.size());
    EXPECT_EQ(200u, record->anchorData.size());
    std::vector<uint32_t> firstIds;
    for (uint32_t i = 0; i < 5; ++i) firstIds.push_back(slot(i).id);

    // Not collected yet: the second population writes nothing.
    populate(moved(1.0f));
    // The shift of 1 is far beyond the threshold, so it is the uncollected half that stops this
    // population. Writing anyway would change data that has not been handed over yet.
    EXPECT_EQ(1, populations());
    for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(kEmptyId, slot(2000 + i).id);

    condition();
    EXPECT_EQ(0, record->mapPointsDataOffset);
    EXPECT_EQ(5u, record->mapPointsDataSize);
    EXPECT_EQ(0, record->anchorDataOffset);
    EXPECT_EQ(2u, record->anchorDataSize);
    EXPECT_EQ(1, log.countEnding("INFO: ### mapPointsData offset 0, size 5 "));
    EXPECT_EQ(1, log.countEnding("INFO: ### anchorData offset 0, size 2 "));

    populate(moved(2.0f));
    // The slots are checked before the query: the population writes straight into the record's
    // other half, and the query merely moves the offset to it. The map is unchanged, so the same
    // ids appear in the same order.
    for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(firstIds[i], slot(2000 + i).id);
    condition();
    EXPECT_EQ(2000, record->mapPointsDataOffset);
    EXPECT_EQ(5u, record->mapPointsDataSize);
    // The anchors of an unchanged revision are not copied again.
    EXPECT_EQ(0, record->anchorDataOffset);
    EXPECT_EQ(2u, record->anchorDataSize);

    // A new revision with a third anchor: points to the first half, anchors
    // to the second.
    const SLAM::Pose third(aboutY(0.5f), Vec3F(1, 2, 3));
    addAnchor(third);
    copyMap();
    // The same pose as the last population. Only the revision raised by copyMap() makes this one
    // run.
    populate(moved(2.0f));
    condition();
    // Points went 0, 2000, 0 over three populations, anchors 0, 0, 100: the second population had
    // no new revision and left the anchors where they were.
    EXPECT_EQ(0, record->mapPointsDataOffset);
    EXPECT_EQ(100, record->anchorDataOffset);
    ASSERT_EQ(3u, record->anchorDataSize);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(copy.getAnchors()[i].uniqueId, anchorSlot(100 + i).id);
        EXPECT_EQ(copy.getAnchors()[i].mapRevision, anchorSlot(100 + i).revision);
    }
    // The third anchor sits at slot 100 + 2 and brings its pose along, here the z of 3.
    EXPECT_EQ(3.0f, anchorSlot(102).pose.translation().getItem(2));
    // Nothing pending: the next query changes nothing.
    condition();
    EXPECT_EQ(0, record->mapPointsDataOffset);
    EXPECT_EQ(100, record->anchorDataOffset);
}

// The loop closure revision travels with the half it belongs to, so the value published is that of
// the copy which filled the half, not that of the map at the time of the query.
TEST_F(MapDataTest, TheHalfCarriesTheLoopClosureRevisionOfItsCopy) {
    start();
    keyframeWithPoints(5);
    copyMap();
    populate(SE3Pose());
    condition();
    EXPECT_EQ(5u, record->mapPointsDataSize);
    EXPECT_EQ(0, record->loopClosureRevision);
    // Two closings later the next half says so; a query with nothing pending
    // leaves the record's revision as it was.
    map->incMapRev("LoopCloser", true);
    map->incMapRev("LoopCloser", true);
    copyMap();
    ASSERT_EQ(2u, copy.getLoopCloserRevision());
    populate(moved(1.0f));
    // A value the bridge would not write by itself. It has to be gone after a query that publishes
    // a half, and has to survive one that finds nothing pending.
    record->loopClosureRevision = -7;
    condition();
    EXPECT_EQ(2000, record->mapPointsDataOffset);
    EXPECT_EQ(2, record->loopClosureRevision);
    record->loopClosureRevision = -7;
    condition();
    EXPECT_EQ(-7, record->loopClosureRevision);
}

// With 130 anchors the first 100 are taken in the copy's order and the other 30 are dropped. Slot
// 100 onwards belongs to the second half and has to stay untouched, or an overflow would run into
// the data of the other half.
TEST_F(MapDataTest, AHalfTakesAtMostAHundredAnchors) {
    start();
    keyframeWithPoints(1);
    for (int i = 0; i < 130; ++i) addAnchor(SLAM::Pose());
    copyMap();
    ASSERT_EQ(130u, copy.getAnchors().size());
    populate(SE3Pose());
    condition();
    EXPECT_EQ(0, record->anchorDataOffset);
    EXPECT_EQ(100u, record->anchorDataSize);
    // The other half stayed empty.
    for (uint32_t i = 100; i < 200; ++i) EXPECT_EQ(0u, anchorSlot(i).id) << i;
    for (uint32_t i = 0; i < 100; ++i) EXPECT_EQ(copy.getAnchors()[i].uniqueId, anchorSlot(i).id) << i;
}

// The surplus of 500 points is left out without being listed as rejected: the rejection list names
// points that were turned down, not those that found no room.
TEST_F(MapDataTest, TwoThousandFiveHundredPointsHandOverTheFirstTwoThousand) {
    start();
    keyframeWithPoints(2500);
    copyMap();
    ASSERT_EQ(2500u, copy.getMapPoints().size());
    populate(SE3Pose());
    EXPECT_EQ(2000u, bridge->getNumMapPointsPending());
    EXPECT_EQ(0u, bridge->getRejectedMapPointIds().size());
    for (uint32_t i = 0; i < 2000; ++i) {
        ASSERT_EQ(copy.getMapPoints()[i].getUniqueId().get(), slot(i).id) << i;
    }
    // The first slot of the other half. A population that wrote one point too many would show
    // here.
    EXPECT_EQ(kEmptyId, slot(2000).id);
    EXPECT_EQ(1, log.count("#slicefeatures 2000"));
}

// The point at x = 8 is far enough inside for a patch, which needs just 4 pixels on the left, and
// is still rejected: the population keeps a wider margin of its own. A grid point at (20, 20)
// passes it in a later test.
TEST_F(MapDataTest, APointSeenNearTheBorderIsRejected) {
    start();
    SLAM::SourceKeyframe* k = BridgeTest::addImageKeyframe(map, 1, SLAM::Pose());
    BridgeTest::addPointAtPixel(map, k, Vec2F(100, 100), 2);
    const SLAM::SourceMapPoint* nearBorder = BridgeTest::addPointAtPixel(map, k, Vec2F(8, 240), 2);
    BridgeTest::addPointAtPixel(map, k, Vec2F(200, 100), 2);
    copyMap();
    populate(SE3Pose());
    ASSERT_EQ(1u, bridge->getRejectedMapPointIds().size());
    EXPECT_EQ(int(nearBorder->getId().uniqueId.get()), bridge->getRejectedMapPointIds()[0]);
    EXPECT_EQ(2u, bridge->getNumMapPointsPending());
    // The points that pass close up, so the rejected one in the middle leaves no gap between slots
    // 0 and 1.
    for (uint32_t i = 0; i < 2; ++i) EXPECT_NE(nearBorder->getId().uniqueId.get(), slot(i).id);
    EXPECT_EQ(1u, bridge->getSliceKfIds().size());
}

// Rejection goes by the creation source. DENSIFIED is turned down, while a point with the default
// source and one with source 2 are both handed over, in map order and without a gap.
TEST_F(MapDataTest, TheDensifiersPointsAreNotHandedOver) {
    start();
    SLAM::SourceKeyframe* k = BridgeTest::addImageKeyframe(map, 1, SLAM::Pose());
    const SLAM::SourceMapPoint* made = BridgeTest::addPointAtPixel(map, k, Vec2F(100, 100), 2);
    SLAM::SourceMapPoint* densified = BridgeTest::addPointAtPixel(map, k, Vec2F(150, 100), 2);
    densified->setCreationSource(SLAM::SourceMapPoint::DENSIFIED);
    SLAM::SourceMapPoint* inserted = BridgeTest::addPointAtPixel(map, k, Vec2F(200, 100), 2);
    inserted->setCreationSource(2);
    copyMap();
    populate(SE3Pose());
    ASSERT_EQ(1u, bridge->getRejectedMapPointIds().size());
    EXPECT_EQ(int(densified->getId().uniqueId.get()), bridge->getRejectedMapPointIds()[0]);
    ASSERT_EQ(2u, bridge->getNumMapPointsPending());
    EXPECT_EQ(made->getId().uniqueId.get(), slot(0).id);
    EXPECT_EQ(inserted->getId().uniqueId.get(), slot(1).id);
}

TEST_F(MapDataTest, AnEmptyPopulationIsLoggedAtDebug) {
    start();
    SLAM::SourceKeyframe* k = BridgeTest::addImageKeyframe(map, 1, SLAM::Pose());
    // The map's single point is too close to the corner and is rejected. The population still runs
    // and reports a set of 0 points, at debug level.
    BridgeTest::addPointAtPixel(map, k, Vec2F(5, 5), 2);
    copyMap();
    populate(SE3Pose());
    EXPECT_EQ(0u, bridge->getNumMapPointsPending());
    EXPECT_EQ(1, log.count("DEBUG: Populated new SliceFeature set from map: rev "));
    EXPECT_EQ(1, log.count("#slicefeatures 0"));
}

// Compares the bridge's numerical covariance with one worked out another way. The bridge
// differentiates the undistortion; the test differentiates the distortion, which needs no
// iteration, and inverts the result.
TEST_F(MapDataTest, ThePointRecordAndItsCovarianceAgainstAnIndependentPropagation) {
    // A camera with radial distortion: the covariance follows the undistortion.
    VIO::IntrinsicCamera distorted;
    distorted.set(VIO::IntrinsicCamera::Vec2(640, 480), VIO::IntrinsicCamera::Vec2(450, 460),
                  VIO::IntrinsicCamera::Vec2(330, 235), VIO::IntrinsicCamera::Vec8(-0.2f, 0.05f, 0, 0, 0, 0, 0, 0),
                  false);
    distorted.initialize();
    // Forward differences of 0.1 pixel need an undistortion that converges
    // well within that step.
    distorted.setUndistortionQuality(AR::CV::UNDISTORTION_QUALITY_HIGHEST);
    VIO::FullStereoCameraCalibration cameras;
    cameras.push_back(VIO::FullCamera(distorted, SE3Pose(), 0));
    start("<SFConfig/>", cameras);

    // The keyframe's centre is at (0.2, -0.1, -1). The pose's translation is something else, since
    // the pose takes map points into the camera; the view direction further down needs the centre.
    const SLAM::Pose keyframePose = SlamMapTest::poseOfCamera(Vec3F(0.2f, -0.1f, -1.0f), aboutY(0.05f));
    SLAM::SourceKeyframe* k = BridgeTest::addImageKeyframe(map, 1, keyframePose, 3, 0, 123456);
    const Vec2F pixel(520.0f, 410.0f);
    const float fx = 450.0f, fy = 460.0f;
    // The pixel in normalised coordinates, still distorted: (520 - 330) / 450 = 0.422 and (410 -
    // 235) / 460 = 0.380. It is well off both axes, where radial distortion couples x and y and
    // the covariance gets a cross term.
    const Vec2F xd((pixel.getItem(0) - 330.0f) / fx, (pixel.getItem(1) - 235.0f) / fy);
    const Vec2F ideal = distorted.undistort(xd);
    // The position does not project to the chosen pixel. The population does not check this: it
    // passes on the stored position and the stored observation as they are.
    SLAM::SourceMapPoint* p = BridgeTest::addPoint(map, Vec3F(0.5f, 0.4f, 3.0f));
    p->setNumBundleAdjustedObservations(3);
    const SLAM::ObservationId obs = p->addObservation(k, pixel, ideal, 0.3f);
    // An observation is entered on both sides, at the point and at the keyframe, tied together by
    // the same observation id.
    k->addObservation(SLAM::SourceKeyframe::Observation(p->getId(), obs, true));
    copyMap();
    populate(SE3Pose());
    ASSERT_EQ(1u, bridge->getNumMapPointsPending());
    const VIO::SLAMMapPointData& d = slot(0);
    EXPECT_EQ(p->getId().uniqueId.get(), d.id);
    EXPECT_EQ(pixel.getItem(0), d.measurement.pix.getItem(0));
    EXPECT_EQ(pixel.getItem(1), d.measurement.pix.getItem(1));
    EXPECT_EQ(ideal.getItem(0), d.measurement.cam.getItem(0));
    EXPECT_EQ(ideal.getItem(1), d.measurement.cam.getItem(1));
    // The measurement's own frame id stays at zero. The time of the keyframe is carried by
    // keyframeFrameId, which takes the 123456 given at its creation.
    EXPECT_EQ(0u, d.measurement.frameId.getTimestamp().getAsNanoSeconds());
    EXPECT_EQ(0, d.measurement.frameId.getCamIdx());
    EXPECT_EQ(0.5f, d.pos3D.getItem(0));
    EXPECT_EQ(3.0f, d.pos3D.getItem(2));
    EXPECT_EQ(123456u, d.keyframeFrameId.getTimestamp().getAsNanoSeconds());
    EXPECT_EQ(0, d.keyframeFrameId.getCamIdx());
    // The observation names its keyframe's camera, whose intrinsics warp its patches.
    EXPECT_TRUE(d.keyframeFrameId == d.observation.frameId);
    EXPECT_EQ(3u, d.numBundleAdjustedObservations);
    // The view direction points from the point to the keyframe's centre.
    const Vec3F toCentre = Vec3F(0.2f, -0.1f, -1.0f) - Vec3F(0.5f, 0.4f, 3.0f);
    const float length = std::sqrt(AR::Math::dot(toCentre, toCentre));
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(toCentre.getItem(i) / length, d.viewDirection.getItem(i), 1e-6f);
    EXPECT_EQ(3u, d.observation.patches.size());
    EXPECT_EQ(520.0f, d.observation.location.getItem(0));
    EXPECT_EQ(keyframePose.translation().getItem(2), d.observation.pose.translation().getItem(2));

    // Independently: the undistortion's Jacobian is the inverse of the
    // distortion's, here by central differences of the forward model at the
    // ideal point, in double.
    const double h = 1e-3;
    double Jd[2][2];
    for (int c = 0; c < 2; ++c) {
        Vec2F plus = ideal, minus = ideal;
        plus.getItem(c) += float(h);
        minus.getItem(c) -= float(h);
        const Vec2F a = distorted.distort(plus), b = distorted.distort(minus);
        // The step is taken from the two floats really used and not as 2h: adding 0.001 to a float
        // rounds, and the rounded distance is the one the difference belongs to.
        const double step = double(plus.getItem(c)) - double(minus.getItem(c));
        for (int r = 0; r < 2; ++r) Jd[r][c] = (double(a.getItem(r)) - double(b.getItem(r))) / step;
    }
    const double det = Jd[0][0] * Jd[1][1] - Jd[0][1] * Jd[1][0];
    // The inverse of a 2 by 2 matrix: diagonal swapped, off-diagonal negated, all divided by the
    // determinant.
    const double Ju[2][2] = {{Jd[1][1] / det, -Jd[0][1] / det}, {-Jd[1][0] / det, Jd[0][0] / det}};
    const double s = 2.0;  // the pixel-noise variance of the set-up
    // The pixel variance moved to the normalised plane by dividing by the squared focal length: 2
    // / 450² is about 9.9e-6 in x and 2 / 460² about 9.5e-6 in y.
    const double P[2] = {s / (double(fx) * fx), s / (double(fy) * fy)};
    for (int r = 0; r < 2; ++r) {
        for (int c = 0; c < 2; ++c) {
            // One element of J P Jᵀ with a diagonal P, written out as its two terms.
            const double expected = Ju[r][0] * P[0] * Ju[c][0] + Ju[r][1] * P[1] * Ju[c][1];
            // The allowance of 2 % of the x variance covers the one-sided differences in the
            // bridge, which are less exact than the central ones here.
            EXPECT_NEAR(expected, double(d.measurement.cov.getItem(r, c)), 0.02 * P[0]) << r << c;
        }
    }
    EXPECT_EQ(d.measurement.cov.getItem(0, 1), d.measurement.cov.getItem(1, 0));
    // The cross term has to exceed 5 % of the x variance, more than the tolerance above. A
    // propagation that scaled only the diagonal could not pass.
    EXPECT_GT(std::fabs(double(d.measurement.cov.getItem(0, 1))), 0.05 * P[0]);
}

// A level gives a patch if the pixel, halved once per level, keeps at least 4 pixels from the left
// and top and lies no further than size - 5 on the right and bottom. The first level that fails
// ends the list. For x = 20 level 2 has x = 5 and passes, giving 3 patches; in the 28 pixel image
// x = 20 passes level 0, but on level 1 it is 10 of 14 and fails, giving 1.
TEST_F(MapDataTest, PatchesStopAtTheBorders) {
    start();
    const SLAM::Keyframe large = BridgeTest::keyframeWithImage(640, 480, 3);
    const SLAM::Keyframe small = BridgeTest::keyframeWithImage(28, 28, 3);
    struct Case {
        const SLAM::Keyframe* keyframe;
        float x, y;
        uint32_t levels;
    };
    const Case cases[] = {{&large, 3, 240, 0},   {&large, 4, 240, 1},   {&large, 3.9f, 240, 0},
                          {&large, 636, 240, 0}, {&large, 650, 240, 0}, {&large, 635, 240, 1},
                          {&large, 300, 3, 0},   {&large, 300, 476, 0}, {&large, 300, 200, 3},
                          {&large, 20, 240, 3},  {&small, 20, 14, 1},   {&small, 24, 14, 0}};
    // All cases share observation id 7, so the point id has to change from one to the next. With
    // the same pair of ids the cache would answer with the patches of the previous case.
    uint32_t id = 100;
    for (const Case& c : cases) {
        SLAM::MapPoint::Observation o;
        o.posPix = Vec2F(c.x, c.y);
        o.observationId = SLAM::ObservationId::UniqueId(7);
        VIO::Observation observation;
        const bool extracted = bridge->extractObservation(observation, *c.keyframe, o, ++id);
        EXPECT_EQ(c.levels > 0, extracted) << c.x << "," << c.y;
        EXPECT_EQ(c.levels, observation.patches.size()) << c.x << "," << c.y;
        // The location is filled in even when no patch could be cut and the call returns false.
        EXPECT_EQ(c.x, observation.location.getItem(0));
    }
}

TEST_F(MapDataTest, PatchPixelsComeFromTheLevelsAndOutsideAre128) {
    start();
    const SLAM::Keyframe k = BridgeTest::keyframeWithImage(640, 480, 3, moved(1, 2, 3));
    SLAM::MapPoint::Observation o;
    o.posPix = Vec2F(300.7f, 200.2f);
    o.observationId = SLAM::ObservationId::UniqueId(1);
    VIO::Observation observation;
    ASSERT_TRUE(bridge->extractObservation(observation, k, o, 1));
    ASSERT_EQ(3u, observation.patches.size());
    for (uint32_t level = 0; level < 3; ++level) {
        // Coordinates are scaled down per level and then cut to whole pixels, without
        // interpolation: x = 300.7 gives 300, 150 and 75, and y = 200.2 gives 200, 100 and 50. An
        // 18 by 18 patch starts 9 pixels before that, so it reaches from -9 to +8.
        const int ix = int(300.7f / float(1 << level)), iy = int(200.2f / float(1 << level));
        const AR::CV::ImageStack::Level& image = (*k.cameraImage)[level];
        for (int r = 0; r < 18; ++r) {
            for (int c = 0; c < 18; ++c) {
                // Level 0 is checked against the formula of the test texture. The smaller levels
                // are made from it by downscaling, so they are compared with the stack's own
                // pixels.
                const int expected =
                    level == 0 ? (7 * (ix - 9 + c) + 13 * (iy - 9 + r)) & 255 : image.at(ix - 9 + c, iy - 9 + r);
                ASSERT_EQ(expected, observation.patches[level].pixels()[r * 18 + c]) << level << " " << r << "," << c;
            }
        }
    }
    EXPECT_EQ(3.0f, observation.pose.translation().getItem(2));
    // The keyframe is not rotated, so its inverse pose is simply the negated translation.
    EXPECT_EQ(-3.0f, observation.inversePose.translation().getItem(2));

    o.posPix = Vec2F(5.0f, 240.0f);
    // New ids for both the point and the observation, or the cache would return the three patches
    // from above.
    o.observationId = SLAM::ObservationId::UniqueId(2);
    ASSERT_TRUE(bridge->extractObservation(observation, k, o, 2));
    ASSERT_EQ(1u, observation.patches.size());
    for (int r = 0; r < 18; ++r) {
        for (int c = 0; c < 18; ++c) {
            // With x = 5 the patch begins at x = -4: columns 0 to 3 lie outside the image and are
            // filled with 128, and column 4 is image column 0. Rows start at 240 - 9 = 231 and are
            // all inside. On level 1 the x is 2, too close to the border, hence the single patch.
            const int expected = c < 4 ? 128 : (7 * (c - 4) + 13 * (231 + r)) & 255;
            ASSERT_EQ(expected, observation.patches[0].pixels()[r * 18 + c]) << r << "," << c;
        }
    }
}

// The cache is keyed by point id and observation id and does not look at the keyframe or the
// pixel. Whoever changes what an observation refers to has to give it a new id.
TEST_F(MapDataTest, TheCacheAnswersForTheSameObservation) {
    start();
    const SLAM::Keyframe k = BridgeTest::keyframeWithImage(640, 480, 3);
    const SLAM::Keyframe other = BridgeTest::keyframeWithImage(640, 480, 1);
    SLAM::MapPoint::Observation o;
    o.posPix = Vec2F(300, 200);
    o.observationId = SLAM::ObservationId::UniqueId(4);
    VIO::Observation first, again;
    ASSERT_TRUE(bridge->extractObservation(first, k, o, 9));
    // The cached patches answer, whatever the keyframe's image now holds.
    ASSERT_TRUE(bridge->extractObservation(again, other, o, 9));
    EXPECT_EQ(3u, again.patches.size());
    EXPECT_EQ(1u, bridge->getObservationCache().getHits());
    EXPECT_EQ(1u, bridge->getObservationCache().getMisses());
    // An observation with no patch is cached with 0 levels.
    o.posPix = Vec2F(2, 200);
    // Point id 10 is new, so the first call misses and finds no patch; the second is a hit that
    // returns the stored failure. That brings the hits to 2.
    EXPECT_FALSE(bridge->extractObservation(first, k, o, 10));
    EXPECT_FALSE(bridge->extractObservation(first, k, o, 10));
    EXPECT_EQ(2u, bridge->getObservationCache().getHits());
}

TEST_F(MapDataTest, WithoutTheCacheEveryObservationIsCutOut) {
    // Zero blocks disable the cache. Calls that go past it count neither as hits nor as misses.
    start("<Vesko><SLAM><ObservationCacheCfg numObsCacheBlocks=\"0\"/></SLAM></Vesko>");
    EXPECT_FALSE(bridge->getObservationCache().isEnabled());
    const SLAM::Keyframe k = BridgeTest::keyframeWithImage(640, 480, 3);
    const SLAM::Keyframe other = BridgeTest::keyframeWithImage(640, 480, 1);
    SLAM::MapPoint::Observation o;
    o.posPix = Vec2F(300, 200);
    VIO::Observation observation;
    ASSERT_TRUE(bridge->extractObservation(observation, k, o, 9));
    ASSERT_TRUE(bridge->extractObservation(observation, other, o, 9));
    // The same two calls as in the cache test, but the second now cuts from the keyframe with one
    // level and gets one patch.
    EXPECT_EQ(1u, observation.patches.size());
    EXPECT_EQ(0u, bridge->getObservationCache().getHits() + bridge->getObservationCache().getMisses());
}

// Level 0 of a patch against the texture of the image it was cut from.
bool patchShowsTexture(const VIO::Observation& observation, int seed) {
    // No patches counts as a mismatch, which also keeps the comparison below from reading a patch
    // that is not there.
    if (observation.patches.size() == 0) return false;
    const int ix = int(observation.location.getItem(0)), iy = int(observation.location.getItem(1));
    for (int r = 0; r < 18; ++r) {
        for (int c = 0; c < 18; ++c) {
            // The seed shifts the grey values, which tells apart the images of two keyframes. The
            // pixel has to be at least 9 away from the left and top borders, since the fill value
            // of 128 is not considered.
            const int expected = (7 * (ix - 9 + c) + 13 * (iy - 9 + r) + seed) & 255;
            if (observation.patches[0].pixels()[r * 18 + c] != expected) return false;
        }
    }
    return true;
}

TEST_F(MapDataTest, ASlotKeepsItsPatchesOnlyForTheSameObservation) {
    start();
    // The point is seen from the origin (keyframe a) and from (1.5, 0, 1)
    // (keyframe b, another texture); each camera pose picks the keyframe at
    // its own depth.
    SLAM::SourceKeyframe* a = BridgeTest::addImageKeyframe(map, 1, SLAM::Pose(), 3, 0);
    SLAM::SourceKeyframe* b = BridgeTest::addImageKeyframe(
        map, 2, SlamMapTest::poseOfCamera(Vec3F(1.5f, 0, 1), AR::Math::IdentityMatrix(3)), 3, 50);
    // Seen from b the point is at (-1.5, 0, 3), which with a focal length of 500 lands at 320 -
    // 250 = 70, the pixel given below.
    SLAM::SourceMapPoint* p = BridgeTest::addPoint(map, Vec3F(0, 0, 4));
    BridgeTest::observeAt(p, a, Vec2F(320, 240));
    BridgeTest::observeAt(p, b, Vec2F(70, 240));
    copyMap();
    // nearA is shifted by 0.2, enough to trigger a population after atA while still choosing
    // keyframe a.
    const SE3Pose atA = moved(0, 0, 0), nearA = moved(0.2f, 0, 0), atB = moved(-1.5f, 0, -1);
    struct Step {
        SE3Pose pose;
        uint32_t slot;
        int seed;
    };
    // Both observations are cached after the second step; from then on each
    // slot alternates between them.
    const Step steps[] = {{atA, 0, 0}, {atB, 2000, 50}, {atA, 0, 0}, {nearA, 2000, 0}, {atB, 0, 50}, {atA, 2000, 0},
                          {nearA, 0, 0}};
    for (const Step& step : steps) {
        // Step three finds slot 0 already holding a's observation, so its patches may stay. Step
        // four finds b's patches in slot 2000 and has to replace them with a's, and step five does
        // the reverse in slot 0. Keeping patches because the point id matches would fail from step
        // four on.
        populate(step.pose);
        ASSERT_EQ(1u, bridge->getNumMapPointsPending());
        EXPECT_EQ(p->getId().uniqueId.get(), slot(step.slot).id);
        EXPECT_TRUE(patchShowsTexture(slot(step.slot).observation, step.seed)) << step.slot << " " << step.seed;
        // Publishes the half, so that the next step may populate and goes to the other one.
        condition();
    }
    // A new map: nothing is taken for granted.
    EXPECT_TRUE(bridge->startNewMap());
    populate(atA);
    EXPECT_TRUE(patchShowsTexture(slot(0).observation, 0));
}

// The counters are those of the last population and do not add up: after 6 misses and then 6 hits
// the misses read 0 again.
TEST_F(MapDataTest, CacheCountersReachTheKpi) {
    start();
    keyframeWithPoints(6);
    copyMap();
    populate(SE3Pose());
    EXPECT_EQ(0, bridge->getKPI().numObsCacheHits);
    EXPECT_EQ(6, bridge->getKPI().numObsCacheMisses);
    EXPECT_EQ(10240, bridge->getKPI().obsCacheSize);
    condition();
    populate(moved(0.5f));
    EXPECT_EQ(6, bridge->getKPI().numObsCacheHits);
    EXPECT_EQ(0, bridge->getKPI().numObsCacheMisses);
    EXPECT_EQ(1, log.countEnding("INFO: VIOMap::obsCache:dumpCacheStats(): Number of observation cache hits in this "
                                 "frame is 6 and misses 0"));
}

// Before mapping has started the statistics call leaves both the log and the counters untouched.
// The second keyframe has no points and is still counted in the slice.
TEST_F(MapDataTest, TheMapStatisticsOnceMappingStarted) {
    start();
    keyframeWithPoints(4);
    BridgeTest::addImageKeyframe(map, 2, SlamMapTest::poseOfCamera(Vec3F(0.1f, 0, 0), AR::Math::IdentityMatrix(3)));
    copyMap();
    bridge->logMapperStats(postTrackInput(SE3Pose()), copy);
    EXPECT_EQ(0, log.count("MAPPER_KPI"));
    EXPECT_EQ(0, bridge->getKPI().numKeyframesInMapSlice);
    bridge->setMappingStarted(true);
    bridge->logMapperStats(postTrackInput(SE3Pose()), copy);
    EXPECT_EQ(1, log.count("INFO: MAPPER_KPI: "));
    const SLAM::KPI& kpi = bridge->getKPI();
    EXPECT_EQ(2, kpi.numKeyframesInMapSlice);
    EXPECT_EQ(4, kpi.numMapPointsInMapSlice);
    EXPECT_EQ(int(copy.getNumSourceKeyframes()), kpi.numKeyframesInSourceMap);
    EXPECT_EQ(4, kpi.numMapPointsInSourceMap);
    EXPECT_EQ(4, kpi.numMapPointsAddedToMap);
}

TEST_F(MapDataTest, TheJsonResultLog) {
    start("<SFConfig><Logging logToJSON=\"true\" JSONfilename=\"run.json\"/></SFConfig>");
    // The configured name run.json becomes runMapper.json, in the working directory set by the
    // fixture.
    const std::string file = temp.path("runMapper.json");
    ASSERT_TRUE(bridge->isJsonLogOpen());
    const SLAM::Pose anchorPose(aboutY(0.3f), Vec3F(1, 2, 3));
    // The anchor goes into the bridge's own map through the mapper, not into the fixture's map, as
    // this is the one whose anchors the log writes.
    ASSERT_TRUE(BridgeTest::editSourceMap(*bridge->getMapper(), bridge->getCurrentSourceMap()->getMapId(),
                                          [&](SLAM::SourceMap* m) {
                                              m->addAnchor(SLAM::SourceAnchor::create(
                                                  anchorPose, SLAM::SourceAnchor::createUniqueId(), *m));
                                          }));
    // The events so far go: nothing is logged while mapping has not started.
    bridge->logMapperStats(postTrackInput(SE3Pose()), copy);
    bridge->logResultsToJSON(-1);
    // Not even the header is written yet. It comes with the first call that has something to
    // write.
    EXPECT_EQ(0u, VkTest::linesOf(file).size());

    SLAM::KPI* kpi = bridge->getMapper()->getKPI();
    SLAM::SyncEvent local;
    local.taskName = "BundleAdjusterSyncTask_Local";
    local.tOverall = 4.5f;
    SLAM::SyncEvent remover;
    remover.taskName = "KeyframeRemoverSyncTask";
    kpi->addSyncEvent(local);
    kpi->addSyncEvent(remover);
    kpi->addSyncEvent(remover);
    // One map copy event against three sync events. The lists are written side by side, one entry
    // of each per data line, so the longest decides the number of lines: three here, with the map
    // copy on the first alone.
    kpi->addMapCopyEvent(SLAM::MapCopyEvent("MapCopy", 1.0f, 2.0f));
    bridge->logResultsToJSON(123456789);

    const std::vector<std::string> lines = VkTest::linesOf(file);
    // The header, the first data line, the anchors line that follows the local bundle adjustment,
    // and the two lines of the keyframe remover.
    ASSERT_EQ(5u, lines.size());
    std::vector<nlohmann::json> parsed;
    for (const std::string& line : lines) {
        parsed.push_back(VkTest::parseJson(line));
        ASSERT_TRUE(parsed.back().is_object()) << line;
    }
    const nlohmann::json& header = parsed[0];
    EXPECT_EQ(123456789, header["t"]);
    for (const char* names : {"TimingKPIsVIOMappingnames", "CountingKPIsVIOMappingnames", "TimingKPIMapCopyEventsnames",
                              "TimingKPISyncEventsnames", "CountingKPISyncEventsnames", "TimingKPIAsyncEventsnames",
                              "CountingKPIAsyncEventsnames"}) {
        EXPECT_TRUE(header.contains(names)) << names;
    }
    // The number of names has to match the number of values in each data line, checked below as 3
    // and 15, because a reader pairs them by position.
    EXPECT_EQ(3u, header["TimingKPIsVIOMappingnames"].size());
    EXPECT_EQ(15u, header["CountingKPIsVIOMappingnames"].size());
    // Data lines 0, 1, 2 with the anchors line after the local bundle adjustment.
    const nlohmann::json& first = parsed[1];
    EXPECT_EQ("MapCopy", first["TimingKPIMapCopyEvents"][0]);
    EXPECT_EQ("BundleAdjusterSyncTask_Local", first["TimingKPISyncEvents"][0]);
    EXPECT_EQ(23u, first["CountingKPISyncEvents"].size());
    EXPECT_FALSE(first.contains("TimingKPIAsyncEvents"));
    EXPECT_TRUE(first.contains("SliceKfIds"));
    EXPECT_EQ(3u, first["TimingKPIsVIOMapping"].size());
    EXPECT_EQ(15u, first["CountingKPIsVIOMapping"].size());
    const nlohmann::json& anchors = parsed[2];
    ASSERT_TRUE(anchors.contains("Anchors")) << lines[2];
    ASSERT_EQ(1u, anchors["Anchors"].size());
    const nlohmann::json& a = anchors["Anchors"][0];
    // Tsa = -R^T t and Rsa = R^T of the anchor's pose.
    const AR::Math::Matrix33F Rt = anchorPose.rotation().T();
    // The anchor's place in the map: the pose is turned round, so a reader gets the position and
    // axes of the anchor instead of the transform into it.
    const Vec3F Tsa = -(Rt * anchorPose.translation());
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(Tsa.getItem(i), a["Tsa"][i].get<double>(), 1e-6);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(Rt.getItem(i / 3, i % 3), a["Rsa"][i].get<double>(), 1e-6);
    EXPECT_TRUE(a.contains("id"));
    for (int i = 3; i < 5; ++i) {
        EXPECT_FALSE(parsed[i].contains("TimingKPIMapCopyEvents")) << lines[i];
        EXPECT_EQ("KeyframeRemoverSyncTask", parsed[i]["TimingKPISyncEvents"][0]) << lines[i];
        EXPECT_FALSE(parsed[i].contains("Anchors"));
    }
    // The raw text, spacing included. The parser used above accepts other spacing and so would not
    // notice a change of format.
    EXPECT_EQ(0, lines[1].find("{ \"t\" : 123456789, \"TimingKPIsVIOMapping\" : [ "));

    // The header is written once; without events one data line.
    bridge->logResultsToJSON(77);
    const std::vector<std::string> more = VkTest::linesOf(file);
    // The five earlier lines plus one: the events were used up by the previous call and the header
    // is not repeated.
    ASSERT_EQ(6u, more.size());
    EXPECT_EQ(77, VkTest::parseJson(more[5])["t"]);
    EXPECT_FALSE(VkTest::parseJson(more[5]).contains("TimingKPISyncEvents"));
}

// The bridge's own map on the running mapper: a keyframe at the origin with
// points in front of it.
class BridgeMapTest : public MapDataTest {
protected:
    // Edits the map through the mapper, since other threads work on it. As in start(), a failed
    // assertion leaves just this helper.
    void fillBridgeMap(uint32_t points) {
        ASSERT_TRUE(BridgeTest::editSourceMap(*bridge->getMapper(), bridge->getCurrentSourceMap()->getMapId(),
                                              [points](SLAM::SourceMap* m) {
                                                  SLAM::SourceKeyframe* k =
                                                      BridgeTest::addImageKeyframe(m, 1, SLAM::Pose());
                                                  BridgeTest::addPointGrid(m, k, points);
                                              }));
    }
    // The condition, into out, once it finds the map initialised: it asks the
    // map only while the map's lock is free, and the mapper's other threads may
    // still hold it after an edit, with the command queue already idle.
    bool conditionOnceInitialised(VIO::IVIOMapping::Attr_GetMapperCondition_Out& out,
                                  const SE3Pose& cameraToMap = SE3Pose()) {
        // Each attempt is a complete query, so it publishes a pending half and writes its log
        // lines again. If the time runs out, out keeps the last answer.
        return VkTest::becomesTrueWithin(VkTest::kReturnLimit, [&] {
            out = condition(cameraToMap);
            return out.sourceMapInitialized;
        });
    }
};

TEST_F(BridgeMapTest, TheConditionOfARunningMap) {
    start();
    // The map's first copy holds no keyframe yet.
    VIO::IVIOMapping::Attr_GetMapperCondition_Out out = condition();
    EXPECT_EQ(0.0f, out.keyframeDistance);
    EXPECT_FALSE(out.sourceMapInitialized);
    fillBridgeMap(4);
    ASSERT_TRUE(VkTest::becomesTrueWithin(VkTest::kReturnLimit, [&] { return bridge->isMapperIdle(); }));
    // Against a keyframe at the origin with no rotation, (3, 4, 0) is a distance of 5 and
    // aboutY(0.4f) an angle of 0.4.
    const SE3Pose cameraToMap(aboutY(0.4f), Vec3F(3, 4, 0));
    EXPECT_TRUE(conditionOnceInitialised(out, cameraToMap));
    EXPECT_NEAR(5.0f, out.keyframeDistance, 1e-5f);
    EXPECT_NEAR(0.4f, out.keyframeAngle, 1e-4f);
    EXPECT_FALSE(out.mappingStarted);
    EXPECT_TRUE(out.processFrame);
    // At least one line and not exactly one, because the repeated queries each may add another.
    EXPECT_LE(1, log.count("INFO: ###debug_slice_feature1 (1-SLAM) mapPointsData 0"));
    bridge->setMappingStarted(true);
    // Asking for a reset makes the map count as uninitialised in this very answer, while the
    // started flag is kept.
    out = condition(cameraToMap, true);
    EXPECT_FALSE(out.sourceMapInitialized);
    EXPECT_TRUE(out.mappingStarted);
}

// The mapper's threads change the source map under the mapper's lock, which a
// synchronous pass holds through its bundle adjustment: the condition does not
// wait for it, and meanwhile answers with what it last found for this map (not
// initialised once a reset was asked for).
TEST_F(BridgeMapTest, TheConditionDoesNotWaitForTheMappersSourceMapLock) {
    start();
    fillBridgeMap(4);
    ASSERT_TRUE(VkTest::becomesTrueWithin(VkTest::kReturnLimit, [&] { return bridge->isMapperIdle(); }));
    VIO::IVIOMapping::Attr_GetMapperCondition_Out initialised;
    // The bridge has to have found the map initialised before the lock is taken, as this is the
    // answer it will repeat while it cannot look.
    ASSERT_TRUE(conditionOnceInitialised(initialised));
    AR::Common::Mutex& sourceMapLock = bridge->getMapper()->getSourceMapMutex();
    sourceMapLock.lock();
    // Each flag starts with the opposite of what is expected, so a thread that never gets to its
    // queries fails the test.
    std::atomic<bool> answered(false), held(false), afterReset(true), then(true);
    // The queries run on a thread of their own. If one did wait for the lock, this thread would
    // still reach the time limit and release it, and the test would fail instead of hanging.
    std::thread camera([&] {
        held = condition().sourceMapInitialized;
        afterReset = condition(SE3Pose(), true).sourceMapInitialized;
        then = condition().sourceMapInitialized;
        answered = true;
    });
    const bool inTime = VkTest::becomesTrueWithin(VkTest::kReturnLimit, [&] { return answered.load(); });
    // Has to come before the join: a query blocked on the lock could otherwise never finish.
    sourceMapLock.unlock();
    camera.join();
    EXPECT_TRUE(inTime);
    EXPECT_TRUE(held);
    EXPECT_FALSE(afterReset);
    EXPECT_FALSE(then);
    // With the lock free the query can look at the map again and reports it as initialised, so the
    // answer after the reset request was not final.
    EXPECT_TRUE(VkTest::becomesTrueWithin(VkTest::kReturnLimit, [&] { return condition().sourceMapInitialized; }));
}

// Two copies are out at once here, one with the post-track and one taken by the query. The query
// has to return its own without touching the post-track's sightings, removals or return time.
TEST_F(BridgeMapTest, TheConditionGetsACopyWhileThePostTrackHoldsOneAndLeavesItsLists) {
    start();
    fillBridgeMap(4);
    const SLAM::Map* held = bridge->getSLAMMap();
    ASSERT_NE(nullptr, held);
    bridge->mapPointSightings().push_back(SLAM::MapPoint::Sighting{7, Vec3F(0, 0, 1)});
    bridge->mapPointRemovals().push_back(9);
    const SLAM::Pose cameraPose = moved(0.5f);
    bridge->returnMap(held, &cameraPose, true);
    const float returnTime = bridge->getKPI().postTrackReturnMapTime;

    held = bridge->getSLAMMap();
    ASSERT_NE(nullptr, held);
    bridge->mapPointSightings().push_back(SLAM::MapPoint::Sighting{8, Vec3F(0, 1, 0)});
    bridge->mapPointRemovals().push_back(10);
    VIO::IVIOMapping::Attr_GetMapperCondition_Out out;
    EXPECT_TRUE(conditionOnceInitialised(out, moved(0, 0, 2)));
    EXPECT_NEAR(2.0f, out.keyframeDistance, 1e-6f);
    // One entry each, not two: returning the first copy emptied the lists, and the query in
    // between did not.
    EXPECT_EQ(1u, bridge->getSightings().size());
    EXPECT_EQ(1u, bridge->getMapPointRemovalList().size());
    EXPECT_EQ(returnTime, bridge->getKPI().postTrackReturnMapTime);
    // The query keeps the time of its own return separately, which is why the post-track's figure
    // above stays as it was.
    EXPECT_LE(0.0f, bridge->getConditionReturnMapTime());
    bridge->returnMap(held, &cameraPose, true);
    EXPECT_EQ(0u, bridge->getSightings().size());
    EXPECT_EQ(0u, bridge->getMapPointRemovalList().size());
    // Both copies went back: the next checkouts succeed.
    held = bridge->getSLAMMap();
    EXPECT_NE(nullptr, held);
    bridge->returnMap(held, nullptr, false);
}

TEST_F(BridgeMapTest, APostTrackHandsTheMapPointsOver) {
    start();
    fillBridgeMap(6);
    VIO::IVIOMapping::Attr_PostTrack_In in = postTrackInput(SE3Pose());
    // The full path in one call: a copy is taken from the bridge's map, populated from and given
    // back. Nothing reaches the record's offsets until the query that follows.
    bridge->postTrack(in);
    EXPECT_EQ(6u, bridge->getNumMapPointsPending());
    condition();
    EXPECT_EQ(0, record->mapPointsDataOffset);
    ASSERT_EQ(6u, record->mapPointsDataSize);
    // The grid's first point: pixel (20, 20) at depth 2.
    const VIO::SLAMMapPointData& d = slot(0);
    EXPECT_NE(kEmptyId, d.id);
    // Traced for the first point: 2 * (20 - 320) / 500 = -1.2.
    EXPECT_NEAR(2.0f * (20.0f - 320.0f) / 500.0f, d.pos3D.getItem(0), 1e-6f);
    EXPECT_NEAR(2.0f, d.pos3D.getItem(2), 1e-6f);
    EXPECT_EQ(20.0f, d.measurement.pix.getItem(0));
    EXPECT_EQ(1000u, d.keyframeFrameId.getTimestamp().getAsNanoSeconds());
    // A pinhole camera leaves the pixel variance scaled by the focal length.
    const float variance = 2.0f / (500.0f * 500.0f);
    EXPECT_NEAR(variance, d.measurement.cov.getItem(0, 0), 1e-3f * variance);
    EXPECT_NEAR(variance, d.measurement.cov.getItem(1, 1), 1e-3f * variance);
    EXPECT_NEAR(0.0f, d.measurement.cov.getItem(0, 1), 1e-3f * variance);
    // The copy went back: the post-track's client can check out again.
    const SLAM::Map* again = bridge->getSLAMMap();
    ASSERT_NE(nullptr, again);
    bridge->returnMap(again, nullptr, false);
}

TEST_F(BridgeMapTest, ThePointCloudOfTheMapRotated) {
    start();
    VIO::MapPoint storage[10];
    VIO::PointCloud cloud;
    cloud.points = storage;
    cloud.capacity = 10;
    // A map without points is not a failure: the call returns true with a count of 0.
    EXPECT_TRUE(bridge->updatePointCloud(cloud, AR::Math::IdentityMatrix(3)));
    EXPECT_EQ(0, cloud.count);
    fillBridgeMap(4);
    SLAM::Mapper::Mapper* mapper = bridge->getMapper();
    const SLAM::SourceMap* m = bridge->getCurrentSourceMap();
    // The mapper's threads may change the map, so its lock is held while the revision is read, and
    // again below while the points are walked through.
    mapper->getSourceMapMutex().lock();
    // The revision the command ran at.
    const uint32_t revision = m->getMapRevision();
    mapper->getSourceMapMutex().unlock();
    const AR::Math::Matrix33F R = aboutY(0.7f);
    ASSERT_TRUE(bridge->updatePointCloud(cloud, R));
    ASSERT_EQ(4, cloud.count);
    mapper->getSourceMapMutex().lock();
    EXPECT_EQ(int32_t(revision), cloud.revision);
    for (int i = 0; i < cloud.count; ++i) {
        const SLAM::SourceMapPoint* p = nullptr;
        const SLAM::SourceMapPointVectorWithUniqueId& all = m->getMapPointSet().getMapPoints();
        for (SLAM::SourceMapPointVectorWithUniqueId::const_iterator it = all.begin(); it != all.end(); ++it) {
            // Matched by id, so the test does not depend on the order in which the cloud lists the
            // points.
            if (*it && (*it)->getId().uniqueId.get() == storage[i].id) p = it->get();
        }
        ASSERT_TRUE(p != nullptr) << storage[i].id;
        // The cloud holds positions turned by R, with no shift. The angle of 0.7 makes a missing
        // or transposed rotation show.
        const Vec3F expected = R * p->getPosition();
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(expected.getItem(k), storage[i].translation[k], 1e-6f);
    }
    mapper->getSourceMapMutex().unlock();
    // Too little room is no error either: the call succeeds and stops at the capacity, here 2 of 4
    // points.
    cloud.capacity = 2;
    ASSERT_TRUE(bridge->updatePointCloud(cloud, R));
    EXPECT_EQ(2, cloud.count);
}

}  // namespace
