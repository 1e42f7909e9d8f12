#include "VIOMap/MapPointManager.h"

#include "BridgeScene.h"
#include "SLAM/trackermap/MapCopier.h"
#include "SourceMapTestSupport.h"
#include "VkTest/LogCapture.h"

#include <gtest/gtest.h>

#include <vector>

using AR::Math::Vec2F;
using AR::Math::Vec3F;
using VIOMap::MapPointManager;

namespace {

// A source map of the test's own with a map copy of it.
class MapPointManagerTest : public ::testing::Test, protected SlamMapTest::SourceMapFixture {
protected:
    MapPointManagerTest() : copier(config, nullptr) {}
    void copyMap() { ASSERT_TRUE(copier.copyAll(*map, copy, "test")); }
    const SLAM::MapPoint& point(uint32_t i) const { return copy.getMapPoints()[i]; }
    // The copy of a source point (the copy orders its points its own way).
    const SLAM::MapPoint& copyOf(const SLAM::SourceMapPoint* source) const {
        const SLAM::MapPoint* p = copy.getMapPoint(source->getId().uniqueId);
        EXPECT_NE(nullptr, p);
        return p ? *p : point(0);
    }
    // A keyframe at the centre with the rotation, with an image.
    SLAM::SourceKeyframe* keyframeAt(uint16_t uid, const Vec3F& centre,
                                     const AR::Math::Matrix33F& cameraToWorld = AR::Math::IdentityMatrix(3)) {
        return BridgeTest::addImageKeyframe(map, uid, SlamMapTest::poseOfCamera(centre, cameraToWorld));
    }

