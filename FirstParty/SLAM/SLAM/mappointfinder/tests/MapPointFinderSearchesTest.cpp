// The choice of the reference observation, and the ellipse, multi-point and ESM
// searches of the map-point finder.
#include "MapPointFinderTestSupport.h"

#include "SLAM/trackermap/Keyframe.h"

#include "AR/CV/Image/ImageOps.h"
#include "AR/CV/Image/ImageStack.h"
#include "AR/CV/Match/PatchMatch8x8.h"
#include "AR/CV/Raster/RasterCircleLegacy.h"
#include "AR/Math/Conversion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>

using namespace FinderTestSupport;
using AR::Math::Matrix22F;
using SLAM::ObservedMapPoint;

namespace {

// ---- the choice of the reference observation ----

// The view at (0, 0, -1) looking along +z and the point at the origin: the
// point's depth in the view is exactly 1 and the direction to the view (0, 0, -1).
class ChoiceTest : public ::testing::Test {
protected:
    ChoiceTest() : scene(sceneCamera()), view(poseAt(Vec3F(0.0f, 0.0f, -1.0f), 0, 0, 0)), quiet(2) {}

    SLAM::SourceKeyframe* keyframeAt(uint16_t uid, const Vec3F& centre) {
        return scene.addKeyframe(uid, poseAt(centre, 0, 0, 0), 1);
    }
    SLAM::SourceMapPoint* pointSeenBy(const std::vector<SLAM::SourceKeyframe*>& keyframes) {
        SLAM::SourceMapPoint* point = scene.addPoint(Vec3F(0, 0, 0), kTowardsCameras, {});
        for (SLAM::SourceKeyframe* keyframe : keyframes) scene.observe(point, keyframe, Vec2F(100.0f, 100.0f));
        return point;
    }
    const SLAM::SourceMapPoint::Observation* choose(const SLAM::SourceMapPoint& point, STATUS& status, int level = 0) {
        MapPointFinder finder(scene.config);
        status = ObservedMapPoint::STATUS_NO_OBSERVATION;
        return finder.getBestObservation(point, *scene.map, view, level, scene.camera, status);
    }
    static const SLAM::SourceMapPoint::Observation* of(const SLAM::SourceMapPoint& point,
                                                       const SLAM::SourceKeyframe* keyframe) {
        return point.getObservationForKeyframe(keyframe->getId());
    }

    SearchScene scene;
    Pose view;
    LogCapture quiet;
};

}  // namespace

TEST_F(ChoiceTest, EqualDepthRatiosGoToTheLaterObservation) {
    // Depths 0.5 and 2 against the view's 1: ratios 2 and 2, both within 30 degrees.
    SLAM::SourceKeyframe* nearer = keyframeAt(1, Vec3F(0.05f, 0.0f, -0.5f));
    SLAM::SourceKeyframe* farther = keyframeAt(2, Vec3F(-0.05f, 0.0f, -2.0f));
    STATUS status;
    SLAM::SourceMapPoint* a = pointSeenBy({nearer, farther});
    EXPECT_EQ(of(*a, farther), choose(*a, status));
    SLAM::SourceMapPoint* b = pointSeenBy({farther, nearer});
    EXPECT_EQ(of(*b, nearer), choose(*b, status));
    // A smaller ratio wins wherever it stands.
    SLAM::SourceKeyframe* close = keyframeAt(3, Vec3F(0.0f, 0.05f, -1.2f));
    SLAM::SourceMapPoint* c = pointSeenBy({nearer, close, farther});
    EXPECT_EQ(of(*c, close), choose(*c, status));
}

