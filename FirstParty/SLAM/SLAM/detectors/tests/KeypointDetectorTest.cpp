// The SLAM keypoint detector: corners of a rendered textured plane away from
// everything entered as known, checked against an independently built mask;
// border, binning warning, depth holes, per-cell and total limits, and the
// occlusion handling.
#include "SLAM/detectors/KeypointDetector.h"

#include "SearchScene.h"

#include "VkTest/LogCapture.h"

#include "AR/Common/Image.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <thread>
#include <utility>
#include <vector>

using AR::Math::Vec2F;
using AR::Math::Vec2I;
using AR::Math::Vec3F;
using SlamSearchTest::poseAt;
using SlamSearchTest::SearchScene;

namespace {

// Holds mask pixels, not image pixels; one mask pixel stands for 4 x 4 image pixels. Being a set,
// it keeps a pixel shared by overlapping stamps once, so a single erase frees it.
typedef std::set<std::pair<int, int> > MaskSet;

// The mask pixels of the filter's stamp around a position, as the filter
// documents it: 5x5 without corners inside a 160 x 120 mask, else clipped.
void stampInto(MaskSet& set, const Vec2F& p, int maskW = 160, int maskH = 120) {
    // Position (321, 243) becomes mask pixel (80, 60), and its stamp spans columns 78 to 82 and
    // rows 58 to 62, which is 21 pixels without the corners.
    const int mx = int(p.getItem(0)) >> 2, my = int(p.getItem(1)) >> 2;
    const int x0 = std::max(mx - 2, 0), x1 = std::min(mx + 2, maskW - 1);
    const int y0 = std::max(my - 2, 0), y1 = std::min(my + 2, maskH - 1);
    // A stamp clipped down to a single column or row enters nothing.
    if (x1 <= x0 || y1 <= y0) return;
    // Corners are dropped only from an unclipped stamp. Around mask column 1 the columns are 0 to
    // 3, so away from the top and bottom all 4 x 5 = 20 pixels are entered.
    const bool whole = x1 - x0 == 4 && y1 - y0 == 4;
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x)
            if (!(whole && std::abs(x - mx) == 2 && std::abs(y - my) == 2)) set.insert(std::make_pair(x, y));
}

// Must cut and shift exactly as stampInto does, or positions at the edge of a stamp would be
// judged differently.
bool masked(const MaskSet& set, const Vec2F& p) {
    return set.count(std::make_pair(int(p.getItem(0)) >> 2, int(p.getItem(1)) >> 2)) != 0;
}

// A bufferW larger than w gives rows with padding on the right. Code that steps by the width
// instead of the stride would run into those zeros and see holes that are not there.
AR::Common::SmartPtr<AR::Common::Image> depthImage(int w, int h, int bufferW, uint16_t value) {
    AR::Common::SmartPtr<AR::Common::Image> image(AR::Common::Image::create(
        Vec2I(w, h), Vec2I(bufferW, h), AR::Common::PIXEL_FORMAT_DEPTH_USHORT, AR::Common::MEMORY_ALIGNMENT_16));
    for (int y = 0; y < h; ++y) {
        uint16_t* row = reinterpret_cast<uint16_t*>(image->getPixels() + y * image->getStride());
        for (int x = 0; x < bufferW; ++x) row[x] = x < w ? value : 0;  // padding reads as holes if misaddressed
    }
    return image;
}

// One even grey without any corner, so whatever shows up in a detector's mask comes from the
// test's input, not from the picture.
void flatPyramid(int w, int h, SLAM::ImagePyramid& pyramid, AR::CV::Image8& image) {
    image.allocPixels(AR::CV::PixelPos(w, h), AR::Common::MEMORY_ALIGNMENT_16);
    for (int y = 0; y < h; ++y) std::memset(image.pixels(0, y), 90, size_t(w));
    pyramid.setNumLevels(4);
    pyramid.setCopyInput(true);
    pyramid.setImage(image, false, AR::Common::MEMORY_ALIGNMENT_16);
}

class KeypointDetectorTest : public ::testing::Test {
protected:
    // The view is slightly shifted and turned from the origin. Rendering happens in the body
    // because it needs the scene, pyramid and image members to be constructed already.
    KeypointDetectorTest()
        : quiet(AR::Common::Logger::LEVEL_WARNING),
          scene(SlamSearchTest::pinholeCamera(640, 480, 500.0f), 0.004f),
          view(poseAt(Vec3F(0.02f, 0.01f, 0.05f), 0.01f, 0.02f, 0.01f)) {
        scene.renderPyramid(view, 4, pyramid, image);
    }

