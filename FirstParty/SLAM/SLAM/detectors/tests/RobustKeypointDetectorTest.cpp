// The robust twin: what it hands the robust FAST/Harris detector as tracked
// positions, and the budget it gives it.
#include "SLAM/detectors/KeypointDetector.h"

#include "SearchScene.h"

#include "VkTest/LogCapture.h"

#include "AR/Common/Image.h"

#include <gtest/gtest.h>

#include <vector>

using AR::Math::Vec2F;
using AR::Math::Vec2I;
using AR::Math::Vec3F;
using SlamSearchTest::poseAt;
using SlamSearchTest::SearchScene;

namespace {

// GoogleTest builds a new fixture for each test, so a test may alter scene.config or stats without
// affecting the next one. The tests construct their own detectors from scene.config, usually after
// filling in the inputs.
class RobustDetectorTest : public ::testing::Test {
protected:
    // Members are initialised in declaration order, so scene and view are ready when the body
    // renders the pyramid from them.
    RobustDetectorTest()
        : quiet(AR::Common::Logger::LEVEL_WARNING),
          scene(SlamSearchTest::pinholeCamera(640, 480, 500.0f), 0.004f),
          view(poseAt(Vec3F(0.02f, 0.01f, 0.05f), 0.01f, 0.02f, 0.01f)) {
        // Set here so that it already holds when a test builds its detector; the tests read their
        // results through getRobustDetector().
        scene.config.KeypointDetector.useRobustFastHarris = true;
        scene.renderPyramid(view, 4, pyramid, image);
    }

    // Copies the positions in order and keeps duplicates. The tests compare by index and count
    // repeats, so sorting or merging here would break them.
    std::vector<Vec2F> tracked(SLAM::KeypointDetector& d) {
        std::vector<Vec2F> out;
        for (const Vec2F& p : d.getRobustDetector().getTrackedPositions()) out.push_back(p);
        return out;
    }

    // Declared first and therefore destroyed last, so the capture outlives the scene and the
    // images.
    VkTest::LogCapture quiet;
    SearchScene scene;
    SLAM::Pose view;
    SLAM::ImagePyramid pyramid;
    AR::CV::Image8 image;
    SLAM::KeypointDetectorStats stats;
    // Stays empty: it is passed wherever a test has no positions to supply, so no test should add
    // to it.
    SLAM::Vec2FVector none;
};

// Sets just the three fields these tests vary; the rest keep what the default constructor gives
// them.
SLAM::ObservedMapPoint observation(float x, float y, uint8_t status, float score) {
    SLAM::ObservedMapPoint o;
    o.posPix = Vec2F(x, y);
    o.status = status;
    o.score = score;
    return o;
}

}  // namespace

TEST_F(RobustDetectorTest, BudgetGrowsByEveryTrackedPosition) {
    SLAM::KeypointDetector detector(scene.config);
    SLAM::Vec2FVector a;
    // A grid of 30 columns and 10 rows without duplicates: x runs from 20 to 600 and y from 20 to
    // 380, well inside the 640 x 480 view. For example, i = 31 gives (40, 60).
    for (int i = 0; i < 300; ++i) a.push_back(Vec2F(20.0f + float(i % 30) * 20.0f, 20.0f + float(i / 30) * 40.0f));
    detector.detectAgainst2DPoints(pyramid, SLAM::ObservedMapPointVector(), none, scene.camera, a, none, stats);
    // A base of 400 plus one for each of the 300 tracked positions.
    EXPECT_EQ(700u, detector.getRobustDetector().getLastBudget());
    EXPECT_EQ(300u, tracked(detector).size());
    // New corners are the robust detector's and stay clear of the tracked positions.
    ASSERT_GT(detector.getKeypoints().size(), 0u);
    // Compares addresses: the outer detector must expose the robust detector's own container, not
    // an equal copy.
    EXPECT_EQ(&detector.getKeypoints(), &detector.getRobustDetector().getKeypoints());
    for (const Vec2F& k : detector.getKeypoints())
        for (const Vec2F& t : a) ASSERT_GT(AR::Math::length(k - t), 2.0f);
}

