/*
 * Pins down the status a map point search returns at its limits, and what it leaves in the output
 * position and score when it has no match. The fixture renders the scene's plane from an origin
 * pose into a pyramid, places points by the pixel at which that view sees them, and runs the old
 * or new search on a chosen level. Both helpers write to the shared members out and score, so a
 * test comparing two searches copies the first result before starting the second. Tests on the
 * tracker side call copyMap after adding their points, because they search the copied map.
 * Settings changed in scene.config between searches take effect although the finder already
 * exists.
 */
#include "MapPointFinderTestSupport.h"

#include "SLAM/trackermap/Keyframe.h"

#include "AR/CV/Image/ImageStack.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>

using namespace FinderTestSupport;
using SLAM::ObservedMapPoint;

namespace {

// Negative coordinates lie outside the image, so a position the search really found cannot be
// mistaken for this marker.
const Vec2F kUntouched(-7.0f, -7.0f);

// A view at the origin looking along +z: the pixel of a plane point on an exact
// ray comes out exact.
class StatusTest : public FinderTest {
protected:
    // The base class has built scene before the finder takes its config. Five levels give indices
    // 0 to 4, and level 4 is needed to step past the new search's last level.
    StatusTest() : origin(), finder(scene.config) { scene.renderPyramid(origin, 5, originPyramid, originImage); }

    // Both searches of a source point on a level of the origin view.
    STATUS searchNew(const SLAM::SourceMapPoint& point, uint32_t l = 0, int radius = 5) {
        // Resetting out shows whether the coming search wrote it. score is not reset and keeps the
        // value of the previous search until it is overwritten.
        out = kUntouched;
        // The level goes in twice, as the image to search and as its number, and the two must
        // agree. The radius counts pixels of that level, not of the full-resolution image.
        return finder.locatePointMapper(origin, scene.camera, originPyramid.level(l), int(l), point, *scene.map, radius,
                                        out, nullptr, score, Methods::NEW_METHOD);
    }
    STATUS searchOld(const SLAM::SourceMapPoint& point, uint32_t l = 0) {
        out = kUntouched;
        return finder.locatePointMapper(origin, scene.camera, originPyramid.level(l), int(l), point, *scene.map, 5, out,
                                        nullptr, score, Methods::OLD_METHOD);
    }
    // Intersects the ray through the pixel with the plane and registers the point with k1 and k2
    // as observers. The pixel may lie outside the image, which the border tests use.
    SLAM::SourceMapPoint* pointAtOriginPixel(float x, float y) {
        return scene.addPoint(scene.planePoint(origin, Vec2F(x, y)), kTowardsCameras, {k1, k2});
    }

    Pose origin;
    SLAM::ImagePyramid originPyramid;
    AR::CV::Image8 originImage;
    MapPointFinder finder;
    Vec2F out;
    float score = 0.0f;
};

}  // namespace

// The accepted range is half open: with a width of 320, x must satisfy 8 <= x < 320 - 8 = 312. So
// 8 itself passes and 312 itself fails.
TEST_F(StatusTest, BorderOfEightPixelsForTheOldSearch) {
    struct Case {
        float x;
        bool outside;
    };
    for (const Case& c : {Case{8.0f, false}, Case{7.99f, true}, Case{312.0f, true}, Case{311.99f, false}}) {
        // y stays at mid-height, far from the upper and lower borders, so that x alone decides the
        // outcome.
        SLAM::SourceMapPoint* point = pointAtOriginPixel(c.x, 120.0f);
        // 8 and 312 come out exact, 7.99 and 311.99 within float rounding.
        ASSERT_NEAR(c.x, scene.project(origin, point->getPosition()).getItem(0), 1e-4f);
        // On the limit itself the smallest rounding error would flip the result, so these two
        // projections must be exact before the status means anything.
        if (c.x == 8.0f || c.x == 312.0f) {
            ASSERT_EQ(c.x, scene.project(origin, point->getPosition()).getItem(0));
        }
        const STATUS status = searchOld(*point);
        // For the inner cases any status other than outside is accepted; whether the point is also
        // matched does not matter here.
        EXPECT_EQ(c.outside, status == ObservedMapPoint::STATUS_OUTSIDE_IMAGE) << c.x << ": " << int(status);
        if (c.outside) {
            EXPECT_EQ(kUntouched, out) << "out is left as it was";
        }
    }
}