    // Copies the list, because the detector replaces its own with the next detection and the tests
    // compare results across calls.
    std::vector<Vec2F> keypoints(const SLAM::KeypointDetector& d) const {
        std::vector<Vec2F> out;
        for (const Vec2F& p : d.getKeypoints()) out.push_back(p);
        return out;
    }

    // Declared first, so it is constructed before the scene and destroyed after everything else in
    // the fixture.
    VkTest::LogCapture quiet;
    SearchScene scene;
    SLAM::Pose view;
    SLAM::ImagePyramid pyramid;
    AR::CV::Image8 image;
    SLAM::KeypointDetectorStats stats;
    // Never filled; it stands in for whichever list a test does not use.
    SLAM::Vec2FVector none;
};

}  // namespace

// A first run without known points shows which corners the picture offers; the second run blocks
// half of them and must stay away from these.
TEST_F(KeypointDetectorTest, NoCornerWhereOldPointsStand) {
    SLAM::KeypointDetector detector(scene.config);
    detector.detectAgainst2DPoints(pyramid, SLAM::ObservedMapPointVector(), none, scene.camera, none, none, stats);
    const std::vector<Vec2F> free = keypoints(detector);
    ASSERT_GE(free.size(), 100u);

    // Old points on half of the free corners: located observations, positions and A.
    SLAM::ObservedMapPointVector observations;
    SLAM::Vec2FVector positions, a;
    MaskSet blocked;
    // Only even indices are blocked, shared out in turn: 0 becomes an observation, 2 a position, 4
    // an entry of A, then 6 an observation again.
    for (size_t i = 0; i < free.size(); i += 2) {
        const Vec2F p = free[i];
        if (i % 6 == 0) {
            SLAM::ObservedMapPoint o;
            o.posPix = p;
            o.status = SLAM::ObservedMapPoint::STATUS_FOUND;
            observations.push_back(o);
            SLAM::ObservedMapPoint lost = o;
            lost.status = SLAM::ObservedMapPoint::STATUS_LOW_SCORE;  // ignored here
            // The lost observation sits on the next, unblocked corner. At the end of the list
            // there is no next one, so it falls on the corner that is blocked anyway.
            lost.posPix = free[i + 1 < free.size() ? i + 1 : i];
            observations.push_back(lost);
        } else if (i % 6 == 2) {
            positions.push_back(p);
        } else {
            a.push_back(p);
        }
        stampInto(blocked, p);
    }
    detector.detectAgainst2DPoints(pyramid, observations, positions, scene.camera, a, none, stats);
    const std::vector<Vec2F> found = keypoints(detector);
    ASSERT_GE(found.size(), 30u);
    for (const Vec2F& p : found) EXPECT_FALSE(masked(blocked, p)) << p.getItem(0) << " " << p.getItem(1);
    // Every corner away from the old points is still found.
    size_t kept = 0;
    for (const Vec2F& p : free) kept += masked(blocked, p) ? 0 : 1;
    // A loose lower bound: with 80 corners outside the stamps, 40 found are enough.
    EXPECT_GE(found.size(), kept / 2);
    EXPECT_GT(stats.totalTime, 0.0f);
}

// For a 640 x 480 image the valid range is 5 to 635 across and 5 to 475 down, with the limits
// themselves inside. Each limit is paired with a value 0.01 beyond it.
TEST_F(KeypointDetectorTest, BorderOfFivePixelsIncludesItsBounds) {
    struct Case {
        Vec2F p;
        bool inside;
    } cases[] = {{Vec2F(5.0f, 100.0f), true},    {Vec2F(635.0f, 100.0f), true}, {Vec2F(4.99f, 100.0f), false},
                 {Vec2F(635.01f, 100.0f), false}, {Vec2F(100.0f, 5.0f), true},   {Vec2F(100.0f, 475.0f), true},
                 {Vec2F(100.0f, 4.99f), false},   {Vec2F(100.0f, 475.01f), false}};
    SLAM::KeypointDetector detector(scene.config);
    for (const Case& c : cases) {
        SLAM::Vec2FVector positions;
        positions.push_back(c.p);
        detector.detectAgainst2DPoints(pyramid, SLAM::ObservedMapPointVector(), positions, scene.camera, none, none,
                                       stats);
        // The filter counts old points in 8 x 6 cells of 80 pixels, so (635, 100) is looked up in
        // cell (7, 1) and (100, 475) in cell (1, 5).
        const int cx = int(c.p.getItem(0) * 8.0f / 640.0f), cy = int(c.p.getItem(1) * 6.0f / 480.0f);
        EXPECT_EQ(c.inside ? 1u : 0u, detector.getInterestPointFilter().numOldPointsInCell(cx, cy))
            << c.p.getItem(0) << " " << c.p.getItem(1);
        // A passes without a border test.
        detector.detectAgainst2DPoints(pyramid, SLAM::ObservedMapPointVector(), none, scene.camera, positions, none,
                                       stats);
        EXPECT_EQ(1u, detector.getInterestPointFilter().numOldPointsInCell(cx, cy));
    }
}