TEST_F(ChoiceTest, ExactlyThirtyDegreesIsNoCandidate) {
    // A keyframe centre (x, 0, -z) whose cosine with the view's direction,
    // computed as the finder computes it, is exactly 0.8660254 (z from 1 up: not
    // every depth has such an x).
    const float target = 0.8660254f;
    auto cosine = [](float x, float z) {
        Vec3F Dk = Vec3F(x, 0.0f, -z) - Vec3F(0, 0, 0);
        Dk = Dk / AR::Math::length(Dk);
        return AR::Math::dot(Dk, Vec3F(0.0f, 0.0f, -1.0f));
    };
    float x = 0.0f, z = 0.0f;
    for (int i = 0; i < 40 && z == 0.0f; ++i) {
        const float depth = 1.0f + 0.01f * float(i);
        const float start = depth * 0.57735026f;
        for (float a = start * (1.0f - 1e-5f); a < start * (1.0f + 1e-5f); a = std::nextafter(a, 1.0f)) {
            if (cosine(a, depth) == target) {
                x = a;
                z = depth;
                break;
            }
        }
    }
    ASSERT_NE(0.0f, z);
    ASSERT_EQ(target, cosine(x, z));
    SLAM::SourceKeyframe* thirty = keyframeAt(1, Vec3F(x, 0.0f, -z));                      // ratio z, below 1.4
    SLAM::SourceKeyframe* twenty = keyframeAt(2, Vec3F(1.5f * 0.36397023f, 0.0f, -1.5f));  // ratio 1.5
    SLAM::SourceKeyframe* forty = keyframeAt(3, Vec3F(0.83909963f, 0.0f, -1.0f));          // ratio 1
    STATUS status;
    // The 20-degree keyframe is the only candidate, although its ratio is larger.
    SLAM::SourceMapPoint* a = pointSeenBy({thirty, twenty});
    EXPECT_EQ(of(*a, twenty), choose(*a, status));
    // Without a candidate the smallest angle decides.
    SLAM::SourceMapPoint* b = pointSeenBy({forty, thirty});
    EXPECT_EQ(of(*b, thirty), choose(*b, status));
}

TEST_F(ChoiceTest, TheBorderMarginGrowsWithTheLevel) {
    SLAM::SourceKeyframe* keyframe = keyframeAt(1, Vec3F(0.0f, 0.0f, -0.5f));
    SLAM::SourceMapPoint* point = scene.addPoint(Vec3F(0, 0, 0), kTowardsCameras, {});
    scene.observe(point, keyframe, Vec2F(11.9f, 100.0f));
    STATUS status;
    EXPECT_EQ(of(*point, keyframe), choose(*point, status, 0));
    EXPECT_EQ(nullptr, choose(*point, status, 1)) << "12 pixels on level 1";
    EXPECT_EQ(int(ObservedMapPoint::STATUS_NO_USABLE_OBSERVATION), int(status));
}

namespace {

// ---- the searches around a keyframe taken where the view is ----

// A keyframe at the view's pose: the reference patch of an observation is the
// view's own image around the observed position.
class SameViewTest : public ::testing::Test {
protected:
    SameViewTest() : scene(sceneCamera()), view(), quiet(2), finder(scene.config) {
        keyframe = scene.addKeyframe(1, view);
        scene.render(view, image);
    }

    SLAM::SourceMapPoint* pointObservedAt(const Vec2F& projection, const Vec2F& observed) {
        SLAM::SourceMapPoint* point = scene.addPoint(scene.planePoint(view, projection), kTowardsCameras, {});
        scene.observe(point, keyframe, observed);
        return point;
    }
    STATUS ellipse(const SLAM::SourceMapPoint& point, const Vec2F& axes, int minimum, int level = 0) {
        out = Vec2F(-7, -7);
        return finder.locatePointMapper(view, scene.camera, image, level, point, *scene.map, axes,
                                        Matrix22F(1, 0, 0, 1), minimum, out, nullptr);
    }
    // Every keyframe of the copy shows the image given instead of its own.
    void replaceKeyframeImages(const AR::CV::Image8& replacement) {
        for (uint32_t i = 0; i < scene.copy.getKeyframes().size(); ++i) {
            SLAM::Keyframe& copied = const_cast<SLAM::Keyframe&>(scene.copy.getKeyframes()[i]);
            AR::CV::ImageStack::Ptr stack(new AR::CV::ImageStack());
            stack->resize(1);
            AR::CV::ImageStack::copyLevel(replacement, (*stack)[0]);
            copied.cameraImage = stack;
        }
    }