// The border grows with the level's scale and is half open again: on level 1 x must satisfy 18 <=
// x < 320 - 18 = 302.
TEST_F(StatusTest, BorderOfRadiusPlusFourForTheNewSearch) {
    // Radius 5 on level 1: (5 + 4) * 2 = 18 full-resolution pixels.
    struct Case {
        float x;
        bool outside;
    };
    for (const Case& c : {Case{18.0f, false}, Case{17.99f, true}, Case{302.0f, true}, Case{301.99f, false}}) {
        SLAM::SourceMapPoint* point = pointAtOriginPixel(c.x, 120.0f);
        const STATUS status = searchNew(*point, 1, 5);
        EXPECT_EQ(c.outside, status == ObservedMapPoint::STATUS_OUTSIDE_IMAGE) << c.x << ": " << int(status);
        if (c.outside) {
            EXPECT_EQ(kUntouched, out);
        }
    }
    // Beyond the camera's field: the squared normalised radius above its limit.
    SLAM::SourceMapPoint* wide = pointAtOriginPixel(-200.0f, 120.0f);
    // Leaving the camera's field is reported with the same status as touching the image border, so
    // a caller cannot tell the two apart.
    EXPECT_EQ(int(ObservedMapPoint::STATUS_OUTSIDE_IMAGE), int(searchNew(*wide)));
}

TEST_F(StatusTest, PointsAtOrBehindTheCamera) {
    const Vec3F front = scene.planePoint(origin, Vec2F(160.0f, 120.0f));
    // Behind: the mirror image through the camera centre; at depth 0: the centre.
    for (const Vec3F& P : {Vec3F(0.0f, 0.0f, 0.0f) - front, Vec3F(0.0f, 0.0f, 0.0f)}) {
        SLAM::SourceMapPoint* point = scene.addPoint(P, kTowardsCameras, {});
        // The observation is entered by hand at a pixel well inside k1's image. Without it the
        // point would have no observation, and that could be reported instead of its depth.
        scene.observe(point, k1, Vec2F(100.0f, 100.0f));
        EXPECT_EQ(int(ObservedMapPoint::STATUS_BEHIND_CAMERA), int(searchNew(*point)));
        EXPECT_EQ(int(ObservedMapPoint::STATUS_BEHIND_CAMERA), int(searchOld(*point)));
    }
}

// An observation needs at least 6 pixels to the keyframe's border. One here is 5.9 from the left
// edge, the other at y = 234.1 is 5.9 from the bottom, so neither keyframe can serve as reference.
TEST_F(StatusTest, ObservationsTooNearTheBorderAreNotUsable) {
    SLAM::SourceMapPoint* point = scene.addPoint(scene.planePoint(origin, Vec2F(160.0f, 120.0f)), kTowardsCameras, {});
    scene.observe(point, k1, Vec2F(5.9f, 100.0f));
    scene.observe(point, k2, Vec2F(100.0f, 240.0f - 5.9f));
    EXPECT_EQ(int(ObservedMapPoint::STATUS_NO_USABLE_OBSERVATION), int(searchNew(*point)));
    EXPECT_EQ(int(ObservedMapPoint::STATUS_NO_USABLE_OBSERVATION), int(searchOld(*point)));
    // 6 pixels in is usable.
    scene.observe(point, k1, Vec2F(6.0f, 100.0f));
    // The observed pixel is made up and need not show the point, so the test asks just that the
    // observation is no longer rejected, not that a match is found.
    EXPECT_NE(int(ObservedMapPoint::STATUS_NO_USABLE_OBSERVATION), int(searchNew(*point)));
}