TEST_F(RobustDetectorTest, AllZeroDepthHandsOverEverySecondPixel) {
    // The rows are allocated 336 pixels wide for 320 visible ones, so the stride differs from the
    // width.
    AR::Common::SmartPtr<AR::Common::Image> depth(AR::Common::Image::create(
        Vec2I(320, 240), Vec2I(336, 240), AR::Common::PIXEL_FORMAT_DEPTH_FLOAT, AR::Common::MEMORY_ALIGNMENT_16));
    for (int y = 0; y < 240; ++y) {
        float* row = reinterpret_cast<float*>(depth->getPixels() + y * depth->getStride());
        // The 16 padding pixels get 1.0 while the visible ones get 0, so code that walked the rows
        // by width instead of stride would meet non-zero depths and change the count below.
        for (int x = 0; x < 336; ++x) row[x] = x < 320 ? 0.0f : 1.0f;
    }
    SLAM::KeypointDetector detector(scene.config);
    detector.detectAgainst2DPointsAndDepth(pyramid, SLAM::ObservedMapPointVector(), depth.get(), none, scene.camera,
                                           none, none, stats);
    const std::vector<Vec2F> t = tracked(detector);
    // One position per depth pixel: 320 * 240 = 76800. Each is scaled by two into the 640 x 480
    // view, so the last pixel (319, 239) becomes (638, 478).
    ASSERT_EQ(76800u, t.size());
    EXPECT_EQ(Vec2F(0.0f, 0.0f), t[0]);
    EXPECT_EQ(Vec2F(2.0f, 0.0f), t[1]);
    EXPECT_EQ(Vec2F(638.0f, 478.0f), t.back());
    // The budget grows by the full count here too; no upper limit cuts it off.
    EXPECT_EQ(400u + 76800u, detector.getRobustDetector().getLastBudget());
}

TEST_F(RobustDetectorTest, MapPointsOutsideTheFrustumAreNotHandedOver) {
    SLAM::SourceMapPoint* inView = scene.addPoint(scene.planePoint(view, Vec2F(300.0f, 200.0f)), Vec3F(0, 0, -1), {});
    scene.addPoint(view.inverse() * Vec3F(0.2f, 0.1f, -1.0f), Vec3F(0, 0, -1), {});    // behind the camera
    scene.addPoint(view.inverse() * Vec3F(0.0f, 0.0f, 10001.0f), Vec3F(0, 0, -1), {});  // beyond 10000
    scene.addPoint(view.inverse() * Vec3F(0.0f, 0.0f, 9999.0f), Vec3F(0, 0, -1), {});   // far but inside
    SLAM::KeypointDetector detector(scene.config);
    SLAM::Vec2FVector b;
    // One pixel from the corner, yet expected back unchanged and after the map points: positions
    // given through this argument get no border check on this path.
    b.push_back(Vec2F(1.0f, 1.0f));
    detector.detectAgainstMap(pyramid, view, scene.map, scene.camera, none, b, stats);
    const std::vector<Vec2F> t = tracked(detector);
    ASSERT_EQ(3u, t.size());
    EXPECT_LT(AR::Math::length(t[0] - scene.project(view, inView->getPosition())), 1e-3f);
    // The far point lies on the optical axis, so it lands on the image centre whatever its depth.
    EXPECT_LT(AR::Math::length(t[1] - Vec2F(320.0f, 240.0f)), 1e-2f);
    EXPECT_EQ(Vec2F(1.0f, 1.0f), t[2]);
}

// With either flag value the low-score observation is dropped, as are the positions at x = 3 and x
// = 636, which lie within 4 pixels of the left and right edges. One observation and one position
// remain, in that order.
TEST_F(RobustDetectorTest, SkipPointFilteringChangesNothing) {
    SLAM::ObservedMapPointVector observations;
    observations.push_back(observation(100.0f, 100.0f, SLAM::ObservedMapPoint::STATUS_FOUND, 0.0f));
    observations.push_back(observation(200.0f, 100.0f, SLAM::ObservedMapPoint::STATUS_LOW_SCORE, 0.0f));
    observations.push_back(observation(3.0f, 100.0f, SLAM::ObservedMapPoint::STATUS_FOUND, 0.0f));
    SLAM::Vec2FVector positions;
    positions.push_back(Vec2F(300.0f, 300.0f));
    positions.push_back(Vec2F(636.0f, 300.0f));
    std::vector<std::vector<Vec2F> > results;
    for (bool skip : {false, true}) {
        // Changed before the detector is built, so the test holds whether the flag is read at
        // construction or at the call.
        scene.config.KeypointDetector.skipPointFiltering = skip;
        SLAM::KeypointDetector detector(scene.config);
        detector.detectAgainst2DPoints(pyramid, observations, positions, scene.camera, none, none, stats);
        const std::vector<Vec2F> t = tracked(detector);
        ASSERT_EQ(2u, t.size());
        EXPECT_EQ(Vec2F(100.0f, 100.0f), t[0]);
        EXPECT_EQ(Vec2F(300.0f, 300.0f), t[1]);
        std::vector<Vec2F> k;
        for (const Vec2F& p : detector.getKeypoints()) k.push_back(p);
        results.push_back(k);
    }
    EXPECT_EQ(results[0], results[1]);
}

