// The map feature manager: score bookkeeping, the removals (bad, far,
// back-facing), the prediction into a camera and the spread selection.
#include "VIO/featuremanagers/MapFeatureManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "StereoTestSupport.h"
#include "VIO/common/ImgPyramids.h"
#include "VIO/common/SensorFusionMath.h"
#include "VIO/common/SensorFusionParameters.h"
#include "VIO/filter/StateManager.h"
#include "VkTest/LogCapture.h"

namespace {

using VIO::MapFeature;
using VIO::MapFeatureManager;
using VIO::SE3Pose;
using VIO::V2;
using VIO::V3;

// An in-state feature at world point p, first seen from a camera at centre.
VIO::InStateFeature inState(const V3& p, const V3& centre, int id) {
    VIO::InStateFeature f;
    VIO::Observation o;
    // The inverse pose maps camera to world, so with no rotation its translation is the camera
    // centre. The forward pose is derived from it to keep the two consistent.
    o.inversePose = SE3Pose(AR::Math::SO3<float>(), centre);
    o.pose = o.inversePose.inverse();
    VIO::PointWithCov first(StereoTest::frameOf(0, 10));
    first.pix = V2(10.0f, 10.0f);
    f.init(first, p, id, 0, 2, o, o.pose, o.inversePose);
    return f;
}

// Wires a manager to its own parameters, cameras and state manager. init() gets their addresses,
// so a test can still change params afterwards and the manager sees the change.
struct Fixture {
    explicit Fixture(int capacity = 1000) {
        params.MappingCfg.maxMapFeatures = capacity;
        cameras = StereoTest::pinholeRig(0.1f);
        manager.init(&params, &cameras, &stateManager);
    }
    // Adds one feature per point, each first seen from the origin.
    void add(const std::vector<V3>& points) {
        VIO::InStateFeatureVector v;
        // Ids are the indices into points and start at 0 again on each call, so a second add()
        // repeats ids already in the map.
        for (size_t i = 0; i < points.size(); ++i) v.push_back(inState(points[i], V3(0.0f, 0.0f, 0.0f), int(i)));
        manager.addFeatures(v, stats);
    }
    // Ids in map order, so a comparison checks both which features survived and that their order
    // was kept.
    std::vector<int> ids() const {
        std::vector<int> out;
        for (uint32_t i = 0; i < manager.getMapFeatures().size(); ++i) out.push_back(manager.getMapFeatures()[i].getId());
        return out;
    }
    VIO::SensorFusionParameters params;
    VIO::FullStereoCameraCalibration cameras;
    VIO::StateManager stateManager;
    // Declared after the members whose addresses it receives, so it is destroyed before them.
    MapFeatureManager manager;
    VIO::KPI::Stats stats;
};

TEST(MapFeatureTest, ConstructionCopiesTheRecordAndPointsTowardsTheFirstCamera) {
    const VIO::InStateFeature f = inState(V3(1.0f, 2.0f, 2.0f), V3(1.0f, 2.0f, -1.0f), 42);
    const MapFeature m(&f);
    EXPECT_EQ(m.getId(), 42);
    EXPECT_EQ(m.get3Dlocation(), V3(1.0f, 2.0f, 2.0f));
    EXPECT_EQ(m.trackScore, 1.0f);
    EXPECT_EQ(m.numTries, 0u);
    EXPECT_EQ(m.numTracked, 0u);
    EXPECT_EQ(m.ids[0], -1);
    EXPECT_EQ(m.ids[2], -1);
    // The direction runs from the point to the first camera at unit length: (1, 2, -1) minus (1,
    // 2, 2) is (0, 0, -3), which becomes (0, 0, -1).
    EXPECT_FLOAT_EQ(m.viewingDirection.getItem(2), -1.0f);
    EXPECT_FLOAT_EQ(m.viewingDirection.getItem(0), 0.0f);
}

TEST(MapFeatureTest, OnlySuccessfulMeasurementsCount) {
    const VIO::InStateFeature source = inState(V3(0.0f, 0.0f, 2.0f), V3(0.0f, 0.0f, 0.0f), 1);
    MapFeature m(&source);
    VIO::PointWithCov meas(StereoTest::frameOf(0, 2000));
    // The track needs a prediction for the same frame as the measurement before one is applied;
    // the measured pixel then lies half a pixel from it.
    m.getTracks()[0].prepareForNewFrame(StereoTest::frameOf(0, 2000), V2(5.0f, 5.0f), true);
    VkTest::LogCapture log;
    const VIO::PointWithCov lost(StereoTest::frameOf(0, 2000));
    meas.pix = V2(5.5f, 5.0f);
    m.applyNewMeasurement(meas, true, false, 1.0f, SE3Pose());
    m.applyNewMeasurement(lost, false, false, 1.0f, SE3Pose());
    EXPECT_EQ(m.numTracked, 1u);
    EXPECT_EQ(log.allAsserts(), 0);
}

TEST(MapFeatureManagerTest, ScoreNeedsSixtyTriesAndRemovalMoreThanSixty) {
    Fixture fx;
    fx.add({V3(0.0f, 0.0f, 2.0f), V3(0.1f, 0.0f, 2.0f)});
    MapFeature& a = fx.manager.getMapFeatures()[0];
    MapFeature& b = fx.manager.getMapFeatures()[1];
    // One try short of the 60 needed: the score keeps its initial 1, although 0 of 59 tries
    // succeeded.
    a.numTries = 59;
    a.numTracked = 0;
    // Exactly 60 tries are enough for a score, 3 / 60 = 0.05, which is below the removal threshold
    // of 0.1. Removal wants more than 60 tries, so the first removeBadFeatures() call still keeps
    // this feature.
    b.numTries = 60;
    b.numTracked = 3;
    fx.manager.updateMapFeatureScores();
    EXPECT_EQ(fx.manager.getMapFeatures()[0].trackScore, 1.0f);
    EXPECT_EQ(fx.manager.getMapFeatures()[1].trackScore, 0.05f);
    fx.manager.removeBadFeatures(0, fx.stats);
    EXPECT_EQ(fx.ids(), (std::vector<int>{0, 1}));
    EXPECT_EQ(fx.stats.mapFeaturesRemovedBad, 0);

    // One more try is all that changes, and now the feature goes. No room is asked for (0), so the
    // low score alone causes the removal.
    fx.manager.getMapFeatures()[1].numTries = 61;
    VkTest::LogCapture log;
    fx.manager.removeBadFeatures(0, fx.stats);
    EXPECT_EQ(fx.ids(), (std::vector<int>{0}));
    EXPECT_EQ(fx.stats.mapFeaturesRemovedBad, 1);
    EXPECT_EQ(log.countEnding("MapFeatureManager::removeBadFeatures() - removed 1 features, asked, 0, threshold score, "
                             "0.1000, num map features, 1"), 1);
}

TEST(MapFeatureManagerTest, AFullMapMakesRoomForExactlyTheNewFeatures) {
    Fixture fx(1000);
    std::vector<V3> points;
    for (int i = 0; i < 1000; ++i) points.push_back(V3(0.001f * float(i), 0.0f, 3.0f));
    fx.add(points);
    ASSERT_EQ(fx.manager.getMapFeatures().size(), 1000u);
    // The other 994 features keep their initial score of 1, so the candidates for removal are
    // among these six.
    const float first[] = {0.5f, 0.1f, 0.2f, 0.3f, 0.4f, 0.05f};
    for (int i = 0; i < 6; ++i) fx.manager.getMapFeatures()[uint32_t(i)].trackScore = first[i];

    VkTest::LogCapture log;
    // The map is at its capacity of 1000 and room for 5 is asked. Six features score no more than
    // the reported threshold of 0.5, yet exactly five go: ids 0 to 4. Id 5 stays and moves to the
    // front.
    fx.manager.removeBadFeatures(5, fx.stats);
    const VIO::MapFeatureVector& map = fx.manager.getMapFeatures();
    ASSERT_EQ(map.size(), 995u);
    EXPECT_EQ(map[0].getId(), 5);
    EXPECT_EQ(map[0].trackScore, 0.05f);
    // The survivors close up without being reordered. ASSERT stops at the first mismatch instead
    // of reporting hundreds.
    for (uint32_t i = 1; i < map.size(); ++i) ASSERT_EQ(map[i].getId(), int(i) + 5);
    EXPECT_EQ(fx.stats.mapFeaturesRemovedBad, 5);
    EXPECT_EQ(log.countEnding("MapFeatureManager::removeBadFeatures() - removed 5 features, asked, 5, threshold score, "
                             "0.5000, num map features, 995"), 1);

    // Through addFeatures the map ends full again, the new ones last.
    Fixture full(1000);
    full.add(points);
    // All scores are equal at 1 here, and the two oldest entries, ids 0 and 1, make way. That
    // leaves 998 old features plus the 2 new ones, whose ids are 0 and 1 again, so the last entry
    // has id 1.
    full.add({V3(1.0f, 1.0f, 3.0f), V3(1.0f, 1.1f, 3.0f)});
    EXPECT_EQ(full.manager.getMapFeatures().size(), 1000u);
    EXPECT_EQ(full.manager.getMapFeatures()[0].getId(), 2);
    EXPECT_EQ(full.manager.getMapFeatures()[999].getId(), 1);
}

TEST(MapFeatureManagerTest, DistanceLimitIsInclusive) {
    Fixture fx;
    // Distances from the origin are 10, 10.001, 10 and 12. The limit of 10 is not set by this
    // test, so changing it in the library means changing these points.
    fx.add({V3(10.0f, 0.0f, 0.0f), V3(10.001f, 0.0f, 0.0f), V3(0.0f, -10.0f, 0.0f), V3(0.0f, 0.0f, -12.0f)});
    VkTest::LogCapture log;
    fx.manager.removeDistantFeatures(SE3Pose(), fx.stats);
    EXPECT_EQ(fx.ids(), (std::vector<int>{0, 2}));
    EXPECT_EQ(fx.stats.mapFeaturesRemovedFar, 2);
    EXPECT_EQ(log.countEnding("MapFeatureManager::removeDistantFeatures() - removed 2 features, num map features, 2"), 1);
}

TEST(MapFeatureManagerTest, BackFacingFeaturesGoAndSideViewsStay) {
    struct Case {
        V3 device;
        bool stays;
    };
    // The feature at (0, 0, 5) has viewing direction (0, 0, -1). Its dot product with the offset
    // from feature to device decides: (3, 0, 5.5) gives the offset (3, 0, 0.5) and a product of
    // -0.5, so the feature goes. A product of 0 still keeps it.
    const Case cases[] = {
        {V3(0.0f, 0.0f, 0.0f), true},    // where it was first seen from
        {V3(5.0f, 0.0f, 5.0f), true},    // dot product exactly 0
        {V3(0.0f, 0.0f, 10.0f), false},  // from behind
        {V3(3.0f, 0.0f, 5.5f), false},   // slightly behind the side
    };
    for (const Case& c : cases) {
        // A fresh fixture for each case, because a removal empties the map and the counters would
        // carry over.
        Fixture fx;
        fx.add({V3(0.0f, 0.0f, 5.0f)});
        // The pose is device to world: its translation is the device position itself.
        fx.manager.removeBackfacingFeatures(SE3Pose(AR::Math::SO3<float>(), c.device), fx.stats);
        EXPECT_EQ(fx.manager.getMapFeatures().size(), c.stays ? 1u : 0u) << c.device.getItem(0);
        EXPECT_EQ(fx.stats.mapFeaturesRemovedBackFace, c.stays ? 0 : 1);
    }
}

TEST(MapFeatureManagerTest, ManagementOffKeepsEverything) {
    Fixture fx(2);
    fx.params.MappingCfg.Management.enabled = false;
    // With management on, both features would have reasons to go: the device at z = 30 is behind
    // both, and the second is 28 away. The map is also full at its capacity of 2.
    fx.add({V3(0.0f, 0.0f, 20.0f), V3(0.0f, 0.0f, 2.0f)});
    fx.manager.getMapFeatures()[0].numTries = 100;
    fx.manager.manageMap(SE3Pose(AR::Math::SO3<float>(), V3(0.0f, 0.0f, 30.0f)), fx.stats);
    fx.manager.removeBadFeatures(1, fx.stats);
    EXPECT_EQ(fx.ids(), (std::vector<int>{0, 1}));
    // An update would have set this to 0 / 100 = 0, so the score bookkeeping is switched off as
    // well.
    EXPECT_EQ(fx.manager.getMapFeatures()[0].trackScore, 1.0f);
}

// Predicted pixels against an independent pinhole projection; camera 1 sits
// 0.1 to the right of camera 0.
TEST(MapFeatureManagerTest, PredictionMatchesTheProjectionOnOneAndFourWorkers) {
    // Depths run from -2 to 12.95 before the pose is applied, so the line of points starts behind
    // the camera, crosses the view and ends beyond the far limit of 10.
    std::vector<V3> points;
    for (int i = 0; i < 300; ++i)
        points.push_back(V3(-3.0f + 0.02f * float(i), 1.5f - 0.01f * float(i), -2.0f + 0.05f * float(i)));
    // World to camera 0: a small rotation and a shift.
    const SE3Pose pose(AR::Math::SO3<float>(VIO::rodriguesRotation(AR::Math::Vec3F(0.02f, -0.03f, 0.01f))),
                       V3(0.1f, -0.2f, 0.3f));
    std::vector<std::vector<V2>> results;
    for (uint32_t workers : {1u, 4u}) {
        Fixture fx;
        fx.add(points);
        fx.manager.setNumWorkers(workers);
        const VIO::FrameId frame = StereoTest::frameOf(1, 5000);
        fx.manager.predictFeatureLocations(pose, frame, fx.stats);
        std::vector<V2> pixels;
        int inFrustum = 0;
        for (uint32_t i = 0; i < fx.manager.getMapFeatures().size(); ++i) {
            const MapFeature& f = fx.manager.getMapFeatures()[i];
            // Checking the second camera also covers the step from camera 0 through the rig's
            // calibration.
            const VIO::FeatureBase::TrackInOneCamera& t = f.getTracks()[1];
            const V3 c = VIO::M3x3(pose.rotation()) * f.get3Dlocation() + pose.translation() + V3(-0.1f, 0.0f, 0.0f);
            const float z = c.getItem(2);
            // Focal length 256 and centre (320, 240): x / z = 0.5 lands at u = 448, and x / z =
            // 1.25 at u = 640, the first column outside the image.
            const float u = 256.0f * c.getItem(0) / z + 320.0f, v = 256.0f * c.getItem(1) / z + 240.0f;
            const bool expectIn = z >= 0.1f && z <= 10.0f && u >= 0.0f && u < 640.0f && v >= 0.0f && v < 480.0f;
            // Points on the frustum's boundary may fall either way by rounding.
            const bool nearEdge = std::fabs(u) < 0.01f || std::fabs(u - 640.0f) < 0.01f || std::fabs(v) < 0.01f ||
                                  std::fabs(v - 480.0f) < 0.01f || std::fabs(z - 0.1f) < 1e-4f;
            if (!nearEdge) {
                EXPECT_EQ(t.isInView(), expectIn) << i;
            }
            if (t.isInView()) {
                ++inFrustum;
                EXPECT_NEAR(t.getCurrentPredictedLocationPix().getItem(0), u, 1e-2f);
                EXPECT_NEAR(t.getCurrentPredictedLocationPix().getItem(1), v, 1e-2f);
                EXPECT_NEAR(t.getDepthEstimate().depth, z, 1e-4f);
                // A prediction gives a depth but no confidence in it, hence the infinite
                // deviation.
                EXPECT_TRUE(std::isinf(t.getDepthEstimate().depthStd));
                EXPECT_EQ(t.getDepthEstimate().depthSource, VIO::DepthEst::PREDICTED);
            }
            // Pixels of features out of view are kept too, so the comparison between worker counts
            // covers every feature.
            pixels.push_back(t.getCurrentPredictedLocationPix());
        }
        // Guards against a run in which hardly any point is in view and the checks above are
        // skipped.
        EXPECT_GT(inFrustum, 20);
        EXPECT_GE(fx.stats.mapFeaturesInFrustrum, inFrustum);
        results.push_back(pixels);
    }
    ASSERT_EQ(results[0].size(), results[1].size());
    // Exact equality, not a tolerance: splitting the work must not change any result.
    for (size_t i = 0; i < results[0].size(); ++i) EXPECT_EQ(results[0][i], results[1][i]) << i;
}

// Marks features in view of camera 0 at the given pixels.
void placeInView(VIO::FeatureBase& f, const V2& pixel, const VIO::FrameId& frame) {
    f.getTracks()[0].prepareForNewFrame(frame, pixel, true);
}

TEST(MapFeatureManagerTest, SpreadTakesTheFarthestFirstAndStopsAtZero) {
    const VIO::ImgPyramids frames = VIO::ImgPyramids::makeEmpty1CamImgPyramidForTesting();
    // The tracks are prepared with the frame id of the pyramid later passed to the selection, so
    // they belong to the current frame.
    const VIO::FrameId frame = frames.getImgPyramid(0).getFrameId();
    const std::vector<V2> pixels = {V2(10.0f, 10.0f), V2(50.0f, 50.0f), V2(90.0f, 10.0f), V2(12.0f, 12.0f)};
    // All points coincide in space, so only the pixels set by placeInView() can tell the
    // candidates apart.
    std::vector<V3> points(pixels.size(), V3(0.0f, 0.0f, 3.0f));

    VIO::InStateFeatureVector inStateFeatures;
    inStateFeatures.push_back(inState(V3(0.0f, 0.0f, 3.0f), V3(0.0f, 0.0f, 0.0f), 100));
    placeInView(inStateFeatures[0], V2(90.0f, 90.0f), frame);
    const VIO::OutStateFeaturePtrVector none;

    struct Case {
        int limit;
        bool withInState;
        std::vector<int> expected;
    };
    // Sums worked by hand: to (90, 90) the distances are 113.1, 56.6, 80.0 and
    // 110.3; adding those to (10, 10) gives 113.1, 160.0, 113.1 for 1, 2, 3;
    // adding those to (90, 10) gives 169.7 for 1 and 191.2 for 3.
    const Case cases[] = {
        {4, true, {0, 1, 2, 3}},   // as many candidates as the limit: map order
        {3, true, {0, 2, 3}},
        {1, true, {0}},
        {2, false, {}},            // nothing to spread from: every score is 0
    };
    // Selection is greedy: each pick becomes another reference whose distances are added to the
    // remaining scores. With limit 3, feature 0 wins with 113.1, then 2 with 160.0, then 3 with
    // 191.2.
    for (const Case& c : cases) {
        VkTest::LogCapture log;
        Fixture fx;
        fx.add(points);
        for (uint32_t i = 0; i < pixels.size(); ++i) placeInView(fx.manager.getMapFeatures()[i], pixels[i], frame);
        const VIO::InStateFeatureVector empty;
        const VIO::FeatureBasePtrVector& selected =
            fx.manager.selectFeaturesToTrack(c.withInState ? inStateFeatures : empty, none, c.limit, frames);
        std::vector<int> got;
        for (uint32_t i = 0; i < selected.size(); ++i) got.push_back(selected[i]->getId());
        EXPECT_EQ(got, c.expected) << c.limit;
        for (uint32_t i = 0; i < fx.manager.getMapFeatures().size(); ++i) {
            const MapFeature& f = fx.manager.getMapFeatures()[i];
            const bool chosen = std::find(got.begin(), got.end(), f.getId()) != got.end();
            // Being selected is what counts as a try, the number that scoring later divides by.
            EXPECT_EQ(f.numTries, chosen ? 1u : 0u);
        }
        EXPECT_EQ(log.allAsserts(), 0);
    }
}

TEST(MapFeatureManagerTest, SelectionNeedsCameraZeroAndSkipsFeaturesOutOfView) {
    Fixture fx;
    fx.add({V3(0.0f, 0.0f, 3.0f), V3(0.0f, 0.0f, 3.0f)});
    const VIO::ImgPyramids frames = VIO::ImgPyramids::makeEmpty1CamImgPyramidForTesting();
    const VIO::FrameId frame = frames.getImgPyramid(0).getFrameId();
    placeInView(fx.manager.getMapFeatures()[1], V2(5.0f, 5.0f), frame);
    fx.manager.getMapFeatures()[0].getTracks()[0].prepareForNewFrame(frame, V2(-1.0f, -1.0f), false);
    // One candidate is within the limit of 5, so it is taken without scoring, even though there is
    // nothing to spread from.
    const VIO::FeatureBasePtrVector& selected =
        fx.manager.selectFeaturesToTrack(VIO::InStateFeatureVector(), VIO::OutStateFeaturePtrVector(), 5, frames);
    ASSERT_EQ(selected.size(), 1u);
    EXPECT_EQ(selected[0]->getId(), 1);

    // Feature 1 is still marked in view, but without an image for camera 0 nothing is selected.
    const VIO::ImgPyramids noImages;
    EXPECT_TRUE(fx.manager.selectFeaturesToTrack(VIO::InStateFeatureVector(), VIO::OutStateFeaturePtrVector(), 5,
                                                 noImages)
                    .empty());
}

}  // namespace