// The plane is 2 m in front of the view. The keyframe stands at z = 4, 2 m beyond the plane, and
// its half turn makes it look back at the view.
TEST_F(StatusTest, ViewsFromTheOtherSideOfThePoint) {
    // A keyframe behind the plane looking back at it: more than 90 degrees from the view.
    SLAM::SourceKeyframe* behind = scene.addKeyframe(7, poseAt(Vec3F(0.0f, 0.0f, 4.0f), 0.0f, 3.14159265f, 0.0f));
    SLAM::SourceMapPoint* point = scene.addPoint(scene.planePoint(origin, Vec2F(160.0f, 120.0f)), kTowardsCameras, {});
    // This is the point's sole observation, so the search has no better directed keyframe to fall
    // back on.
    scene.observe(point, behind, Vec2F(160.0f, 120.0f));
    EXPECT_EQ(int(ObservedMapPoint::STATUS_VIEW_ANGLE_TOO_LARGE), int(searchNew(*point)));
    EXPECT_EQ(int(ObservedMapPoint::STATUS_VIEW_ANGLE_TOO_LARGE), int(searchOld(*point)));
}

TEST_F(StatusTest, APointWithoutObservations) {
    SLAM::SourceMapPoint* point = scene.addPoint(scene.planePoint(origin, Vec2F(160.0f, 120.0f)), kTowardsCameras, {});
    // Asserts add up over calls. Clearing here, and running the new search first, lets the zero
    // below speak for the new search and the one after it for the old.
    quiet.clear();
    EXPECT_EQ(int(ObservedMapPoint::STATUS_NO_OBSERVATION), int(searchNew(*point)));
    EXPECT_EQ(0, quiet.allAsserts());
    // The old search has no status of its own for an empty observation list: it raises one assert
    // and then reports that none was usable.
    EXPECT_EQ(int(ObservedMapPoint::STATUS_NO_USABLE_OBSERVATION), int(searchOld(*point)));
    EXPECT_EQ(1, quiet.asserts("mp.getObservations().size() > 0"));
}

TEST_F(StatusTest, WarpsThatFail) {
    // The patch faces away from the keyframes.
    SLAM::SourceMapPoint* away =
        scene.addPoint(scene.planePoint(origin, Vec2F(160.0f, 120.0f)), Vec3F(0.0f, 0.0f, 1.0f), {k1, k2});
    // The normal points along +z, the viewing direction, so the keyframes would see the back of
    // the patch and no warp from them exists.
    EXPECT_EQ(int(ObservedMapPoint::STATUS_WARP_FAILED), int(searchNew(*away)));
    EXPECT_EQ(int(ObservedMapPoint::STATUS_WARP_FAILED), int(searchOld(*away)));
    // The new search stops at level 3.
    SLAM::SourceMapPoint* point = pointAtOriginPixel(160.0f, 120.0f);
    quiet.clear();
    // Radius 1 keeps the point clear of the border: (1 + 4) * 16 = 80 full-resolution pixels, and
    // y is 120. With the default radius 5 it would be 9 * 16 = 144, and the point would count as
    // outside the image.
    EXPECT_EQ(int(ObservedMapPoint::STATUS_WARP_FAILED), int(searchNew(*point, 4, 1)));
    EXPECT_EQ(1, quiet.asserts("curScale <= 3"));
    EXPECT_NE(int(ObservedMapPoint::STATUS_WARP_FAILED), int(searchNew(*point, 3, 1)));
}

// A keyframe without its camera is reported and gives no warp.
TEST_F(StatusTest, AKeyframeWithoutCamera) {
    SLAM::SourceMapPoint* point = pointAtOriginPixel(160.0f, 120.0f);
    // The tracker point looked up below exists only in the copy, so the copy has to be made after
    // the point is added.
    scene.copyMap();
    for (uint32_t i = 0; i < scene.copy.getKeyframes().size(); ++i) {
        // The copy hands out its keyframes as const, hence the cast. Both observers lose their
        // camera, so whichever one the search chooses has none.
        const_cast<SLAM::Keyframe&>(scene.copy.getKeyframes()[i]).camera = nullptr;
    }
    quiet.clear();
    EXPECT_EQ(int(ObservedMapPoint::STATUS_WARP_FAILED),
              int(finder.locatePointTracker(origin, scene.camera, originImage, 0, *scene.trackerPoint(point),
                                            scene.copy, nullptr, 5, out, nullptr, score, Methods::NEW_METHOD)));
    // One assert although both observers lack a camera: the search gives up on the chosen keyframe
    // and does not try the other.
    EXPECT_EQ(1, quiet.asserts("camera!=nullptr"));
}