// The limit is on the failures, not on the points: 512 points in one cell leave 256 refused and no
// message, 513 leave 257 and exactly one.
TEST_F(KeypointDetectorTest, MoreThan256FailedInsertionsWarn) {
    struct Case {
        int failures;
        int warnings;
    } cases[] = {{256, 0}, {257, 1}};
    for (const Case& c : cases) {
        VkTest::LogCapture log;
        SLAM::KeypointDetector detector(scene.config);
        SLAM::Vec2FVector a;
        // One cell holds 256 old points; the rest are refused.
        for (int i = 0; i < 256 + c.failures; ++i) a.push_back(Vec2F(100.0f, 100.0f));
        detector.detectAgainst2DPoints(pyramid, SLAM::ObservedMapPointVector(), none, scene.camera, a, none, stats);
        EXPECT_EQ(c.warnings, log.countEnding("generateMaskFrom2DPoints: Failed to store 257/513 points in "
                                              "ImagePointFilter, probably because bin is full"));
        // Needed besides the exact text: in the silent case that text with its 257/513 could not
        // match anyway, and this broader search shows that no such message was written with other
        // numbers.
        EXPECT_EQ(c.warnings, log.count("Failed to store"));
        EXPECT_EQ(c.failures, detector.getLastFailures());
    }
}

// The hole at depth pixel (101, 51) doubles to image pixel (202, 102), which is mask pixel (50,
// 25). A hole sets that one mask pixel and not a whole stamp.
TEST_F(KeypointDetectorTest, DepthHolesMaskAtTheScaledPosition) {
    AR::CV::Image8 flat;
    SLAM::ImagePyramid flatPyr;
    flatPyramid(640, 480, flatPyr, flat);
    for (int bufferW : {320, 352}) {  // tight and padded rows
        SCOPED_TRACE(bufferW);
        auto depth = depthImage(320, 240, bufferW, 1000);
        // Addressed through the stride, so the hole is at the same place for tight and padded
        // rows.
        reinterpret_cast<uint16_t*>(depth->getPixels() + 51 * depth->getStride())[101] = 0;
        SLAM::KeypointDetector detector(scene.config);
        detector.detectAgainst2DPointsAndDepth(flatPyr, SLAM::ObservedMapPointVector(), depth.get(), none,
                                               scene.camera, none, none, stats);
        EXPECT_EQ(0u, detector.getKeypoints().size());
        const AR::CV::Image8& mask = detector.getInterestPointFilter().mask;
        int set = 0;
        for (int y = 0; y < 120; ++y)
            for (int x = 0; x < 160; ++x) set += mask.at(x, y) != 0;
        // More than one would mean that padding had been read as depth, or that the hole had been
        // drawn as a stamp.
        EXPECT_EQ(1, set);
        EXPECT_EQ(255, mask.at(50, 25));
    }
}

// The same hole region is put into a tight and a padded image. Since only the row layout differs,
// the two corner lists must agree in length, order and value.
TEST_F(KeypointDetectorTest, PaddedDepthRowsGiveTheSameCorners) {
    std::vector<std::vector<Vec2F> > results;
    for (int bufferW : {320, 400}) {
        auto depth = depthImage(320, 240, bufferW, 1500);
        for (int r = 40; r < 80; ++r) {
            uint16_t* row = reinterpret_cast<uint16_t*>(depth->getPixels() + r * depth->getStride());
            // Depth columns 100 to 199 and rows 40 to 79 are zero; at twice the size they cover
            // the image region checked below.
            for (int c = 100; c < 200; ++c) row[c] = 0;
        }
        SLAM::KeypointDetector detector(scene.config);
        detector.detectAgainst2DPointsAndDepth(pyramid, SLAM::ObservedMapPointVector(), depth.get(), none,
                                               scene.camera, none, none, stats);
        results.push_back(keypoints(detector));
        // Nothing inside the hole (columns 200..399, rows 80..159 of the image).
        for (const Vec2F& p : results.back())
            EXPECT_FALSE(p.getItem(0) >= 200.0f && p.getItem(0) < 400.0f && p.getItem(1) >= 80.0f &&
                         p.getItem(1) < 160.0f);
    }
    ASSERT_GE(results[0].size(), 50u);
    ASSERT_EQ(results[0].size(), results[1].size());
    for (size_t i = 0; i < results[0].size(); ++i) EXPECT_EQ(results[0][i], results[1][i]);
}

