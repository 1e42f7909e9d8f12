// The densifier's epipolar search and warped-patch NCC: the segment and its
// windows, the warp tests, the 8x8 warp from a keyframe image, and the searches
// and the verification on the textured plane against the true projections.
#include "DensifyScene.h"

#include "SLAM/Mapper/MapPointsDensifier/MapPointsDensifierHelper.h"

#include "VkTest/LogCapture.h"

#include "SLAM/common/PixelGeometry.h"

#include "AR/CV/Image/ImageOps.h"
#include "AR/CV/Image/SmallImage.h"
#include "AR/CV/Match/NCCPatch8x8.h"
#include "AR/Math/Fx32_T.h"
#include "AR/Math/VectorFunctions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace SLAM {
namespace Mapper {
namespace {

using AR::Math::Matrix22F;
using AR::Math::Matrix33F;
using AR::Math::Vec2F;
using AR::Math::Vec2I;
using AR::Math::Vec3F;
using DensifyTest::DensifyScene;
typedef MapPointsDensifierHelper Helper;

// Compared with the end of a log line by countEnding, so whatever the logger puts before this text
// is ignored, but a change to the message itself must be repeated here.
const char* const kUnstable =
    "DEBUG: MapPointsDensifierHelper::searchEpipolarLineSegment(): Patch warping matrix is unstable";

// ---- the segment and its windows ----

TEST(DensifierSegment, SegmentsOutsideTheMarginOrTooShortAreNotSearched) {
    // The ends are 64-bit integers, as planSegmentWindows takes them: the clipping and the length
    // test work on whole pixels before any float window is derived.
    struct Case {
        int64_t ax, ay, bx, by;
        Helper::SEGMENT expected;
    };
    const Case cases[] = {
        // Both ends left of the margin, and both below it.
        {-50, 10, 3, 200, Helper::SEGMENT_OUTSIDE},
        {10, 236, 300, 400, Helper::SEGMENT_OUTSIDE},
        // Squared lengths 4 and 5.
        {20, 20, 22, 20, Helper::SEGMENT_TOO_SHORT},
        {20, 20, 22, 21, Helper::SEGMENT_WITHOUT_WINDOW},
        // Steep from y = 10 to 16: 16 <= 10 + 6; to 17: one window.
        {20, 10, 21, 16, Helper::SEGMENT_WITHOUT_WINDOW},
        {20, 10, 21, 17, Helper::SEGMENT_WINDOWS},
    };
    // The output arrays are made anew for each case, so the size test below can't pass or fail on
    // centres left over from the case before.
    for (const Case& c : cases) {
        Vec2F vertices[4];
        AR::Common::Vector<Vec2F> centres;
        EXPECT_EQ(Helper::planSegmentWindows(c.ax, c.ay, c.bx, c.by, Vec2I(320, 240), vertices, centres), c.expected)
            << c.ax << "," << c.ay << " " << c.bx << "," << c.by;
        // Centres may exist only together with SEGMENT_WINDOWS; the other three results must leave
        // the list empty, so a caller that just loops over the centres does no work for them.
        EXPECT_EQ(centres.size() > 0, c.expected == Helper::SEGMENT_WINDOWS);
    }
}

// Windows step along the axis on which the segment is longer, here y. The first centre lies 6
// pixels past the starting end and further ones follow at steps of 11, as long as they lie before
// the other end.
TEST(DensifierSegment, ASteepSegmentGetsWindowsEveryElevenPixelsAlongY) {
    Vec2F vertices[4];
    AR::Common::Vector<Vec2F> centres;
    // The end with the larger y is passed first on purpose: the result must not depend on which
    // end the caller names first.
    ASSERT_EQ(Helper::planSegmentWindows(21, 17, 20, 10, Vec2I(320, 240), vertices, centres), Helper::SEGMENT_WINDOWS);
    // The centre at y = 16 lies before 17, while the next, at 27, lies beyond it, so one window
    // remains.
    ASSERT_EQ(centres.size(), 1u);
    // From the end with the smaller y: x = 20 + 6 (21 - 20) / 7.
    EXPECT_FLOAT_EQ(centres[0].getItem(1), 16.0f);
    EXPECT_FLOAT_EQ(centres[0].getItem(0), 20.0f + 6.0f / 7.0f);
    // Sideways drift of the segment over half a window: 6 rows at 1/7 pixel per row.
    const float s = 6.0f / 7.0f;
    // Corner offsets from a centre, going down the right side and up the left. The window is a
    // parallelogram sheared along the segment, 7 pixels wide in x and 12 long in y. With centres
    // 11 apart, neighbours share one row: the window at 16 ends at 22 and the one at 27 starts at
    // 21.
    const Vec2F expected[4] = {Vec2F(3.5f - s, -6.0f), Vec2F(3.5f + s, 6.0f), Vec2F(s - 3.5f, 6.0f),
                               Vec2F(-3.5f - s, -6.0f)};
    for (int i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(vertices[i].getItem(0), expected[i].getItem(0)) << i;
        EXPECT_FLOAT_EQ(vertices[i].getItem(1), expected[i].getItem(1)) << i;
    }

    // An exactly vertical segment must work too. The list still holds the centre of the first
    // call, so the count of four also shows that planSegmentWindows replaces old contents instead
    // of appending.
    ASSERT_EQ(Helper::planSegmentWindows(50, 10, 50, 60, Vec2I(320, 240), vertices, centres), Helper::SEGMENT_WINDOWS);
    // 16 + 11 k while below 60. A centre at 60 would coincide with the end and is left out.
    const float ys[] = {16.0f, 27.0f, 38.0f, 49.0f};
    ASSERT_EQ(centres.size(), 4u);
    for (uint32_t i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(centres[i].getItem(1), ys[i]) << i;
}

TEST(DensifierSegment, AShallowSegmentIsClippedToTheMarginInIntegers) {
    Vec2F vertices[4];
    AR::Common::Vector<Vec2F> centres;
    // From (-100, 40) to (400, 90): the first end moves to x = 4 (y = 40 + 50 * 104 / 500 = 50,
    // truncated), then the second to x = 315 from the moved one (y = 50 + 40 * 311 / 396 = 81).
    ASSERT_EQ(Helper::planSegmentWindows(-100, 40, 400, 90, Vec2I(320, 240), vertices, centres),
              Helper::SEGMENT_WINDOWS);
    // The slope comes from the clipped integer ends, (81 - 50) / (315 - 4), and so is slightly
    // below the 0.1 of the unclipped segment. The expected values need this rounded slope.
    const float slope = 31.0f / 311.0f;
    // Centres run from 10 to 307 in steps of 11, which makes 28. As an ASSERT this also guards the
    // indexing below against a short list.
    ASSERT_GT(centres.size(), 20u);
    EXPECT_FLOAT_EQ(centres[0].getItem(0), 10.0f);
    EXPECT_FLOAT_EQ(centres[0].getItem(1), 50.0f + slope * 6.0f);
    EXPECT_FLOAT_EQ(centres[1].getItem(0), 21.0f);
    // For a shallow segment the roles of the axes swap: the half length of 6 lies along x and the
    // half width of 3.5 along y, with the shear now added to y.
    EXPECT_FLOAT_EQ(vertices[0].getItem(0), 6.0f);
    EXPECT_FLOAT_EQ(vertices[0].getItem(1), slope * 6.0f - 3.5f);
    // The last centre lies before the clipped end.
    EXPECT_LT(centres[centres.size() - 1].getItem(0), 315.0f);
    // The clipped end is at most one step beyond the last centre, so no stretch long enough for
    // another window is left unsearched.
    EXPECT_GE(centres[centres.size() - 1].getItem(0), 315.0f - 11.0f);
}

// ---- the warp tests ----

TEST(DensifierWarp, TheSegmentSearchNeedsAPositiveDeterminantOfAThousandth) {
    // The segment field is the result expected from segmentWarpIsStable, internal the one from
    // warpIsNonDegenerate.
    struct Case {
        Matrix22F A;
        bool segment;
        bool internal;
    };
    // The first two rows bracket the bound: a determinant of 0.001 is still accepted, 0.000999 is
    // not. The third has determinant -0.5, which fails the signed test but passes the one on its
    // magnitude.
    const Case cases[] = {
        {Matrix22F(0.001f, 0.0f, 0.0f, 1.0f), true, true},
        {Matrix22F(0.000999f, 0.0f, 0.0f, 1.0f), false, false},
        // Mirrored views: the NCC of one position takes the size of the determinant.
        {Matrix22F(0.0f, 1.0f, 0.5f, 0.0f), false, true},
        {Matrix22F(1.0f, 0.0f, 0.0f, 1.0f), true, true},
    };
    // A new capture per case keeps the counts separate. A refused warp must log the message
    // exactly once and an accepted one not at all.
    for (const Case& c : cases) {
        VkTest::LogCapture log;
        EXPECT_EQ(Helper::segmentWarpIsStable(c.A), c.segment);
        EXPECT_EQ(log.countEnding(kUnstable), c.segment ? 0 : 1);
        EXPECT_EQ(Helper::warpIsNonDegenerate(c.A), c.internal);
    }
}

// ---- the 8x8 warp from a keyframe image ----

typedef AR::Math::Fx32_T<16> Fixed;

// Converts pixels to 16.16 fixed point, rounded to the nearest step of 1/65536: 10.5 becomes
// 688128, and 3.99 becomes 261489, still below the 262144 that stands for 4.
AR::Math::Vec2X32 fixedCentre(double x, double y) {
    return AR::Math::Vec2X32(Fixed::fromRaw(int32_t(std::lround(x * 65536.0))),
                             Fixed::fromRaw(int32_t(std::lround(y * 65536.0))));
}

// 65536 is 1.0 in this format, so one patch pixel steps exactly one image pixel.
AR::Math::Matrix22X32 identityWarp() {
    return AR::Math::Matrix22X32(Fixed::fromRaw(65536), Fixed::fromRaw(0), Fixed::fromRaw(0), Fixed::fromRaw(65536));
}

// A 40 x 30 image whose pixel (x, y) is (7 x + 3 y) mod 251.
AR::CV::Image8 rampImage() {
    AR::CV::Image8 image;
    image.allocPixels(AR::CV::PixelPos(40, 30), AR::Common::MEMORY_ALIGNMENT_16);
    // One step right adds 7 and one step down adds 3, so a patch that is shifted by a pixel or has
    // x and y swapped gives different values. The modulus keeps the sum, up to 360, within a byte.
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) image.at(AR::CV::PixelPos(x, y)) = uint8_t((7 * x + 3 * y) % 251);
    return image;
}

// An 8x8 patch reaches from centre - 4 to centre + 3, hence 6 to 13 around 10. Both overloads of
// transform, into a plain small image and into an NCC patch, must give the same pixels.
TEST(DensifierPatchWarp, TheIdentityAtTenCopiesColumnsAndRowsSixToThirteen) {
    const AR::CV::Image8 image = rampImage();
    AR::CV::SmallImage<unsigned char, 8, 8> small;
    AR::CV::NCCPatch8x8 patch;
    ASSERT_TRUE(AR::CV::ImageOps::transform(image, fixedCentre(10, 10), identityWarp(), small, false));
    ASSERT_TRUE(AR::CV::ImageOps::transform(image, fixedCentre(10, 10), identityWarp(), patch, false));
    for (int j = 0; j < 8; ++j) {
        for (int i = 0; i < 8; ++i) {
            const uint8_t source = image.at(AR::CV::PixelPos(6 + i, 6 + j));
            EXPECT_EQ(small.pixels()[j * 8 + i], source) << i << "," << j;
            EXPECT_EQ(patch.pixels[j * 8 + i], source) << i << "," << j;
        }
    }
    // Filling the patch leaves its sums to be computed anew.
    EXPECT_EQ(patch.flags, 0);
}

// The corner falls at 6.5, halfway between pixels 6 and 7, which gives a weight of 128 out of 256
// in x and in y.
TEST(DensifierPatchWarp, AHalfPixelCentreBlendsTwoByTwoBlocksWithWeights128) {
    const AR::CV::Image8 image = rampImage();
    AR::CV::SmallImage<unsigned char, 8, 8> small;
    ASSERT_TRUE(AR::CV::ImageOps::transform(image, fixedCentre(10.5, 10.5), identityWarp(), small, false));
    for (int j = 0; j < 8; ++j) {
        for (int i = 0; i < 8; ++i) {
            const int g00 = image.at(AR::CV::PixelPos(6 + i, 6 + j)), g01 = image.at(AR::CV::PixelPos(7 + i, 6 + j));
            const int g10 = image.at(AR::CV::PixelPos(6 + i, 7 + j)), g11 = image.at(AR::CV::PixelPos(7 + i, 7 + j));
            // The blend runs along x first and then along y, and each shift rounds down, so the
            // order and the rounding must match transform. For i = j = 0 the pixels 60, 67, 63, 70
            // give top 63, bottom 66 and result 64, although their mean is 65.
            const int top = g00 + (((g01 - g00) * 128) >> 8);
            const int bottom = g10 + (((g11 - g10) * 128) >> 8);
            EXPECT_EQ(small.pixels()[j * 8 + i], top + (((bottom - top) * 128) >> 8)) << i << "," << j;
        }
    }
}

TEST(DensifierPatchWarp, TheCornersMustKeepTheirNeighboursInsideTheImage) {
    const AR::CV::Image8 image = rampImage();
    struct Case {
        double x, y;
        bool ok;
    };
    // The (-4, .) corners lie at centre - 4; the (3, .) corners at centre + 3 must stay below W - 1 = 39
    // (and H - 1 = 29): a corner exactly at 39 * 65536 is refused.
    const Case cases[] = {{4.0, 10.0, true},   {3.99, 10.0, false}, {10.0, 4.0, true},   {10.0, 3.99, false},
                          {35.99, 10.0, true}, {36.0, 10.0, false}, {10.0, 25.99, true}, {10.0, 26.0, false}};
    // At 35.99 the right corner is at 38.99 and blends columns 38 and 39, the last one. At 36 it
    // would need column 40, even though that column's weight would be zero.
    for (const Case& c : cases) {
        AR::CV::SmallImage<unsigned char, 8, 8> small;
        // The fill value shows whether a refused transform touched the output: the bounds must be
        // tested before the first pixel is written.
        for (int i = 0; i < 64; ++i) small.pixels()[i] = 1;
        EXPECT_EQ(AR::CV::ImageOps::transform(image, fixedCentre(c.x, c.y), identityWarp(), small, false), c.ok)
            << c.x << "," << c.y;
        if (!c.ok) {
            for (int i = 0; i < 64; ++i) ASSERT_EQ(small.pixels()[i], 1) << "written though refused";
        }
    }
}

// ---- the searches on the textured plane ----

class DensifierSearchOnPlane : public ::testing::Test {
protected:
    // extractMapInfos must run before info() is used. The tests pair info(i) with
    // scene.keyframes[i], so the ids are passed in the order of scene.keyframes.
    DensifierSearchOnPlane() : scene(DensifyScene::Options()), helper(scene.config()), cameras(cameraList()) {
        KeyframeIdVector ids;
        for (SourceKeyframe* k : scene.keyframes) ids.push_back(k->getId());
        helper.extractMapInfos(scene.map(), ids);
    }
    // Keeps the cameras in the map's order, because a KeyframeInfo names its camera by
    // cameraIndex.
    Helper::CameraList cameraList() const {
        const SourceMap::CameraVector& all = scene.scene.map->getCameras();
        return Helper::CameraList(all.begin(), all.size());
    }
    // Returns a reference into the helper, not a copy: the tests compare observation keyframe
    // pointers with &info(i).
    const Helper::KeyframeInfo& info(uint32_t i) const { return helper.getKeyframeInfos()[i]; }
    // The true pixel in keyframe k of what keyframe 0 sees at pixel.
    Vec2F truePixel(uint32_t k, const Vec2F& pixel) const {
        // The ray of keyframe 0 through the pixel is met with the known plane, and that point is
        // projected into keyframe k. This gives a truth that doesn't depend on the search under
        // test.
        return scene.project(scene.keyframes[k], scene.planePoint(scene.keyframes[0], pixel));
    }
    // The candidate whose match lies nearest the true pixel, or -1.
    int nearestCandidate(const Helper::PointDataVector& candidates, const Vec2F& truth, float within) const {
        int best = -1;
        // Starting at the limit makes it exclusive: a candidate exactly that far away doesn't
        // count. Observation 1 is the match; observation 0 belongs to the reference.
        float bestDistance = within;
        for (uint32_t i = 0; i < candidates.size(); ++i) {
            const float d = AR::Math::length(Vec2F(candidates[i].observations[1].pixel - truth));
            if (d < bestDistance) {
                bestDistance = d;
                best = int(i);
            }
        }
        return best;
    }
    // p1^T F p0 = 0 between keyframes a and b, from the true poses and cameras.
    Matrix33F fundamental(uint32_t a, uint32_t b) const {
        const Pose& A = scene.keyframes[a]->getPose();
        const Pose& B = scene.keyframes[b]->getPose();
        // getPose() maps world to camera, so R and t take coordinates of camera a to camera b: R =
        // Rb Ra^T and t = tb - R ta. Swapping a and b would give the transposed relation.
        const Matrix33F R = B.rotation() * A.rotation().T();
        const Vec3F t = B.translation() - R * A.translation();
        // The cross product matrix of t: tx * v equals t x v.
        const Matrix33F tx(0.0f, -t.getItem(2), t.getItem(1), t.getItem(2), 0.0f, -t.getItem(0), -t.getItem(1),
                           t.getItem(0), 0.0f);
        const Matrix33F Ka = scene.keyframes[a]->getIntrinsicCamera()->invCameraMatrix;
        const Matrix33F Kb = scene.keyframes[b]->getIntrinsicCamera()->invCameraMatrix;
        // Ka and Kb already hold inverse camera matrices, so none is inverted here. F times a
        // pixel of a, as (x, y, 1), is its epipolar line in b.
        return Kb.T() * (tx * R) * Ka;
    }