// A keyframe twice as near as the view with a single level: W doubles, and an
// observation 7 pixels from the keyframe's border gives no 8 x 8 patch.
TEST_F(StatusTest, ThePatchCannotBeCutFromTheKeyframe) {
    // At 1 m from the plane against the view's 2 m the keyframe shows the patch twice as large.
    // With its single level there is no coarser image to make up for that.
    SLAM::SourceKeyframe* near = scene.addKeyframe(8, poseAt(Vec3F(0.0f, 0.0f, 1.0f), 0.0f, 0.0f, 0.0f), 1);
    SLAM::SourceMapPoint* point = scene.addPoint(scene.planePoint(origin, Vec2F(160.0f, 120.0f)), kTowardsCameras, {});
    // 7 pixels pass the 6 pixel limit for usable observations, but the doubled patch reaches 4 * 2
    // = 8 pixels from its centre and so crosses the border.
    scene.observe(point, near, Vec2F(7.0f, 120.0f));
    EXPECT_EQ(int(ObservedMapPoint::STATUS_NO_REFERENCE_PATCH), int(searchNew(*point)));
    // Unlike an outside status, this failure writes both outputs: the score becomes 0 and out
    // receives the predicted position.
    EXPECT_EQ(0.0f, score);
    EXPECT_EQ(scene.project(origin, point->getPosition()), out) << "the distorted projection";
    scene.observe(point, near, Vec2F(7.0f, 120.0f));
}

// The minimum is inclusive. The first search supplies the score, which then serves as the limit,
// so the test does not depend on how well this texture happens to match.
TEST_F(StatusTest, ScoreAtTheMinimumIsAccepted) {
    SLAM::SourceMapPoint* point = pointAtOriginPixel(160.0f, 120.0f);
    ASSERT_EQ(int(ObservedMapPoint::STATUS_FOUND), int(searchNew(*point)));
    const float found = score;
    const Vec2F at = out;
    // The limit is an int and NCC scores are whole numbers, so the conversion loses nothing and
    // the limit equals the score exactly.
    scene.config.Tracker.MapPoint.nccScoreMinimum = int(found);
    EXPECT_EQ(int(ObservedMapPoint::STATUS_FOUND), int(searchNew(*point)));
    EXPECT_EQ(at, out);
    scene.config.Tracker.MapPoint.nccScoreMinimum = int(found) + 1;
    EXPECT_EQ(int(ObservedMapPoint::STATUS_LOW_SCORE), int(searchNew(*point)));
    // A rejected match still reports its score, but its position is discarded: out falls back to
    // the projection, so callers must look at the status before using out.
    EXPECT_EQ(found, score);
    EXPECT_EQ(scene.project(origin, point->getPosition()), out) << "the distorted projection";
}

TEST_F(StatusTest, AnotherImageScoresLow) {
    SLAM::SourceMapPoint* point = pointAtOriginPixel(160.0f, 120.0f);
    // The fixed seed makes the noise, and with it the score, the same on every run.
    std::mt19937 rng(17);
    AR::CV::Image8 otherImage;
    otherImage.allocPixels(AR::CV::PixelPos(320, 240), AR::Common::MEMORY_ALIGNMENT_16);
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x) otherImage.at(x, y) = uint8_t(rng() % 256);
    // This call bypasses the helpers, so the marker has to be set by hand; the last check then
    // shows that out was really written.
    out = kUntouched;
    EXPECT_EQ(int(ObservedMapPoint::STATUS_LOW_SCORE),
              int(finder.locatePointMapper(origin, scene.camera, otherImage, 0, *point, *scene.map, 5, out, nullptr,
                                           score, Methods::NEW_METHOD)));
    EXPECT_LT(score, 85.0f);
    EXPECT_EQ(scene.project(origin, point->getPosition()), out);
}

TEST_F(StatusTest, TheContrastLimitedMatcherFindsThePointToo) {
    SLAM::SourceMapPoint* point = pointAtOriginPixel(160.0f, 120.0f);
    const Vec2F truth = scene.project(origin, point->getPosition());
    // Means within a factor 1.5: the view and the keyframes share their lighting.
    scene.config.MapPointFinder.limitNccBrightness = 1.5f;
    ASSERT_EQ(int(ObservedMapPoint::STATUS_FOUND), int(searchNew(*point)));
    // The truth is the exact projection while the match is refined from whole-pixel scores, so a
    // few tenths of a pixel are allowed.
    EXPECT_LT(distance(truth, out), 0.3f);
    ASSERT_EQ(int(ObservedMapPoint::STATUS_FOUND), int(searchOld(*point)));
    EXPECT_LT(distance(truth, out), 0.3f);
}