// Checks the plain detector and then the robust one, each of which reports under its own class
// name.
TEST_F(KeypointDetectorTest, MissingDepthImageIsReported) {
    VkTest::LogCapture log;
    SLAM::KeypointDetector detector(scene.config);
    detector.detectAgainst2DPointsAndDepth(pyramid, SLAM::ObservedMapPointVector(), nullptr, none, scene.camera, none,
                                           none, stats);
    EXPECT_EQ(1, log.countExactly("AR ERROR: KeypointDetector::generateMaskFrom2DPointsAndDepth no valid depth image"));
    // The detector is already built when this flag changes. That works because it reads the shared
    // configuration again at each detection.
    scene.config.KeypointDetector.useRobustFastHarris = true;
    detector.detectAgainst2DPointsAndDepth(pyramid, SLAM::ObservedMapPointVector(), nullptr, none, scene.camera, none,
                                           none, stats);
    EXPECT_EQ(1, log.countExactly(
                     "AR ERROR: RobustKeypointDetector::generateMaskFrom2DPointsAndDepth no valid depth image"));
    // The robust generator returns before it enters anything, so the list is as empty as begin
    // left it.
    EXPECT_EQ(0u, detector.getRobustDetector().getTrackedPositions().size());
}

// With -1 configured, the height of the image picks the maximum: 20 below 600 rows, 28 from 600 to
// 799 and 35 from 800 on. The cases stand on both sides of each step.
TEST_F(KeypointDetectorTest, PerCellMaximumResolvedByHeightInTheDetectorsOwnSettings) {
    struct Case {
        int height;
        int expected;
    } cases[] = {{480, 20}, {599, 20}, {600, 28}, {799, 28}, {800, 35}};
    for (const Case& c : cases) {
        AR::CV::Image8 flat;
        SLAM::ImagePyramid flatPyr;
        flatPyramid(640, c.height, flatPyr, flat);
        SLAM::KeypointDetector detector(scene.config);
        SLAM::Camera camera = SlamSearchTest::pinholeCamera(640, c.height, 500.0f);
        detector.detectAgainst2DPoints(flatPyr, SLAM::ObservedMapPointVector(), none, camera, none, none, stats);
        EXPECT_EQ(c.expected, detector.getDetectorSettings().maxPointsPerCell) << c.height;
        scene.config.KeypointDetector.useRobustFastHarris = true;
        detector.detectAgainst2DPoints(flatPyr, SLAM::ObservedMapPointVector(), none, camera, none, none, stats);
        // The robust detector keeps the number twice, in its own field and in the nested corner
        // settings, and both must carry the resolved value.
        EXPECT_EQ(uint32_t(c.expected), detector.getRobustDetector().getDetectorConfig().maxFeaturesInCell);
        EXPECT_EQ(c.expected, detector.getRobustDetector().getDetectorConfig().cornerConfig.maxPointsPerCell);
        // Set back because the next case builds its detector from the same configuration and
        // starts with the plain path.
        scene.config.KeypointDetector.useRobustFastHarris = false;
        // The shared configuration is never written.
        EXPECT_EQ(-1, scene.config.KeypointDetector.maxPointsPerCell);
    }
}