    SearchScene scene;
    Pose view;
    LogCapture quiet;
    MapPointFinder finder;
    SLAM::SourceKeyframe* keyframe;
    AR::CV::Image8 image;
    Vec2F out;
};

}  // namespace

TEST_F(SameViewTest, EllipseScoresOnlyThePixelsInsideIt) {
    // The reference is the block 3 pixels right of and below the prediction: the
    // 9 x 9 box of half extent 4 holds it, the circle of radius 2 does not.
    const Vec2F centre(150.0f, 110.0f), elsewhere(153.0f, 113.0f);
    SLAM::SourceMapPoint* point = pointObservedAt(centre, elsewhere);
    const STATUS inCircle = ellipse(*point, Vec2F(2.0f, 2.0f), 4);
    EXPECT_GT(distance(elsewhere, out), 0.9f) << int(inCircle);
    ASSERT_EQ(int(ObservedMapPoint::STATUS_FOUND), int(ellipse(*point, Vec2F(5.0f, 5.0f), 4)));
    EXPECT_LT(distance(elsewhere, out), 0.3f);
}

TEST_F(SameViewTest, EllipseBoxReachingPastTheLeftBorderStartsAtZero) {
    SLAM::SourceMapPoint* point = pointObservedAt(Vec2F(20.0f, 110.0f), Vec2F(6.0f, 110.0f));
    ASSERT_EQ(int(ObservedMapPoint::STATUS_FOUND), int(ellipse(*point, Vec2F(30.0f, 2.0f), 2)));
    EXPECT_LT(distance(Vec2F(6.0f, 110.0f), out), 0.3f);
}

TEST_F(SameViewTest, EllipseNeedsANormal) {
    SLAM::SourceMapPoint* point = pointObservedAt(Vec2F(150.0f, 110.0f), Vec2F(150.0f, 110.0f));
    point->setNormalStatus(SLAM::SourceMapPoint::NULL_ESTIMATE);
    quiet.clear();
    EXPECT_EQ(int(ObservedMapPoint::STATUS_WARP_FAILED), int(ellipse(*point, Vec2F(3.0f, 3.0f), 2)));
    EXPECT_EQ(1, quiet.asserts("mp.getNormalEstimationStatus() != SourceMapPoint::NULL_ESTIMATE"));
    EXPECT_EQ(1, quiet.asserts("sqrLength(estimatedNormal) > 0"));
    point->setNormalStatus(SLAM::SourceMapPoint::SETTLED_NORMAL);
    EXPECT_EQ(int(ObservedMapPoint::STATUS_FOUND), int(ellipse(*point, Vec2F(3.0f, 3.0f), 2)));
}

namespace {

// An image that repeats every 2 columns: the reference patch matches at every
// second column.
AR::CV::Image8 stripes() {
    std::mt19937 rng(3);
    AR::CV::Image8 image;
    image.allocPixels(AR::CV::PixelPos(320, 240), AR::Common::MEMORY_ALIGNMENT_16);
    for (int y = 0; y < 240; ++y) {
        const uint8_t a = uint8_t(rng() % 256), b = uint8_t(rng() % 256);
        for (int x = 0; x < 320; ++x) image.at(x, y) = x % 2 ? a : b;
    }
    return image;
}

}  // namespace