TEST_F(StatusTest, EsmMethodOnTheMapperSideSearchesAsTheNewMethod) {
    SLAM::SourceMapPoint* point = pointAtOriginPixel(160.0f, 120.0f);
    ASSERT_EQ(int(ObservedMapPoint::STATUS_FOUND), int(searchNew(*point)));
    const Vec2F expected = out;
    const float expectedScore = score;
    // On the mapper side ESM runs the new search, so the results must agree to the last bit. That
    // also relies on originImage holding the same pixels as pyramid level 0, which searchNew used.
    EXPECT_EQ(int(ObservedMapPoint::STATUS_FOUND),
              int(finder.locatePointMapper(origin, scene.camera, originImage, 0, *point, *scene.map, 5, out, nullptr,
                                           score, Methods::ESM_METHOD)));
    EXPECT_EQ(expected, out);
    EXPECT_EQ(expectedScore, score);
}

TEST_F(StatusTest, ScaleStatisticsOfTheOldSearch) {
    // Starting from -1 shows that getStats writes zeros itself when no sample has been taken.
    float minimum = -1, maximum = -1, mean = -1, variance = -1;
    finder.getStats(minimum, maximum, mean, variance);
    EXPECT_EQ(0.0f, minimum);
    EXPECT_EQ(0.0f, maximum);
    EXPECT_EQ(0.0f, mean);
    EXPECT_EQ(0.0f, variance);
    // Two points, one seen by a keyframe nearer to the plane than the view: two
    // different scales.
    SLAM::SourceMapPoint* a = pointAtOriginPixel(160.0f, 120.0f);
    searchOld(*a);
    finder.getStats(minimum, maximum, mean, variance);
    EXPECT_GT(minimum, 0.5f);
    // With one sample the minimum, maximum and mean coincide and the variance is 0.
    EXPECT_EQ(minimum, maximum);
    EXPECT_EQ(minimum, mean);
    EXPECT_EQ(0.0f, variance);
    const float first = minimum;
    // One level again, so the search cannot pick a coarser image and the sample stays at the plain
    // distance ratio 1.3 / 2 = 0.65.
    SLAM::SourceKeyframe* near = scene.addKeyframe(9, poseAt(Vec3F(0.0f, 0.0f, 0.7f), 0.0f, 0.0f, 0.0f), 1);
    SLAM::SourceMapPoint* b = scene.addPoint(scene.planePoint(origin, Vec2F(150.0f, 110.0f)), kTowardsCameras, {near});
    // The keyframe is 1.3 m from the plane, the view 2 m: a sample of about 0.65.
    ASSERT_EQ(int(ObservedMapPoint::STATUS_FOUND), int(searchOld(*b)));
    finder.getStats(minimum, maximum, mean, variance);
    EXPECT_EQ(first, maximum);
    EXPECT_NEAR(0.65f, minimum, 0.03f);
    EXPECT_FLOAT_EQ((minimum + maximum) / 2, mean);
    // The variance divides by the number of samples, not by one less. Two samples lie half their
    // difference from the mean: 0.65 and 1.05 would give 0.4 * 0.4 / 4 = 0.04.
    EXPECT_NEAR((maximum - minimum) * (maximum - minimum) / 4, variance, 1e-5f);
    // The new search takes no samples.
    searchNew(*a);
    // A separate variable keeps the earlier minimum for the comparison, since getStats overwrites
    // its arguments.
    float again = 0;
    finder.getStats(again, maximum, mean, variance);
    EXPECT_EQ(minimum, again);
}