// First the selection under a total limit, then the mode that skips it and must return what a
// plain base detector finds.
TEST_F(KeypointDetectorTest, AtMostMaxPointsUnlessFilteringIsSkipped) {
    SLAM::KeypointDetector detector(scene.config);
    detector.detectAgainst2DPoints(pyramid, SLAM::ObservedMapPointVector(), none, scene.camera, none, none, stats);
    // Despite the name, this count is still the result of the selection with the configured
    // limits; it only lacks the limit of 150 set below.
    const size_t unlimited = detector.getKeypoints().size();
    ASSERT_GT(unlimited, 150u);
    scene.config.KeypointDetector.maxPoints = 150;
    detector.detectAgainst2DPoints(pyramid, SLAM::ObservedMapPointVector(), none, scene.camera, none, none, stats);
    EXPECT_LE(detector.getKeypoints().size(), 150u);
    EXPECT_GE(detector.getKeypoints().size(), 100u);
    EXPECT_EQ(detector.getKeypoints().size(), detector.getScores().size());
    // The selection runs cell by cell, rows top to bottom.
    int lastCell = -1;
    for (const Vec2F& p : detector.getKeypoints()) {
        // Cells are numbered row by row, eight to a row: position (100, 100) is in row 1, column 1
        // and gets 1 * 8 + 1 = 9. The number may repeat but must not go down from one keypoint to
        // the next.
        const int cell = int(p.getItem(1) * 6.0f / 480.0f) * 8 + int(p.getItem(0) * 8.0f / 640.0f);
        EXPECT_LE(lastCell, cell);
        lastCell = cell;
    }
    // Skipped: every masked detection in detection order, as the base finds them.
    scene.config.KeypointDetector.skipPointFiltering = true;
    detector.detectAgainst2DPoints(pyramid, SLAM::ObservedMapPointVector(), none, scene.camera, none, none, stats);
    AR::CV::FASTHarris::CONFIG plain = detector.getDetectorSettings();
    AR::CV::FASTHarris reference(plain);
    reference.getInterestPointFilter().setSize(Vec2I(640, 480));
    SLAM::KeypointDetectorStats s2;
    reference.getMaskedPoints(pyramid, s2);
    // Skipping the selection has to give more corners than even the first run, which still went
    // through it.
    ASSERT_GT(detector.getKeypoints().size(), unlimited);
    // The base's working list is not public: compare with the reference's own plain detection.
    AR::CV::FASTHarris::CONFIG noGrid = plain;
    // High enough that the total limit cannot shorten the list used for comparison.
    noGrid.maxPoints = 100000;
    AR::CV::FASTHarris all(noGrid);
    all.detect(pyramid, s2, false);
    ASSERT_EQ(all.getKeypoints().size(), detector.getKeypoints().size());
    for (uint32_t i = 0; i < all.getKeypoints().size(); ++i) {
        EXPECT_EQ(all.getKeypoints()[i], detector.getKeypoints()[i]);
        EXPECT_EQ(all.getScores()[i], detector.getScores()[i]);
    }
}

// Walks one detector through three states: the shared configuration, its own settings, and the
// configuration again. The configuration must come out unchanged.
TEST_F(KeypointDetectorTest, OwnSettingsReplaceTheConfigurationsUntilRestored) {
    SLAM::KeypointDetector detector(scene.config);
    // A copy by value, taken before anything changes, for the comparisons at the end.
    const SLAM::Config_Vesko::KeypointDetectorSettings shared = scene.config.KeypointDetector;
    EXPECT_FALSE(detector.usesOwnSettings());
    // Compares addresses: without own settings the detector refers to the configuration itself, so
    // later edits there reach it.
    EXPECT_EQ(&scene.config.KeypointDetector, &detector.getSettings());

    SLAM::KeypointDetector::Settings own = detector.getSettings();
    own.maxPoints = 150;
    own.maxPointsPerCell = 500;
    detector.useSettings(own);
    EXPECT_TRUE(detector.usesOwnSettings());
    EXPECT_EQ(150, detector.getSettings().maxPoints);
    detector.detectAgainst2DPoints(pyramid, SLAM::ObservedMapPointVector(), none, scene.camera, none, none, stats);
    EXPECT_LE(detector.getKeypoints().size(), 150u);
    EXPECT_GE(detector.getKeypoints().size(), 100u);
    // An explicit maximum is kept as given; only a configured -1 is replaced by height.
    EXPECT_EQ(500, detector.getDetectorSettings().maxPointsPerCell);
    // A change of the configuration does not reach a detector on its own settings.
    scene.config.KeypointDetector.maxPoints = 60;
    // With the configuration's 60 in effect, at most 60 corners could come back, so 100 or more
    // proves that the detector's own 150 still applies.
    detector.detectAgainst2DPoints(pyramid, SLAM::ObservedMapPointVector(), none, scene.camera, none, none, stats);
    EXPECT_GE(detector.getKeypoints().size(), 100u);
    // Put back so that the last run, on the configuration again, can exceed 150.
    scene.config.KeypointDetector.maxPoints = shared.maxPoints;

    // The robust twin reads the same settings.
    own.useRobustFastHarris = true;
    detector.useSettings(own);
    detector.detectAgainst2DPoints(pyramid, SLAM::ObservedMapPointVector(), none, scene.camera, none, none, stats);
    // The budget is maxPoints plus the tracked positions, here 150 + 0.
    EXPECT_EQ(150u, detector.getRobustDetector().getLastBudget());
    // An address check: in robust mode the detector hands out the twin's list itself, not a copy.
    // Once the mode is off again, the two lists must be different objects.
    EXPECT_EQ(&detector.getKeypoints(), &detector.getRobustDetector().getKeypoints());

    detector.useConfiguredSettings();
    EXPECT_FALSE(detector.usesOwnSettings());
    detector.detectAgainst2DPoints(pyramid, SLAM::ObservedMapPointVector(), none, scene.camera, none, none, stats);
    EXPECT_GT(detector.getKeypoints().size(), 150u);
    // Back to the value for 480 rows, so the 500 of the own settings is gone.
    EXPECT_EQ(20, detector.getDetectorSettings().maxPointsPerCell);
    EXPECT_NE(&detector.getKeypoints(), &detector.getRobustDetector().getKeypoints());
    // Nothing of it was written into the configuration.
    EXPECT_EQ(shared.maxPoints, scene.config.KeypointDetector.maxPoints);
    EXPECT_EQ(shared.numLevels, scene.config.KeypointDetector.numLevels);
    EXPECT_EQ(shared.maxPointsPerCell, scene.config.KeypointDetector.maxPointsPerCell);
    EXPECT_FALSE(scene.config.KeypointDetector.useRobustFastHarris);
}