TEST_F(SameViewTest, MultiPointReturnsTheFirstMatchesUpToTheMaximum) {
    const Vec2F at(150.0f, 110.0f);
    SLAM::SourceMapPoint* point = pointObservedAt(at, at);
    scene.copyMap();
    const AR::CV::Image8 striped = stripes();
    replaceKeyframeImages(striped);
    const SLAM::MapPoint& trackerPoint = *scene.trackerPoint(point);

    // The matcher's own list for the same patch and window: the keyframe pose is
    // the view's, so the patch is the image's block around the observation.
    AR::CV::PatchMatch8x8::Patch small;
    typedef AR::Math::Fx32_T<16> Fixed;
    ASSERT_TRUE(AR::CV::ImageOps::transform(
        striped, AR::Math::Vec2X32(Fixed::fromRaw(150 << 16), Fixed::fromRaw(110 << 16)),
        AR::Math::Matrix22X32(Fixed::fromRaw(65536), Fixed::fromRaw(0), Fixed::fromRaw(0), Fixed::fromRaw(65536)),
        small, false));
    AR::CV::PatchMatch8x8 matcher;
    AR::CV::PatchMatch8x8::CONFIG config;
    config.method = AR::CV::PatchMatch8x8::METHOD_NCC;
    config.minScoreSubPixel = 85.0f;
    config.min12x11Pixels = 133;
    config.noiseSigma = 70.0f;
    matcher.findAll(striped, small, AR::Math::Vec2I(150, 110), AR::CV::RasterCircleLegacy(5), config, 85.0f);
    ASSERT_GE(matcher.matches.size(), 5u) << "columns 146 to 154";

    Vec2F positions[4] = {Vec2F(-1, -1), Vec2F(-1, -1), Vec2F(-1, -1), Vec2F(-1, -1)};
    float scores[4] = {-1, -1, -1, -1};
    Vec2F normalised, predicted;
    unsigned int count = 99;
    ASSERT_EQ(int(ObservedMapPoint::STATUS_FOUND),
              int(finder.locateMultiPointTracker(view, scene.camera, striped, 0, trackerPoint, scene.copy, nullptr, 5,
                                                 positions, normalised, predicted, nullptr, scores, 3, count,
                                                 Methods::NEW_METHOD)));
    EXPECT_EQ(3u, count);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(matcher.matches[i].position, positions[i]) << i;
        EXPECT_EQ(matcher.matches[i].score, scores[i]) << i;
    }
    EXPECT_EQ(Vec2F(-1, -1), positions[3]);
    EXPECT_EQ(-1.0f, scores[3]);
    EXPECT_EQ(at, predicted);
    EXPECT_NEAR((150.0f - 160.0f) / 256.0f, normalised.getItem(0), 1e-6f);
}

TEST_F(SameViewTest, MultiPointWithOneCandidateSearchesOnce) {
    const Vec2F at(150.0f, 110.0f);
    SLAM::SourceMapPoint* point = pointObservedAt(at, at);
    scene.copyMap();
    const SLAM::MapPoint& trackerPoint = *scene.trackerPoint(point);
    Vec2F positions[1];
    float scores[1];
    Vec2F normalised, predicted;
    unsigned int count = 99;
    ASSERT_EQ(int(ObservedMapPoint::STATUS_FOUND),
              int(finder.locateMultiPointTracker(view, scene.camera, image, 0, trackerPoint, scene.copy, nullptr, 3,
                                                 positions, normalised, predicted, nullptr, scores, 1, count,
                                                 Methods::NEW_METHOD)));
    EXPECT_EQ(1u, count);
    EXPECT_LT(distance(at, positions[0]), 0.2f);
    EXPECT_GE(scores[0], 120.0f);

    // Nothing alike in a noise image: no match, no candidate.
    std::mt19937 rng(9);
    AR::CV::Image8 noise;
    noise.allocPixels(AR::CV::PixelPos(320, 240), AR::Common::MEMORY_ALIGNMENT_16);
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x) noise.at(x, y) = uint8_t(rng() % 256);
    Vec2F many[3];
    float manyScores[3];
    count = 99;
    EXPECT_EQ(
        int(ObservedMapPoint::STATUS_LOW_SCORE),
        int(finder.locateMultiPointTracker(view, scene.camera, noise, 0, trackerPoint, scene.copy, nullptr, 3, many,
                                           normalised, predicted, nullptr, manyScores, 3, count, Methods::NEW_METHOD)));
    EXPECT_EQ(0u, count);
}