// Code that steps from row to row by the image width instead of the pitch would slip by 13 pixels
// per row and read noise. Searching before and after the keyframe images are swapped exposes this.
TEST_F(StatusTest, PaddedKeyframeRowsGiveTheSamePatchToTheLibraryWarp) {
    SLAM::SourceMapPoint* point = pointAtOriginPixel(150.0f, 110.0f);
    scene.copyMap();
    const SLAM::MapPoint& trackerPoint = *scene.trackerPoint(point);
    Vec2F packedOut, packedEsmOut;
    float packedScore, packedEsmScore;
    ASSERT_EQ(int(ObservedMapPoint::STATUS_FOUND),
              int(finder.locatePointTracker(origin, scene.camera, originImage, 0, trackerPoint, scene.copy, nullptr, 5,
                                            packedOut, nullptr, packedScore, Methods::OLD_METHOD)));
    ASSERT_EQ(int(ObservedMapPoint::STATUS_FOUND),
              int(finder.locatePointTracker(origin, scene.camera, originImage, 0, trackerPoint, scene.copy, nullptr, 5,
                                            packedEsmOut, nullptr, packedEsmScore, Methods::ESM_METHOD)));
    // The same pyramids with rows padded by 13 pixels of noise.
    for (uint32_t i = 0; i < scene.copy.getKeyframes().size(); ++i) {
        SLAM::Keyframe& keyframe = const_cast<SLAM::Keyframe&>(scene.copy.getKeyframes()[i]);
        AR::CV::ImageStack::Ptr padded(new AR::CV::ImageStack());
        padded->resize(keyframe.cameraImage->size());
        for (uint32_t l = 0; l < padded->size(); ++l) {
            const AR::CV::Image8& source = (*keyframe.cameraImage)[l];
            const int w = source.size().getItem(0), h = source.size().getItem(1);
            AR::CV::Image8& level = (*padded)[l];
            // The first size is the visible image, the second the allocated one, whose rows are 13
            // pixels longer.
            level.allocPixels(AR::CV::PixelPos(w, h), AR::CV::PixelPos(w + 13, h), AR::Common::MEMORY_ALIGNMENT_16);
            for (int y = 0; y < h; ++y) {
                // atInternal also reaches the padding columns. Visible pixels are copied
                // unchanged, and the filler varies with x and y so that reading it would alter the
                // patch.
                for (int x = 0; x < w + 13; ++x) level.atInternal(x, y) = x < w ? source.at(x, y) : uint8_t(x * 37 + y);
            }
        }
        keyframe.cameraImage = padded;
    }
    Vec2F paddedOut;
    float paddedScore;
    ASSERT_EQ(int(ObservedMapPoint::STATUS_FOUND),
              int(finder.locatePointTracker(origin, scene.camera, originImage, 0, trackerPoint, scene.copy, nullptr, 5,
                                            paddedOut, nullptr, paddedScore, Methods::OLD_METHOD)));
    // The visible pixels are identical, so position and score must match exactly, without a
    // tolerance.
    EXPECT_EQ(packedOut, paddedOut);
    EXPECT_EQ(packedScore, paddedScore);
    // The ESM template is cut and smoothed row by row of the pitch as well.
    ASSERT_EQ(int(ObservedMapPoint::STATUS_FOUND),
              int(finder.locatePointTracker(origin, scene.camera, originImage, 0, trackerPoint, scene.copy, nullptr, 5,
                                            paddedOut, nullptr, paddedScore, Methods::ESM_METHOD)));
    EXPECT_EQ(packedEsmOut, paddedOut);
}

// The old search runs on level 4 with the factor 1/16; the new one stops at 3.
TEST(FinderLevels, TheOldSearchAcceptsLevelFour) {
    LogCapture quiet(AR::Common::Logger::LEVEL_WARNING);
    // At 640 x 480 level 4 still measures 40 x 30 pixels, which leaves room around the centre
    // point.
    SearchScene scene(SlamSearchTest::pinholeCamera(640, 480, 512.0f));
    const Pose view;
    SLAM::ImagePyramid pyramid;
    AR::CV::Image8 image;
    scene.renderPyramid(view, 5, pyramid, image);
    SLAM::SourceKeyframe* keyframe = scene.addKeyframe(1, view);
    SLAM::SourceMapPoint* point = scene.addPoint(scene.planePoint(view, Vec2F(320.0f, 240.0f)), kTowardsCameras, {keyframe});
    MapPointFinder finder(scene.config);
    Vec2F out;
    float score;
    const STATUS old = finder.locatePointMapper(view, scene.camera, pyramid.level(4), 4, *point, *scene.map, 5, out,
                                                nullptr, score, Methods::OLD_METHOD);
    EXPECT_NE(int(ObservedMapPoint::STATUS_WARP_FAILED), int(old));
    EXPECT_NE(int(ObservedMapPoint::STATUS_OUTSIDE_IMAGE), int(old));
    // The old search must accept the level silently, where the new one raises its level assert.
    EXPECT_EQ(0, quiet.allAsserts());
    float minimum, maximum, mean, variance;
    // One search took one sample, so the maximum is that sample. M' has determinant 1/256, whose
    // root is 1/16, and 1/16 * 8 = 0.5.
    finder.getStats(minimum, maximum, mean, variance);
    // The keyframe is the view: M' = I / 16, and the level nearest 1/16 among the
    // keyframe's four is 3; the sample is sqrt|det M'| 2^3 = 0.5.
    EXPECT_NEAR(0.5f, maximum, 1e-3f);
}