    SLAM::MapCopier copier;
    SLAM::Map copy;
    MapPointManager manager;
    const Vec2F imageSize{BridgeTest::kWidth, BridgeTest::kHeight};
};

// Updates of one point at (0, 0, 2) seen by an identity camera pose: inliers
// are measured at the projection, outliers 8 pixels beside it.
struct Tests {
    uint32_t inliers;
    uint32_t outliers;
    bool outlier;
};

TEST_F(MapPointManagerTest, OutlierAfterThirtyTestsWhenOutliersExceedTwiceTheInliers) {
    const Tests cases[] = {{0, 29, false}, {0, 30, true}, {10, 20, false}, {10, 21, true}, {0, 0, false}};
    SLAM::SourceKeyframe* k = keyframeAt(1, Vec3F(0, 0, 0));
    for (uint32_t c = 0; c < sizeof(cases) / sizeof(cases[0]); ++c) {
        SLAM::SourceMapPoint* p = BridgeTest::addPoint(map, Vec3F(0, 0, 2));
        BridgeTest::observeAt(p, k, Vec2F(320, 240));
    }
    copyMap();
    const SLAM::Camera camera = BridgeTest::pinhole();
    VIO::Results results;
    const float eightPixels = 8.0f / BridgeTest::kFocal;
    for (uint32_t c = 0; c < sizeof(cases) / sizeof(cases[0]); ++c) {
        const SLAM::MapPoint* p = &point(c);
        for (uint32_t i = 0; i < cases[c].inliers; ++i) {
            manager.updateMappointStats(p, p->getPosition(), Vec2F(0, 0), results, 0, camera, int(i), true, true, 0);
        }
        for (uint32_t i = 0; i < cases[c].outliers; ++i) {
            manager.updateMappointStats(p, p->getPosition(), Vec2F(eightPixels, 0), results, 0, camera, 100, true,
                                        true, 0);
        }
        const MapPointManager::MapPointStatistic& s = manager.getMapPointStatistic(p);
        EXPECT_EQ(cases[c].inliers, s.numInliers) << c;
        EXPECT_EQ(cases[c].outliers, s.numOutliers) << c;
        EXPECT_EQ(cases[c].inliers + cases[c].outliers, s.numTracked) << c;
        EXPECT_EQ(cases[c].outlier, manager.shallMakeOutlier(p)) << c;
    }
}

TEST_F(MapPointManagerTest, SevenAndAHalfPixelsIsAnOutlierAndTheStatisticFollowsTheTests) {
    SLAM::SourceKeyframe* k = keyframeAt(1, Vec3F(0, 0, 0));
    SLAM::SourceMapPoint* source = BridgeTest::addPoint(map, Vec3F(0.4f, -0.2f, 4), 17);
    BridgeTest::observeAt(source, k, Vec2F(370, 215));
    copyMap();
    const SLAM::MapPoint* p = &point(0);
    const SLAM::Camera camera = BridgeTest::pinhole();
    // The camera 1 m to the left: the point projects at x = 1.4 / 4.
    VIO::Results results;
    results.cameraPose = VIO::SE3Pose(AR::Math::Matrix33F(AR::Math::IdentityMatrix(3)), Vec3F(1.0f, 0.0f, 0.0f));
    const float px = 1.4f / 4.0f;
    const float py = -0.2f / 4.0f;
    // The limit as the manager forms it: 7.5 pixels in normalised units.
    const float limit = MapPointManager::INLIER_PIXELS * camera.invFocalLength.getItem(0);
    EXPECT_EQ(17u, manager.getMapPointStatistic(p).lastFrameIndex);
    manager.updateMappointStats(p, p->getPosition(), Vec2F(px, py + limit), results, 0, camera, 30, true, true, 1);
    manager.updateMappointStats(p, p->getPosition(), Vec2F(px + 0.99f * limit, py), results, 1, camera, 31, true,
                                true, 1);
    // Not tested: only the step counts; tested but not tracked: a miss.
    manager.updateMappointStats(p, p->getPosition(), Vec2F(px, py), results, 0, camera, 32, true, false, 1);
    manager.updateMappointStats(p, p->getPosition(), Vec2F(px, py), results, 0, camera, 33, false, true, 0);
    const MapPointManager::MapPointStatistic& s = manager.getMapPointStatistic(p);
    EXPECT_EQ(1u, s.numInliers);
    EXPECT_EQ(1u, s.numOutliers);
    EXPECT_EQ(2u, s.numTracked);
    EXPECT_EQ(1u, s.numNotTracked);
    EXPECT_EQ(3u, s.numSteps);
    EXPECT_EQ(31u, s.lastFrameIndex);
    EXPECT_EQ(1u, manager.getNumStatistics());
}

TEST_F(MapPointManagerTest, ANullMapPointIsReported) {
    VkTest::LogCapture log;
    VIO::Results results;
    manager.updateMappointStats(nullptr, Vec3F(0, 0, 1), Vec2F(0, 0), results, 0, BridgeTest::pinhole(), 0, true,
                                true, 1);
    EXPECT_EQ(1, log.count("ERROR: updateMappointStats called with a NULL map point!"));
    EXPECT_EQ(1, log.asserts("0"));
    EXPECT_EQ(0u, manager.getNumStatistics());
}

TEST_F(MapPointManagerTest, TrackabilityIsJudgedAtTheFourthStepOnly) {
    struct Step {
        bool tracked;
        bool tested;
    };
    struct Case {
        std::vector<Step> steps;  // each with step value 1
        int observations;
        bool trackable;
    };
    const Step hit{true, true};
    const Step miss{false, true};
    const Step untested{true, false};
    const Case cases[] = {
        {{hit, hit, hit, miss}, 2, true},            // limit 1, 1 miss
        {{hit, hit, hit, hit}, 2, false},            // limit 1, no miss, two observations
        {{hit, hit, hit, hit}, 1, true},             // a single observation
        {{hit, hit, hit, miss, hit}, 2, false},      // the fifth step
        {{hit, hit, miss}, 2, false},                // three steps
        {{untested, untested, untested, untested}, 2, true},  // no test: limit 0
    };
    SLAM::SourceKeyframe* a = keyframeAt(1, Vec3F(0, 0, 0));
    SLAM::SourceKeyframe* b = keyframeAt(2, Vec3F(0.1f, 0, 0));
    std::vector<const SLAM::SourceMapPoint*> sources;
    for (const Case& c : cases) {
        SLAM::SourceMapPoint* p = BridgeTest::addPoint(map, Vec3F(0, 0, 2));
        BridgeTest::observeAt(p, a, Vec2F(320, 240));
        if (c.observations > 1) BridgeTest::observeAt(p, b, Vec2F(295, 240));
        sources.push_back(p);
    }
    copyMap();
    const SLAM::Camera camera = BridgeTest::pinhole();
    VIO::Results results;
    for (uint32_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        const SLAM::MapPoint* p = &copyOf(sources[i]);
        ASSERT_EQ(uint32_t(cases[i].observations), p->getNumObservations());
        for (const Step& s : cases[i].steps) {
            manager.updateMappointStats(p, p->getPosition(), Vec2F(0, 0), results, 0, camera, 1, s.tracked, s.tested,
                                        1);
        }
        EXPECT_EQ(cases[i].trackable, manager.newMapPointTrackability(p)) << i;
    }
}

TEST_F(MapPointManagerTest, BestObservationStatuses) {
    SLAM::SourceKeyframe* k = keyframeAt(1, Vec3F(0, 0, 0));
    // Seen 8 pixels from the left border: outside the 9-pixel border.
    const SLAM::SourceMapPoint* nearBorder = BridgeTest::addPointAtPixel(map, k, Vec2F(8, 240), 3);
    // Seen only from behind, by a camera beyond it looking back.
    SLAM::SourceKeyframe* back = keyframeAt(2, Vec3F(0.5f, 0, 8), AR::Math::Matrix33F(-1, 0, 0, 0, 1, 0, 0, 0, -1));
    SLAM::SourceMapPoint* fromBehind = BridgeTest::addPoint(map, Vec3F(0, 0, 4));
    BridgeTest::observeAt(fromBehind, back, Vec2F(300, 240));
    const SLAM::SourceMapPoint* plain = BridgeTest::addPointAtPixel(map, k, Vec2F(100, 100), 3);
    copyMap();
    ASSERT_EQ(3u, copy.getMapPoints().size());
    struct Case {
        const SLAM::SourceMapPoint* point;
        VIO::SE3Pose pose;
        int level;
        bool found;
        int status;
    };
    const VIO::SE3Pose identity;
    // Moved 10 m forward: every point lies behind the camera.
    const VIO::SE3Pose ahead(AR::Math::Matrix33F(AR::Math::IdentityMatrix(3)), Vec3F(0, 0, -10));
    const Case cases[] = {
        {nearBorder, identity, 0, false, SLAM::ObservedMapPoint::STATUS_NO_USABLE_OBSERVATION},
        {fromBehind, identity, 0, false, SLAM::ObservedMapPoint::STATUS_VIEW_ANGLE_TOO_LARGE},
        {plain, identity, 0, true, 99},
        {plain, ahead, 0, false, SLAM::ObservedMapPoint::STATUS_BEHIND_CAMERA},
        // At level 4 the border is 144 pixels.
        {plain, identity, 4, false, SLAM::ObservedMapPoint::STATUS_NO_USABLE_OBSERVATION},
        // A negative level halves the border: 8 pixels is then inside.
        {nearBorder, identity, -1, true, 99},
    };
    for (const Case& c : cases) {
        SLAM::ObservedMapPoint::STATUS status = SLAM::ObservedMapPoint::STATUS(99);
        const SLAM::MapPoint::Observation* o =
            manager.getBestObservation(copyOf(c.point), copy, c.pose, c.level, status, imageSize);
        EXPECT_EQ(c.found, o != nullptr) << c.point->getId().uniqueId.get() << " level " << c.level;
        EXPECT_EQ(c.status, int(status)) << c.point->getId().uniqueId.get() << " level " << c.level;
    }
}

TEST_F(MapPointManagerTest, AMapPointWithoutObservationsHasNoUsableObservation) {
    copyMap();
    const SLAM::MapPoint lonely;
    ASSERT_EQ(0u, lonely.getNumObservations());
    // In front of the camera: the point is at the map's origin, 2 m ahead.
    const VIO::SE3Pose pose(AR::Math::Matrix33F(AR::Math::IdentityMatrix(3)), Vec3F(0, 0, 2));
    SLAM::ObservedMapPoint::STATUS status = SLAM::ObservedMapPoint::STATUS_FOUND;
    EXPECT_EQ(nullptr, manager.getBestObservation(lonely, copy, pose, 0, status, imageSize));
    EXPECT_EQ(SLAM::ObservedMapPoint::STATUS_NO_USABLE_OBSERVATION, status);
}

TEST_F(MapPointManagerTest, AmongSimilarViewsTheMostSimilarDepthWins) {
    // The current camera at the origin sees the point at depth 4. Keyframe a
    // looks along the same ray from 2 m further back (depth 6, ratio 1.5,
    // cosine 1); keyframe b from (1, 0, -0.8) (depth 4.8, ratio 1.2, cosine
    // 0.98); keyframe c from the side, beyond 30 degrees but nearer in depth.
    SLAM::SourceKeyframe* a = keyframeAt(1, Vec3F(0, 0, -2));
    SLAM::SourceKeyframe* b = keyframeAt(2, Vec3F(1, 0, -0.8f));
    SLAM::SourceKeyframe* c = keyframeAt(3, Vec3F(3, 0, 0));
    SLAM::SourceMapPoint* p = BridgeTest::addPoint(map, Vec3F(0, 0, 4));
    BridgeTest::observeAt(p, a, Vec2F(320, 240));
    BridgeTest::observeAt(p, b, Vec2F(216, 240));
    BridgeTest::observeAt(p, c, Vec2F(100, 240));
    copyMap();
    SLAM::ObservedMapPoint::STATUS status = SLAM::ObservedMapPoint::STATUS_NO_OBSERVATION;
    const SLAM::MapPoint::Observation* best =
        manager.getBestObservation(copyOf(p), copy, VIO::SE3Pose(), 0, status, imageSize);
    ASSERT_NE(nullptr, best);
    EXPECT_EQ(b->getId().uniqueId, best->keyframeId);
    EXPECT_EQ(SLAM::ObservedMapPoint::STATUS_NO_OBSERVATION, status);

    // Without a view within 30 degrees, the one closest to the current view.
    SLAM::SourceMapPoint* q = BridgeTest::addPoint(map, Vec3F(0, 0, 4));
    SLAM::SourceKeyframe* d = keyframeAt(4, Vec3F(4, 0, 0));
    BridgeTest::observeAt(q, c, Vec2F(100, 240));
    BridgeTest::observeAt(q, d, Vec2F(60, 240));
    copyMap();
    best = manager.getBestObservation(copyOf(q), copy, VIO::SE3Pose(), 0, status, imageSize);
    ASSERT_NE(nullptr, best);
    EXPECT_EQ(c->getId().uniqueId, best->keyframeId);
}

TEST(MapPointManagerNewPoint, ModesOfTheNewMapPointTest) {
    struct Case {
        int mode;
        uint32_t windowMeasurements;
        bool ready, used, ranked;
        bool result;
        bool gaussNewton;  // the position written is gnPos3D (else pos3D, or none)
        bool written;
    };
    const Case cases[] = {
        {0, 2, false, false, false, true, false, true},  {0, 1, true, true, true, false, false, true},
        {1, 0, true, false, false, true, false, true},   {1, 0, false, true, false, true, false, true},
        {1, 5, false, false, true, false, false, true},  {2, 5, true, true, true, true, true, true},
        {2, 5, true, true, false, false, false, false},  {7, 5, true, true, true, false, false, false},
    };
    for (const Case& c : cases) {
        VIO::VIOOutStateFeatureData f;
        f.pos3D = Vec3F(1, 2, 3);
        f.gnPos3D = Vec3F(4, 5, 6);
        f.numWindowMeasurements = c.windowMeasurements;
        f.readyForSWUpdate = c.ready;
        f.usedInSWUpdate = c.used;
        f.rankedForSWUpdate = c.ranked;
        Vec3F position(-1, -1, -1);
        const MapPointManager::NEW_MAP_POINT_CHECK_MODE mode = MapPointManager::NEW_MAP_POINT_CHECK_MODE(c.mode);
        EXPECT_EQ(c.result, MapPointManager::checkIfNewMapPoint(f, mode, position)) << c.mode;
        const Vec3F expected = !c.written ? Vec3F(-1, -1, -1) : c.gaussNewton ? f.gnPos3D : f.pos3D;
        for (int i = 0; i < 3; ++i) EXPECT_EQ(expected.getItem(i), position.getItem(i)) << c.mode;
    }
}

}  // namespace