// No room for a candidate: nothing is searched and nothing written.
TEST_F(SameViewTest, MultiPointWithNoRoomWritesNothing) {
    const Vec2F at(150.0f, 110.0f);
    SLAM::SourceMapPoint* point = pointObservedAt(at, at);
    scene.copyMap();
    Vec2F position(-3, -3), normalised(-3, -3), predicted(-3, -3);
    float score = -3;
    unsigned int count = 99;
    EXPECT_EQ(int(ObservedMapPoint::STATUS_NO_OBSERVATION),
              int(finder.locateMultiPointTracker(view, scene.camera, image, 0, *scene.trackerPoint(point), scene.copy,
                                                 nullptr, 3, &position, normalised, predicted, nullptr, &score, 0,
                                                 count, Methods::NEW_METHOD)));
    EXPECT_EQ(0u, count);
    EXPECT_EQ(Vec2F(-3, -3), position);
    EXPECT_EQ(-3.0f, score);
    EXPECT_EQ(Vec2F(-3, -3), normalised);
    EXPECT_EQ(Vec2F(-3, -3), predicted);
}

namespace {

class EsmTest : public SameViewTest {
protected:
    STATUS esm(const SLAM::SourceMapPoint* point, const AR::CV::Image8& searched, int level = 0) {
        out = Vec2F(-7, -7);
        score = -1.0f;
        return finder.locatePointTracker(view, scene.camera, searched, level, *scene.trackerPoint(point), scene.copy,
                                         nullptr, 5, out, nullptr, score, Methods::ESM_METHOD);
    }
    float score = 0.0f;
};

}  // namespace

TEST_F(EsmTest, TheTemplateNeedsHalfPlusOnePixelsToTheBorder) {
    // 12 x 12: half 6, the centre at least 7 pixels in.
    SLAM::SourceMapPoint* seven = pointObservedAt(Vec2F(150.0f, 110.0f), Vec2F(7.0f, 110.0f));
    SLAM::SourceMapPoint* six = pointObservedAt(Vec2F(150.0f, 110.0f), Vec2F(6.0f, 110.0f));
    scene.copyMap();
    EXPECT_NE(int(ObservedMapPoint::STATUS_OUTSIDE_IMAGE), int(esm(seven, image)));
    EXPECT_EQ(int(ObservedMapPoint::STATUS_OUTSIDE_IMAGE), int(esm(six, image)));
    EXPECT_EQ(-1.0f, score) << "the score is written only at the end";
}

// The template is read at the observed point, not at its own centre: with the
// full model's centre (6.5, 6.5) a whole-pixel observation would come back half
// a pixel off on both axes.
TEST_F(EsmTest, FindsTheObservedPointItself) {
    for (const Vec2F& at : {Vec2F(150.0f, 110.0f), Vec2F(171.3f, 97.8f)}) {
        SLAM::SourceMapPoint* point = pointObservedAt(at, at);
        scene.copyMap();
        ASSERT_EQ(int(ObservedMapPoint::STATUS_FOUND), int(esm(point, image)));
        EXPECT_LT(distance(at, out), 0.2f) << at.getItem(0);
        EXPECT_EQ(120.0f, score);
    }
}

// A perfect match has no residual: RMS 0 counts as a failed alignment. A ramp
// keeps its values under the template's 3 x 3 smoothing; the similarity model
// can align on it.
TEST_F(EsmTest, APerfectMatchAndAnRmsAboveTheLimitFail) {
    AR::CV::Image8 ramp;
    ramp.allocPixels(AR::CV::PixelPos(320, 240), AR::Common::MEMORY_ALIGNMENT_16);
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x) ramp.at(x, y) = uint8_t((x + 2 * y) & 255);
    SLAM::SourceMapPoint* point = pointObservedAt(Vec2F(100.0f, 50.0f), Vec2F(100.0f, 50.0f));
    scene.copyMap();
    replaceKeyframeImages(ramp);
    scene.config.MapPointFinder.ESMMethod.numModelParameters = 4;
    EXPECT_EQ(int(ObservedMapPoint::STATUS_LOW_SCORE), int(esm(point, ramp)));
    EXPECT_EQ(0.0f, score);

    SLAM::SourceMapPoint* textured = pointObservedAt(Vec2F(150.0f, 110.0f), Vec2F(150.0f, 110.0f));
    scene.copyMap();
    ASSERT_EQ(int(ObservedMapPoint::STATUS_FOUND), int(esm(textured, image)));
    scene.config.MapPointFinder.ESMMethod.maxRMSE = 1e-4f;
    EXPECT_EQ(int(ObservedMapPoint::STATUS_LOW_SCORE), int(esm(textured, image)));
    EXPECT_EQ(0.0f, score);
}