// Map points are placed where the view's pixels meet the plane, so their projections are spread
// over the textured picture: 9 rows of 11 points.
TEST_F(KeypointDetectorTest, MapPointsMaskTheirProjections) {
    SLAM::SourceKeyframe* k1 = scene.addKeyframe(1, poseAt(Vec3F(0.0f, 0.0f, 0.0f), 0.0f, 0.0f, 0.0f));
    MaskSet blocked;
    for (int y = 60; y < 440; y += 47)
        for (int x = 60; x < 600; x += 53) {
            SLAM::SourceMapPoint* p = scene.addPoint(scene.planePoint(view, Vec2F(float(x), float(y))),
                                                     Vec3F(0, 0, -1), {k1});
            // The stamp is taken from the projection of the stored point rather than from the
            // starting pixel, as the detector has only the point to go by.
            stampInto(blocked, scene.project(view, p->getPosition()));
        }
    // A point behind the camera whose projection lands inside still masks (no sign test).
    scene.addPoint(view.inverse() * Vec3F(0.2f, 0.1f, -1.0f), Vec3F(0, 0, -1), {});
    // Dividing by the negative z flips the signs: x/z is -0.2 and y/z is -0.1, which at focal
    // length 500 is 100 pixels left of and 50 above the principal point.
    stampInto(blocked, scene.project(view, view.inverse() * Vec3F(0.2f, 0.1f, -1.0f)));
    SLAM::Vec2FVector b;
    b.push_back(Vec2F(321.0f, 243.0f));
    stampInto(blocked, b[0]);
    SLAM::KeypointDetector detector(scene.config);
    detector.detectAgainstMap(pyramid, view, scene.map, scene.camera, none, b, stats);
    const std::vector<Vec2F> found = keypoints(detector);
    ASSERT_GE(found.size(), 30u);
    for (const Vec2F& p : found) EXPECT_FALSE(masked(blocked, p)) << p.getItem(0) << " " << p.getItem(1);
    // A null map: only A and B.
    detector.detectAgainstMap(pyramid, view, nullptr, scene.camera, none, b, stats);
    size_t onMapPoints = 0;
    for (const Vec2F& p : keypoints(detector)) onMapPoints += masked(blocked, p) ? 1 : 0;
    // With no map, corners turn up again on the mask pixels blocked before. So it was the map
    // points that kept them free, not a lack of texture.
    EXPECT_GT(onMapPoints, 0u);
}