TEST_F(StatusTest, ACallersObservationThatIsGoneIsCountedAndReplaced) {
    SLAM::SourceMapPoint* point = pointAtOriginPixel(160.0f, 120.0f);
    scene.copyMap();
    const SLAM::MapPoint& trackerPoint = *scene.trackerPoint(point);
    ASSERT_EQ(2u, trackerPoint.getNumObservations());

    // The address is never dereferenced. Being non-null, it proves that the call itself resets
    // chosen.
    const SLAM::MapPoint::Observation* chosen = reinterpret_cast<const SLAM::MapPoint::Observation*>(1);
    EXPECT_TRUE(SLAM::getPrecomputedBestObservation(trackerPoint, scene.copy, nullptr, chosen));
    EXPECT_EQ(nullptr, chosen);
    const SLAM::ObservationId::UniqueId invalid = SLAM::ObservationId::INVALID_UNIQUEID;
    // The invalid id counts as no request, just like a null pointer: the call succeeds, chooses
    // nothing and reports no loss.
    EXPECT_TRUE(SLAM::getPrecomputedBestObservation(trackerPoint, scene.copy, &invalid, chosen));
    EXPECT_EQ(nullptr, chosen);
    const SLAM::ObservationId::UniqueId second = trackerPoint.getObservations()[1].observationId;
    EXPECT_TRUE(SLAM::getPrecomputedBestObservation(trackerPoint, scene.copy, &second, chosen));
    // The result points into the tracker point's own observation list and is not a copy.
    EXPECT_EQ(&trackerPoint.getObservations()[1], chosen);
    const SLAM::SourceMapPoint::Observation* sourceChosen = nullptr;
    EXPECT_TRUE(SLAM::getPrecomputedBestObservation(*point, *scene.map, &second, sourceChosen));
    EXPECT_EQ(nullptr, sourceChosen) << "the mapper side never takes a caller's observation";

    const SLAM::ObservationId::UniqueId gone(999);
    LogCapture log(AR::Common::Logger::LEVEL_INFO);
    // The count belongs to the class, not to one finder, so earlier tests may have raised it; the
    // checks below work relative to this value.
    const uint32_t before = MapPointFinder::getLostObservationCount();
    EXPECT_FALSE(SLAM::getPrecomputedBestObservation(trackerPoint, scene.copy, &gone, chosen));
    EXPECT_EQ(nullptr, chosen);
    for (int call = 1; call <= 2; ++call) {
        // The automatic choice takes over.
        EXPECT_EQ(int(ObservedMapPoint::STATUS_FOUND),
                  int(finder.locatePointTracker(origin, scene.camera, originImage, 0, trackerPoint, scene.copy, &gone,
                                                5, out, nullptr, score, Methods::NEW_METHOD)));
    }
    // One loss comes from the direct call above and one from each of the two searches, although
    // both searches still find the point.
    EXPECT_EQ(before + 3, MapPointFinder::getLostObservationCount());
    const std::string line =
        "MapPoint Observation lost: MapPtId: " + std::to_string(AR::Common::idValue(trackerPoint.getUniqueId())) +
        "  ObsId: 999 (2 observations) - Overall lost: " + std::to_string(before + 3);
    // Each loss logs the total reached so far, so just the last of the three lines ends in before
    // + 3.
    EXPECT_EQ(1, log.countEnding(line));
}