TEST_F(EsmTest, UnknownModelsAreReportedAndReplaced) {
    SLAM::SourceMapPoint* point = pointObservedAt(Vec2F(150.0f, 110.0f), Vec2F(150.0f, 110.0f));
    scene.copyMap();
    scene.config.MapPointFinder.ESMMethod.numModelParameters = 6;
    quiet.clear();
    EXPECT_EQ(int(ObservedMapPoint::STATUS_FOUND), int(esm(point, image)));
    EXPECT_EQ(1, quiet.asserts("modelType == 4 || modelType == 8"));
    scene.config.MapPointFinder.ESMMethod.numModelParameters = 8;
    scene.config.MapPointFinder.ESMMethod.typeApperance = 3;
    quiet.clear();
    EXPECT_EQ(int(ObservedMapPoint::STATUS_FOUND), int(esm(point, image)));
    EXPECT_EQ(1, quiet.asserts("appearanceType == 0 || appearanceType == 1 || appearanceType == 2"));
}

namespace {

// A keyframe at a different distance from the plane than the view.
class EsmScaleTest : public ::testing::Test {
protected:
    EsmScaleTest() : scene(sceneCamera()), view(), quiet(2), finder(scene.config) { scene.render(view, image); }

    // The point at the view's pixel, seen by a keyframe at keyframeCentre; searched by ESM.
    STATUS search(const Vec3F& keyframeCentre, const Vec2F& pixel, Vec2F& truth) {
        SLAM::SourceKeyframe* keyframe = scene.addKeyframe(uid++, poseAt(keyframeCentre, 0, 0, 0));
        SLAM::SourceMapPoint* point = scene.addPoint(scene.planePoint(view, pixel), kTowardsCameras, {keyframe});
        scene.copyMap();
        truth = scene.project(view, point->getPosition());
        float score;
        return finder.locatePointTracker(view, scene.camera, image, 0, *scene.trackerPoint(point), scene.copy, nullptr,
                                         5, out, nullptr, score, Methods::ESM_METHOD);
    }

    SearchScene scene;
    Pose view;
    LogCapture quiet;
    MapPointFinder finder;
    AR::CV::Image8 image;
    Vec2F out;
    uint16_t uid = 1;
};

}  // namespace

// A keyframe twice as near: its level 1 matches the view's resolution, and the
// result, at x = 250 in the view, lies beyond that level's 160 columns but in
// the searched image.
TEST_F(EsmScaleTest, AKeyframeNearerToThePlaneUsesACoarserLevel) {
    Vec2F truth;
    ASSERT_EQ(int(ObservedMapPoint::STATUS_FOUND), int(search(Vec3F(0.5f, 0.0f, 1.0f), Vec2F(250.0f, 130.0f), truth)));
    EXPECT_LT(distance(truth, out), 0.5f);
}

// A keyframe twice as far: the point is twice as large in the view; the
// template from the keyframe's level 0 is drawn twice as large.
TEST_F(EsmScaleTest, AKeyframeFartherFromThePlaneUsesItsFinestLevel) {
    Vec2F truth;
    ASSERT_EQ(int(ObservedMapPoint::STATUS_FOUND), int(search(Vec3F(0.0f, 0.0f, -2.0f), Vec2F(150.0f, 110.0f), truth)));
    EXPECT_LT(distance(truth, out), 0.3f);
}