// Occlusion handling without depth: released observations free their region
// even under an old point; map points verified visible are masked, verified
// occluded ones released; the INFO line counts them.
TEST_F(KeypointDetectorTest, OcclusionHandlingMasksVisibleAndReleasesOccludedPoints) {
    // Two keyframes from slightly different places, entered as observers of every map point that
    // verification will look at.
    SLAM::SourceKeyframe* k1 = scene.addKeyframe(1, poseAt(Vec3F(-0.03f, 0.0f, 0.0f), 0.0f, 0.0f, 0.0f));
    SLAM::SourceKeyframe* k2 = scene.addKeyframe(2, poseAt(Vec3F(0.04f, 0.01f, 0.0f), 0.0f, 0.01f, 0.0f));
    SLAM::KeypointDetector detector(scene.config);
    detector.detectAgainst2DPoints(pyramid, SLAM::ObservedMapPointVector(), none, scene.camera, none, none, stats);
    const std::vector<Vec2F> free = keypoints(detector);
    ASSERT_GE(free.size(), 60u);

    SLAM::Vec2FVector positions, a;
    SLAM::MapPointUniqueIdVector ids;
    SLAM::ObservedMapPointVector observations;
    std::vector<SLAM::SourceMapPoint*> points;
    // Map points on free corners at least 30 pixels apart (stamps never
    // overlap), seen by both keyframes.
    std::vector<Vec2F> chosen(1, free[1]);
    // Starts at 2 because corner 1 is kept for the lost observation. That corner is already in the
    // chosen list, so map points keep their distance from it too.
    for (size_t i = 2; i < free.size(); ++i) {
        bool apart = true;
        // A stamp is 20 image pixels wide. At 30 pixels apart, two corners differ by more than 21
        // along at least one axis, which is enough to keep their stamps separate.
        for (const Vec2F& c : chosen) apart = apart && AR::Math::length(c - free[i]) >= 30.0f;
        if (!apart) continue;
        chosen.push_back(free[i]);
        SLAM::SourceMapPoint* p = scene.addPoint(scene.planePoint(view, free[i]), Vec3F(0, 0, -1), {k1, k2});
        points.push_back(p);
        positions.push_back(scene.project(view, p->getPosition()));
        ids.push_back(p->getId().uniqueId);
    }
    // A lost observation under an old point of A: released.
    SLAM::ObservedMapPoint lost;
    lost.posPix = free[1];
    lost.status = SLAM::ObservedMapPoint::STATUS_LOW_SCORE;
    observations.push_back(lost);
    // The same corner is now both an old point of A and a lost observation, and the release has to
    // win.
    a.push_back(free[1]);

    // What verification says, asked independently of the detection.
    SLAM::KeypointDetector probe(scene.config);
    MaskSet blocked, released;
    stampInto(released, free[1]);
    size_t visible = 0, occluded = 0;
    std::vector<bool> verifiedVisible;
    for (uint32_t i = 0; i < positions.size(); ++i) {
        float score = 0.0f;
        // Asked of a second detector, so the one under test starts its run undisturbed. Level 0
        // matches the level given to the detection below.
        const bool located = probe.verifyMapPoint(pyramid, scene.camera, 0, 1, *points[i], *scene.map, view, score);
        // Being located is not enough: a point found with a score of 99 counts as occluded here.
        verifiedVisible.push_back(located && score >= 100.0f);
    }
    // The depth mask lets two points per 40 x 40 cell through; the rest count visible, untouched.
    std::map<std::pair<int, int>, int> perCell;
    for (uint32_t i = 0; i < positions.size(); ++i) {
        const std::pair<int, int> cell(int(positions[i].getItem(0) * 16.0f / 640.0f),
                                       int(positions[i].getItem(1) * 12.0f / 480.0f));
        // The order of the two tests matters: a position outside the border ends the condition
        // before the counter is touched, so it does not use up one of the two places in its cell.
        // The third point of a cell reads 2 and is passed over.
        if (!SLAM::isInsideBorder(positions[i], scene.camera) || perCell[cell]++ >= 2) continue;
        if (verifiedVisible[i]) {
            stampInto(blocked, positions[i]);
            ++visible;
        } else {
            stampInto(released, positions[i]);
            ++occluded;
        }
    }
    // A release beats a mask, so mask pixels in both sets are expected to be free.
    for (const auto& m : released) blocked.erase(m);
    VkTest::LogCapture log;
    // No depth image is given, which sends the points through the depth mask and verification.
    detector.detectWithOcclusionHandling(pyramid, nullptr, scene.map->getMapPointSet(), *scene.map, observations,
                                         scene.camera, positions, ids, view, 0, a, none, stats);
    EXPECT_EQ(visible, detector.getVisibilityStats().verifiedVisible);
    EXPECT_EQ(occluded, detector.getVisibilityStats().verifiedOccluded);
    EXPECT_GT(visible, 0u);
    const std::vector<Vec2F> found = keypoints(detector);
    for (const Vec2F& p : found) EXPECT_FALSE(masked(blocked, p)) << p.getItem(0) << " " << p.getItem(1);
    // The released corner under A is found again.
    bool again = false;
    // Compared for exact equality, since the picture is the same and the corner must come back at
    // the very same place.
    for (const Vec2F& p : found) again = again || p == free[1];
    EXPECT_TRUE(again);
    const SLAM::KeypointDetector::VisibilityStats& s = detector.getVisibilityStats();
    char line[256];
    // The first number is what remains after the four counted groups: 12 positions with 0
    // occluded, 5 visible, 2 verified occluded and 4 verified visible leave 1 untested.
    std::snprintf(line, sizeof(line),
                  "visibility test: untestedVisibleMapPoints %zu / %zu : occluded %zu, visible %zu, verified "
                  "(occluded %zu, visible %zu)",
                  size_t(positions.size()) - s.occluded - s.visible - visible - occluded, size_t(positions.size()),
                  s.occluded, s.visible, occluded, visible);
    EXPECT_EQ(1, log.countExactly(std::string("AR INFO: ") + line)) << line;
}