    // Members are built in this order, and both helper and cameras read scene in the initializer
    // list, so scene must stay first.
    DensifyScene scene;
    Helper helper;
    Helper::CameraList cameras;
};

// Pixels in keyframe 0, away from the image border. The search tests ask for a match at three of
// the four, so one probe may fail.
const Vec2F kProbes[] = {Vec2F(100.0f, 80.0f), Vec2F(230.0f, 150.0f), Vec2F(60.0f, 190.0f), Vec2F(170.0f, 60.0f)};

// A true match must lie within one pixel of the projection, and any two candidates of a probe must
// be over 1.5 pixels apart, which is the 2.25 in squared form.
TEST_F(DensifierSearchOnPlane, TheNewSearchFindsTheTrueMatchOnceAlongTheSegment) {
    int found = 0;
    for (const Vec2F& p : kProbes) {
        Helper::PointDataVector candidates;
        helper.searchEpipolarLineWithNCCnew(info(0), p, info(1), 0.75f, cameras, 80, 0.4f, candidates);
        const Vec2F truth = truePixel(1, p);
        const int i = nearestCandidate(candidates, truth, 1.0f);
        if (i < 0) continue;
        ++found;
        const Helper::PointData& c = candidates[uint32_t(i)];
        const Vec3F P = scene.planePoint(scene.keyframes[0], p);
        // One pixel in keyframe 1 moves the point by about z^2 / (f b) = 4 / (256 * 0.15) along the ray.
        EXPECT_LT(AR::Math::length(Vec3F(c.position - P)), 0.11f) << p.getItem(0);
        // These rules hold for whatever the search returns, not just for the candidate nearest the
        // truth: the reference comes first with score 0 and weight 1, then the match with the
        // caller's weight and a score of at least the 80 passed in.
        for (const Helper::PointData& any : candidates) {
            ASSERT_EQ(any.observations.size(), 2u);
            EXPECT_EQ(any.observations[0].keyframe, &info(0));
            EXPECT_EQ(any.observations[0].score, 0.0f);
            EXPECT_EQ(any.observations[0].weight, 1.0f);
            EXPECT_EQ(any.observations[1].keyframe, &info(1));
            EXPECT_EQ(any.observations[1].weight, 0.75f);
            EXPECT_GE(any.observations[1].score, 80.0f);
        }
        // Overlapping windows add a match once.
        for (uint32_t a = 0; a < candidates.size(); ++a)
            for (uint32_t b = a + 1; b < candidates.size(); ++b)
                EXPECT_GT(AR::Math::squaredNorm(
                              Vec2F(candidates[a].observations[1].pixel - candidates[b].observations[1].pixel)),
                          2.25f);
    }
    EXPECT_GE(found, 3);
}

TEST_F(DensifierSearchOnPlane, TheNewSearchSeesTheOtherKeyframeThroughItsOwnCamera) {
    // Keyframe 7 is a stereo secondary with a camera of another focal length and principal point.
    const uint32_t secondary = DensifyScene::SECONDARY;
    // Makes sure that this keyframe really uses another entry of the camera list; with index 0 the
    // test would prove nothing about the choice of camera.
    ASSERT_EQ(info(secondary).cameraIndex, 1u);
    int found = 0;
    for (const Vec2F& p : kProbes) {
        Helper::PointDataVector candidates;
        helper.searchEpipolarLineWithNCCnew(info(0), p, info(secondary), 1.0f, cameras, 80, 0.4f, candidates);
        const int i = nearestCandidate(candidates, truePixel(secondary, p), 1.0f);
        if (i < 0) continue;
        ++found;
        const Vec3F P = scene.planePoint(scene.keyframes[0], p);
        EXPECT_LT(AR::Math::length(Vec3F(candidates[uint32_t(i)].position - P)), 0.11f) << p.getItem(0);
    }
    EXPECT_GE(found, 3);
}

TEST_F(DensifierSearchOnPlane, AReferenceAtDepthZeroHasNoSegment) {
    // A copy, so the helper's own info keeps its depth for the control search below.
    Helper::KeyframeInfo flat = info(0);
    flat.averageDepth = 0.0f;
    for (const Vec2F& p : kProbes) {
        Helper::PointDataVector candidates;
        helper.searchEpipolarLineWithNCCnew(flat, p, info(1), 1.0f, cameras, 80, 0.4f, candidates);
        EXPECT_EQ(candidates.size(), 0u);
        // The control: the same probe with the real depth does find candidates, so the empty
        // result above is due to the depth alone.
        helper.searchEpipolarLineWithNCCnew(info(0), p, info(1), 1.0f, cameras, 80, 0.4f, candidates);
        EXPECT_GT(candidates.size(), 0u);
    }
}

TEST_F(DensifierSearchOnPlane, ASegmentWithoutFiniteEndsIsNotSearched) {
    // The other keyframe at the reference's centre and no depth: both ends are the centre itself.
    Helper::KeyframeInfo flat = info(0);
    flat.averageDepth = 0.0f;
    Helper::KeyframeInfo same = info(1);
    // KeyframeInfo::pose holds the camera centre as its translation. With equal centres the
    // segment ends have depth zero in this camera, and projecting them divides zero by zero.
    same.pose = Pose(same.pose.rotation(), info(0).pose.translation());
    VkTest::LogCapture log;
    Helper::PointDataVector candidates;
    helper.searchEpipolarLineWithNCCnew(flat, kProbes[0], same, 1.0f, cameras, 80, 0.4f, candidates);
    EXPECT_EQ(candidates.size(), 0u);
    // An empty result isn't enough: the non-finite ends must be turned away before they set off an
    // assertion.
    EXPECT_EQ(log.allAsserts(), 0);
}

TEST_F(DensifierSearchOnPlane, TheOldSearchWalksTheWholeLine) {
    // The reference comes first, so that F maps its pixels to lines in keyframe 3. This search
    // gets the line from F, where the new one gets a segment from the depth.
    const Matrix33F F = fundamental(0, 3);
    int found = 0;
    for (const Vec2F& p : kProbes) {
        Helper::PointDataVector candidates;
        helper.searchEpipolarLineWithNCCold(info(0), p, info(3), F, 0.5f, cameras, 80, candidates);
        const int i = nearestCandidate(candidates, truePixel(3, p), 1.0f);
        if (i < 0) continue;
        ++found;
        // The weight is passed through as in the new search. Repeats are judged more loosely here:
        // the loop below compares a candidate only with the one before it and asks for more than
        // one pixel between them.
        EXPECT_EQ(candidates[uint32_t(i)].observations[1].weight, 0.5f);
        // Consecutive pixels that refine to the same match add it once.
        for (uint32_t k = 1; k < candidates.size(); ++k)
            EXPECT_GT(
                AR::Math::length(Vec2F(candidates[k].observations[1].pixel - candidates[k - 1].observations[1].pixel)),
                1.0f);
    }
    EXPECT_GE(found, 3);
}

TEST_F(DensifierSearchOnPlane, TheOldSearchSkipsAVerticalLine) {
    // F (p, 1) = (p.x - 100, 0, 0): the line x = 100 has no ends at x = 0 and x = W.
    const Matrix33F F(1.0f, 0.0f, -100.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f);
    VkTest::LogCapture log;
    Helper::PointDataVector candidates;
    // For this pixel the line is (20, 0, 0). Its y coefficient is zero, so it can't be solved for
    // y at a given x.
    helper.searchEpipolarLineWithNCCold(info(0), Vec2F(120.0f, 90.0f), info(1), F, 1.0f, cameras, 80, candidates);
    EXPECT_EQ(candidates.size(), 0u);
    EXPECT_EQ(log.allAsserts(), 0);
}

TEST_F(DensifierSearchOnPlane, VerificationAddsTheMatchInAFurtherKeyframe) {
    const Vec2F p = kProbes[0];
    Helper::PointDataVector candidates;
    helper.searchEpipolarLineWithNCCnew(info(0), p, info(1), 1.0f, cameras, 80, 0.4f, candidates);
    const int i = nearestCandidate(candidates, truePixel(1, p), 1.0f);
    // Must stop the test here, since i is used as an index below and would be -1 without a match.
    ASSERT_GE(i, 0);
    // A copy of the true candidate moved behind keyframe 2 gets nothing there.
    Helper::PointData behind = candidates[uint32_t(i)];
    behind.position = Vec3F(0.0f, 0.0f, -1.0f);
    // Appended at the end, so index i still names the true candidate.
    candidates.push_back(behind);
    // Works on the list in place: a candidate that matches in keyframe 2 gains a third
    // observation, and one that doesn't stays in the list with its two.
    Helper::verifyCandidatesWithNCC(info(0), info(2), p, 0.3f, cameras, 80, candidates);
    const Helper::PointData& verified = candidates[uint32_t(i)];
    ASSERT_EQ(verified.observations.size(), 3u);
    const Helper::Observation& o = verified.observations[2];
    EXPECT_EQ(o.keyframe, &info(2));
    EXPECT_EQ(o.weight, 0.3f);
    EXPECT_GE(o.score, 80.0f);
    EXPECT_LT(AR::Math::length(Vec2F(o.pixel - truePixel(2, p))), 1.0f);
    // The angle between the two viewing rays, from the true poses.
    const SourceKeyframe* k0 = scene.keyframes[0];
    const SourceKeyframe* k2 = scene.keyframes[2];
    // The inverse pose's rotation turns a camera ray into world axes, where the two rays can be
    // compared. The numbers are the principal point (160, 120) and focal length 256 of the camera
    // that keyframes 0 and 2 use.
    Vec3F r0 = k0->getInversePose().rotation() *
               Vec3F((p.getItem(0) - 160.0f) / 256.0f, (p.getItem(1) - 120.0f) / 256.0f, 1.0f);
    Vec3F r2 = k2->getInversePose().rotation() *
               Vec3F((o.pixel.getItem(0) - 160.0f) / 256.0f, (o.pixel.getItem(1) - 120.0f) / 256.0f, 1.0f);
    // Both rays must have unit length, or the dot product below wouldn't be the cosine of the
    // angle, which is expected in radians.
    AR::Math::normalize(r0);
    AR::Math::normalize(r2);
    EXPECT_NEAR(o.angle, std::acos(AR::Math::dot(r0, r2)), 1e-4f);
    EXPECT_EQ(candidates[candidates.size() - 1].observations.size(), 2u);
}

TEST_F(DensifierSearchOnPlane, TheNccOfOnePositionReportsWhyItCannotRun) {
    const Vec2F p = kProbes[1];
    const Vec3F P = scene.planePoint(scene.keyframes[0], p);
    // The vector from the point to the reference's centre serves as the surface normal, so the
    // patch faces the reference. It is passed without being normalized.
    const Vec3F towards = Vec3F(info(0).pose.translation() - P);
    AR::Math::Vec2D position;
    const int score = Helper::internalNCC(info(0), info(1), P, towards, p, truePixel(1, p), cameras, position);
    // The search starts at the true pixel, so the score is held to 100 instead of the 80 used as
    // the floor elsewhere. Negative results are reasons for failure, not scores.
    EXPECT_GE(score, 100);
    EXPECT_LT(
        std::hypot(position.getItem(0) - truePixel(1, p).getItem(0), position.getItem(1) - truePixel(1, p).getItem(1)),
        0.5);
    // A normal facing away from the reference gives no warp.
    EXPECT_EQ(Helper::internalNCC(info(0), info(1), P, -towards, p, truePixel(1, p), cameras, position), -1);
    // The reference patch around a corner pixel leaves the image.
    const Vec2F corner(1.0f, 1.0f);
    const Vec3F Q = scene.planePoint(scene.keyframes[0], corner);
    EXPECT_EQ(Helper::internalNCC(info(0), info(1), Q, Vec3F(info(0).pose.translation() - Q), corner,
                                  truePixel(1, corner), cameras, position),
              -3);
}

}  // namespace
}  // namespace Mapper
}  // namespace SLAM