// A found observation is handed over with score 150 but not with 99, whereas the low-score one is
// handed over despite its score of 0. The extra position follows the observations.
TEST_F(RobustDetectorTest, OcclusionHandlingKeepsEveryUnlocatedObservationFree) {
    SLAM::ObservedMapPointVector observations;
    observations.push_back(observation(100.0f, 100.0f, SLAM::ObservedMapPoint::STATUS_FOUND, 150.0f));
    observations.push_back(observation(150.0f, 100.0f, SLAM::ObservedMapPoint::STATUS_FOUND, 99.0f));
    observations.push_back(observation(200.0f, 100.0f, SLAM::ObservedMapPoint::STATUS_LOW_SCORE, 0.0f));
    SLAM::Vec2FVector a;
    a.push_back(Vec2F(7.0f, 8.0f));
    SLAM::KeypointDetector detector(scene.config);
    detector.detectWithOcclusionHandling(pyramid, nullptr, scene.map->getMapPointSet(), *scene.map, observations,
                                         scene.camera, none, SLAM::MapPointUniqueIdVector(), view, 0, a, none, stats);
    const std::vector<Vec2F> t = tracked(detector);
    ASSERT_EQ(3u, t.size());
    EXPECT_EQ(Vec2F(100.0f, 100.0f), t[0]);
    EXPECT_EQ(Vec2F(200.0f, 100.0f), t[1]);
    EXPECT_EQ(Vec2F(7.0f, 8.0f), t[2]);
}

// Three map points in one depth-mask cell, nothing marked: the first two are
// verified and handed over (twice when not located), the third is counted
// visible and not handed over. With a depth image none is handed over.
TEST_F(RobustDetectorTest, VerificationLimitAndDepthTest) {
    SLAM::SourceKeyframe* k1 = scene.addKeyframe(1, poseAt(Vec3F(-0.03f, 0.0f, 0.0f), 0.0f, 0.0f, 0.0f));
    SLAM::Vec2FVector positions;
    SLAM::MapPointUniqueIdVector ids;
    std::vector<SLAM::SourceMapPoint*> points;
    const Vec2F pixels[] = {Vec2F(205.0f, 205.0f), Vec2F(230.0f, 205.0f), Vec2F(215.0f, 235.0f)};
    for (const Vec2F& px : pixels) {
        points.push_back(scene.addPoint(scene.planePoint(view, px), Vec3F(0, 0, -1), {k1}));
        positions.push_back(px);
        ids.push_back(points.back()->getId().uniqueId);
    }
    // A separate detector works out the expected outcome, so the one under test starts with
    // untouched state and counters.
    SLAM::KeypointDetector probe(scene.config);
    std::vector<Vec2F> expected;
    for (int i = 0; i < 2; ++i) {
        float score = 0.0f;
        // The score counts only if verification succeeds, and it must reach 100 for the point to
        // be located.
        const bool located = probe.verifyMapPoint(pyramid, scene.camera, 0, 1, *points[size_t(i)], *scene.map, view,
                                                  score) &&
                             score >= 100.0f;
        expected.push_back(pixels[i]);
        // A point that is not located appears twice in a row. If only the second fails, the list
        // is (205, 205), (230, 205), (230, 205).
        if (!located) expected.push_back(pixels[i]);
    }
    SLAM::KeypointDetector detector(scene.config);
    detector.detectWithOcclusionHandling(pyramid, nullptr, scene.map->getMapPointSet(), *scene.map,
                                         SLAM::ObservedMapPointVector(), scene.camera, positions, ids, view, 0, none,
                                         none, stats);
    EXPECT_EQ(expected, tracked(detector));
    const SLAM::RobustKeypointDetector::VisibilityStats& s = detector.getRobustDetector().getVisibilityStats();
    // Only the sum is fixed, because the split between the two counters depends on how each
    // verification turns out.
    EXPECT_EQ(2u, s.verifiedOccluded + s.verifiedVisible);
    EXPECT_EQ(1u, s.visible);

    // A constant depth of 1.0 makes all three points count as occluded. Rows are addressed through
    // the byte stride, so the loop holds for any row padding.
    AR::Common::SmartPtr<AR::Common::Image> depth(
        AR::Common::Image::create(Vec2I(320, 240), AR::Common::PIXEL_FORMAT_DEPTH_FLOAT, AR::Common::MEMORY_ALIGNMENT_16));
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x)
            reinterpret_cast<float*>(depth->getPixels() + y * depth->getStride())[x] = 1.0f;
    // Runs on the same detector on purpose: the empty result shows that the positions tracked by
    // the previous call are discarded.
    detector.detectWithOcclusionHandling(pyramid, depth.get(), scene.map->getMapPointSet(), *scene.map,
                                         SLAM::ObservedMapPointVector(), scene.camera, positions, ids, view, 0, none,
                                         none, stats);
    EXPECT_EQ(0u, tracked(detector).size());
    EXPECT_EQ(3u, detector.getRobustDetector().getVisibilityStats().occluded);
}

TEST_F(RobustDetectorTest, DetectRunsTheRobustDetectionWithNothingTracked) {
    SLAM::KeypointDetector detector(scene.config);
    // An arbitrary marker value: detect must leave totalTime as it found it.
    stats.totalTime = 42.0f;
    detector.detect(pyramid, stats, true);
    EXPECT_EQ(42.0f, stats.totalTime);
    EXPECT_GT(detector.getKeypoints().size(), 0u);
    // With nothing tracked, the keypoint count must stay within the base budget of 400.
    EXPECT_LE(detector.getKeypoints().size(), 400u);
}