// With a measured depth image each point is decided by comparing depths. All six are counted as
// occluded, and none is handed to the search in the picture.
TEST_F(KeypointDetectorTest, OcclusionHandlingWithDepthNeverVerifies) {
    SLAM::SourceKeyframe* k1 = scene.addKeyframe(1, poseAt(Vec3F(0.0f, 0.0f, 0.0f), 0.0f, 0.0f, 0.0f));
    SLAM::Vec2FVector positions;
    SLAM::MapPointUniqueIdVector ids;
    for (int i = 0; i < 6; ++i) {
        SLAM::SourceMapPoint* p =
            scene.addPoint(scene.planePoint(view, Vec2F(100.0f + 60.0f * float(i), 200.0f)), Vec3F(0, 0, -1), {k1});
        positions.push_back(scene.project(view, p->getPosition()));
        ids.push_back(p->getId().uniqueId);
    }
    // Depth 1.5 m: every point (about 1.95 m away) is behind it.
    auto depth = depthImage(320, 240, 320, 1500);
    SLAM::KeypointDetector detector(scene.config);
    detector.detectWithOcclusionHandling(pyramid, depth.get(), scene.map->getMapPointSet(), *scene.map,
                                         SLAM::ObservedMapPointVector(), scene.camera, positions, ids, view, 0, none,
                                         none, stats);
    // The stored 1500 is 1.5 m, so the points lie about 0.45 m behind the measured surface, far
    // more than the tolerance.
    EXPECT_EQ(6u, detector.getVisibilityStats().occluded);
    EXPECT_EQ(0u, detector.getVisibilityStats().verifiedOccluded + detector.getVisibilityStats().verifiedVisible);
    EXPECT_EQ(0.0f, stats.unused2);  // no depth mask built
}

// One detector called from two threads: the calls run one after the other
// under the detector's lock, each as it would alone.
TEST_F(KeypointDetectorTest, TwoThreadsShareOneDetector) {
    // Gives the result of an undisturbed single-threaded run as the yardstick.
    SLAM::KeypointDetector reference(scene.config);
    SLAM::Vec2FVector a;
    a.push_back(Vec2F(320.0f, 240.0f));
    reference.detectAgainst2DPoints(pyramid, SLAM::ObservedMapPointVector(), none, scene.camera, a, none, stats);
    const std::vector<Vec2F> expected = keypoints(reference);
    ASSERT_GT(expected.size(), 0u);
    SLAM::KeypointDetector shared(scene.config);
    auto work = [&](bool robustToo) {
        // Each thread has its own statistics, because a detection writes to the object it is
        // given; the fixture's one would be written by both at once.
        SLAM::KeypointDetectorStats own;
        for (int i = 0; i < 3; ++i) {
            shared.detectAgainst2DPoints(pyramid, SLAM::ObservedMapPointVector(), none, scene.camera, a, none, own);
            // Only one thread mixes in this other kind of detection, so the two threads also
            // compete with different calls.
            if (robustToo) shared.detect(pyramid, own, true);
        }
    };
    std::thread first(work, false);
    std::thread second(work, true);
    first.join();
    second.join();
    // Run after both joins, so the list compared below comes from this call. It must show no trace
    // of the detections before it.
    shared.detectAgainst2DPoints(pyramid, SLAM::ObservedMapPointVector(), none, scene.camera, a, none, stats);
    EXPECT_EQ(expected, keypoints(shared));
}
