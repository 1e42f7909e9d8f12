// Preparation of a level: the gate from the level above, visibility, the border
// test, the warp to the reference view and its checks, the reference level that
// fits, and the warped patch with its search centre.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "AR/CV/Image/ImageOps.h"
#include "FeatureTrackerTestSupport.h"
#include "VkTest/LogCapture.h"

namespace {

using namespace TrackerTest;
using VIO::FeatureTracker;
using VIO::FeatureTrackStats;
using VIO::M2x2;

// A tracker with default settings and fresh records for one feature of the scene.
struct OneFeature {
    // The order matters: the feature has to be in the list before setupFeatureStats prepares the
    // records from that list, and the prediction snapshot comes after the records. A test can then
    // call one stage of the tracker directly, without tracking a whole frame.
    explicit OneFeature(const V2& pixel = V2(320.0f, 240.0f)) : frames(1), tracker(frames.scene.rig) {
        const VIO::SensorFusionParameters params;
        tracker.setup(&params);
        feature = frames.add(pixel);
        tracker.setupFeatureStats(0, frames.list);
        tracker.takePredictionSnapshot(frames.list, 0);
    }
    // Looks the record up on each call, so it still gives the current one after a test has run
    // setupFeatureStats again.
    FeatureTrackStats& stats() { return tracker.featStatsOf(0, 0); }

    // Declared before the tracker because members are constructed in declaration order, and the
    // tracker's constructor takes the rig out of this scene.
    TwoFrames frames;
    FeatureTracker tracker;
    // Set in the constructor body, since the feature comes from frames.add; nothing here deletes
    // it.
    TestFeature* feature;
};

// Reaches the border test through computeWarpParameters. The identity warp is put in the record
// with warpValid set, so that warp is used instead of one worked out from the poses, and its
// determinant of 1 passes the other checks. The predicted position is then what decides the
// result.
TEST(FeatureTrackerWarp, BorderTestKeepsTheSearchAreaInside) {
    OneFeature s;
    // The margin is half of the 8x8 patch plus this radius, counted in pixels of the level. Levels
    // 0 and 2 are the ones in the table below, so both get a known radius.
    s.tracker.nccSearchRadius[0] = 3;
    s.tracker.nccSearchRadius[2] = 3;
    s.stats().warpValid = true;
    s.stats().inverseWarp = M2x2(1.0f, 0.0f, 0.0f, 1.0f);
    struct Case {
        int level;
        float x, y;
        bool inside;
    };
    // Level 2: m = (4 + 3) << 2 = 28; right edge W - 30, bottom edge H - 28. Level 0: m = 7.
    const Case cases[] = {{2, 27.9f, 240.0f, false}, {2, 28.0f, 240.0f, true},   {2, 610.0f, 240.0f, false},
                          {2, 609.9f, 240.0f, true}, {2, 320.0f, 27.9f, false},  {2, 320.0f, 451.9f, true},
                          {2, 320.0f, 452.0f, false}, {0, 6.9f, 100.0f, false},  {0, 7.0f, 100.0f, true},
                          {0, 630.9f, 100.0f, true},  {0, 631.0f, 100.0f, false}, {0, 100.0f, 473.0f, false}};
    // Lower limits are inclusive and upper limits exclusive: on level 2, x = 28.0 passes and x =
    // 610.0 does not. The right edge keeps two pixels more than the margin m while the bottom edge
    // keeps exactly m, so on level 0 the limits are 640 - 9 = 631 and 480 - 7 = 473.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "level " << c.level << " at " << c.x << "," << c.y);
        // The position is in full-resolution pixels on level 2 as well, which is why the margin is
        // shifted by the level.
        s.stats().levelPredictions[c.level].predictedPos = V2(c.x, c.y);
        EXPECT_EQ(c.inside ? FeatureTrackStats::SUCCESS : FeatureTrackStats::OUT_OF_IMAGE,
                  s.tracker.computeWarpParameters(s.frames.list, s.frames.pose2, 0, c.level, 0));
    }
}

// Feeds ready-made warps to computeWarpParameters and checks both the verdict and the two figures
// it leaves in the level's prediction record.
TEST(FeatureTrackerWarp, WarpChecksAndFigures) {
    OneFeature s;
    struct Case {
        int level;
        M2x2 w;
        FeatureTrackStats::TRACK_RETCODE code;
        // Sum of the squared entries of w minus the identity, independent of the level: (0.9, 0.1,
        // -0.2, 1.1) gives 0.01 + 0.01 + 0.04 + 0.01 = 0.07. It does not reject a warp here: 999
        // squared still goes with SUCCESS.
        float skewness;
        float scaleSquare;  // checked when the determinant is positive
    };
    // The scale is det(w) * 4^level, so 62.53125 on level 2 becomes 62.53125 * 16 = 1000.5 and
    // fails like 1000.5 on level 0. The accepted range runs from 0.001 to 1000 with both ends
    // included. The sign is tested before the range: a determinant of 0 counts as backfacing, not
    // as a bad matrix.
    const Case cases[] = {
        {0, M2x2(1, 0, 0, 1), FeatureTrackStats::SUCCESS, 0.0f, 1.0f},
        {1, M2x2(1, 0, 0, 1), FeatureTrackStats::SUCCESS, 0.0f, 4.0f},
        {0, M2x2(0.9f, 0.1f, -0.2f, 1.1f), FeatureTrackStats::SUCCESS, 0.07f, 1.01f},
        {0, M2x2(-1, 0, 0, 1), FeatureTrackStats::BACKFACING_PATCH, 4.0f, 0.0f},
        {0, M2x2(0, 0, 0, 0), FeatureTrackStats::BACKFACING_PATCH, 2.0f, 0.0f},
        {0, M2x2(1000.5f, 0, 0, 1), FeatureTrackStats::BAD_WARP_MAT, 999.5f * 999.5f, 1000.5f},
        {0, M2x2(1000.0f, 0, 0, 1), FeatureTrackStats::SUCCESS, 999.0f * 999.0f, 1000.0f},
        {2, M2x2(62.53125f, 0, 0, 1), FeatureTrackStats::BAD_WARP_MAT, 61.53125f * 61.53125f, 1000.5f},
        {0, M2x2(0.0009f, 0, 0, 1), FeatureTrackStats::BAD_WARP_MAT, 0.9991f * 0.9991f, 0.0009f},
        {0, M2x2(0.001f, 0, 0, 1), FeatureTrackStats::SUCCESS, 0.999f * 0.999f, 0.001f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "level " << c.level << " w00 " << c.w.getItem(0, 0));
        FeatureTrackStats& stats = s.stats();
        stats.warpValid = true;
        stats.inverseWarp = c.w;
        // The middle of the 640x480 image, so that the border test is not what fails a case.
        stats.levelPredictions[c.level].predictedPos = V2(320.0f, 240.0f);
        EXPECT_EQ(c.code, s.tracker.computeWarpParameters(s.frames.list, s.frames.pose2, 0, c.level, 0));
        // Compared for the backfacing rows too, so the skewness must be stored before that verdict
        // is returned.
        EXPECT_FLOAT_EQ(c.skewness, stats.levelPredictions[c.level].warpSkewness);
        if (c.code != FeatureTrackStats::BACKFACING_PATCH) {
            EXPECT_FLOAT_EQ(c.scaleSquare, stats.levelPredictions[c.level].scaleSquare);
        }
    }
}

// The pure rule that turns a scale into a reference level, checked at its switching points. The
// scale is an area ratio, so level n fits a scale of 4^n, and the switch lies halfway between two
// such values.
TEST(FeatureTrackerWarp, BestReferenceLevelForAScale) {
    struct Case {
        int levels;
        float scaleSquare;
        int level;
    };
    // Between levels 0 and 1 the switch is at (1 + 4) / 2 = 2.5, between 1 and 2 at (4 + 16) / 2 =
    // 10, and a tie stays on the finer level. The coarsest level can be taken earlier: with three
    // levels 4.0 already gives 2, while with five levels 9.9 still gives 1. Without levels the
    // answer is -1, so a caller must check it before indexing.
    const Case cases[] = {{3, 2.5f, 0}, {3, 2.6f, 1}, {3, 4.0f, 2},  {2, 1.01f, 1}, {3, 0.5f, 0},
                          {3, 1.0f, 0}, {3, 3.9f, 1}, {3, 80.0f, 2}, {2, 0.9f, 0},  {1, 7.0f, 0},
                          {5, 9.9f, 1}, {5, 10.0f, 1}, {5, 10.1f, 2}, {8, 20000.0f, 7}, {12, 20000.0f, 7},
                          {0, 5.0f, -1}};
    for (const Case& c : cases) {
        EXPECT_EQ(c.level, FeatureTracker::findBestScaleLevelSquare(c.levels, c.scaleSquare))
            << c.levels << " levels, scale " << c.scaleSquare;
    }
}

// The current-image pixel of a keyframe pixel through the patch plane: the ray of
// the keyframe pixel meets the plane through X with normal n.
V2 throughPatchPlane(const PlaneScene& scene, const V2& keyframePixel, const V3& X, const V3& n,
                     const SE3Pose& current) {
    // The undistorted pixel gives the ray (x, y, 1) in the keyframe camera. That camera has the
    // identity pose, so the ray is in world coordinates as well and can meet the plane without a
    // transform.
    const AR::Math::Vector<float, 2> ideal = VIOTest::undistortPixel(scene.rig[0].getIntrinsics(), keyframePixel);
    const V3 ray(ideal.getItem(0), ideal.getItem(1), 1.0f);
    // Solves n.(t ray) = n.X for t. With n = (0, 0, -1) and X = (0, 0, 2) this is -2 / -1 = 2, a
    // point at depth 2. The length and sign of n cancel out, but the ray must not be parallel to
    // the plane.
    const float t = AR::Math::dot(n, X) / AR::Math::dot(n, ray);
    V2 pixel;
    EXPECT_TRUE(scene.project(ray * t, current, 0, pixel));
    return pixel;
}

// Compares the tracker's warp with one measured independently: neighbours of the keyframe pixel
// are sent through the patch plane into the current view, and their differences form the Jacobian.
// Unlike the tests above, the record is not filled with a warp beforehand, so
// computeWarpParameters has to derive it and set warpValid itself.
TEST(FeatureTrackerWarp, InverseWarpFollowsThePatchPlane) {
    for (const bool midpoint : {false, true}) {
        SCOPED_TRACE(testing::Message() << "normal to midpoint " << midpoint);
        OneFeature s(V2(180.0f, 130.0f));
        s.tracker.assumePatchNormalToMidpoint = midpoint;
        FeatureTrackStats& stats = s.stats();
        stats.levelPredictions[0].predictedPos = V2(300.0f, 200.0f);
        ASSERT_EQ(FeatureTrackStats::SUCCESS,
                  s.tracker.computeWarpParameters(s.frames.list, s.frames.pose2, 0, 0, 0));
        ASSERT_TRUE(stats.warpValid);

        // The keyframe is the identity pose: its camera sits at the origin.
        const V3 X = s.feature->get3Dlocation();
        V3 target(0.0f, 0.0f, 0.0f);
        // The inverse of the pose maps camera to world, so its translation is the centre of the
        // second camera. Half of the sum with the origin is the midpoint between both cameras;
        // otherwise the normal points at the keyframe camera.
        if (midpoint) target = (target + s.frames.pose2.inverse().translation()) * 0.5f;
        V3 n = target - X;
        AR::Math::normalize(n);
        const V2 k = s.feature->getObservation(0).location;
        // Central differences over half a pixel to either side, so 2 * h is one pixel and the
        // second-order error terms cancel.
        const float h = 0.5f;
        const V2 dx = throughPatchPlane(s.frames.scene, k + V2(h, 0.0f), X, n, s.frames.pose2) -
                      throughPatchPlane(s.frames.scene, k - V2(h, 0.0f), X, n, s.frames.pose2);
        const V2 dy = throughPatchPlane(s.frames.scene, k + V2(0.0f, h), X, n, s.frames.pose2) -
                      throughPatchPlane(s.frames.scene, k - V2(0.0f, h), X, n, s.frames.pose2);
        // A = d current / d keyframe; the record holds its inverse.
        const M2x2 A(dx.getItem(0) / (2 * h), dy.getItem(0) / (2 * h), dx.getItem(1) / (2 * h), dy.getItem(1) / (2 * h));
        const M2x2 product = A * stats.inverseWarp;
        EXPECT_NEAR(1.0f, product.getItem(0, 0), 0.01f);
        EXPECT_NEAR(0.0f, product.getItem(0, 1), 0.01f);
        EXPECT_NEAR(0.0f, product.getItem(1, 0), 0.01f);
        EXPECT_NEAR(1.0f, product.getItem(1, 1), 0.01f);
        // Closer by 25 cm of 2 m: the current view magnifies by about 8/7.
        const float det = stats.inverseWarp.getItem(0, 0) * stats.inverseWarp.getItem(1, 1) -
                          stats.inverseWarp.getItem(0, 1) * stats.inverseWarp.getItem(1, 0);
        // On level 0 the factor 4^level is 1, so the stored scale is the plain determinant.
        EXPECT_NEAR(det, stats.levelPredictions[0].scaleSquare, 1e-6f);
        // The inverse warp shrinks from current to keyframe: (7/8)^2 is about 0.766, and the
        // tolerance leaves room for the tilt of the patch.
        EXPECT_NEAR(0.77f, det, 0.03f);
    }
}

// Checks projectFeature on level 2, the top level, so that the gate from a level above cannot
// interfere with the visibility results.
TEST(FeatureTrackerWarp, VisibilityAndObservation) {
    OneFeature s;
    s.tracker.takePredictionSnapshot(s.frames.list, 0);
    EXPECT_EQ(FeatureTrackStats::SUCCESS, s.tracker.projectFeature(s.frames.list, s.frames.pose2, 0, 2, 0));
    // The level's search centre is the track's prediction, not the projection.
    EXPECT_EQ(s.feature->getTracks()[0].getCurrentPredictedLocationPix(), s.stats().levelPredictions[2].predictedPos);

    // 0.01 or less in front of the camera (identity pose here).
    s.feature->set3DLocation(V3(0.0f, 0.0f, 0.01f));
    EXPECT_EQ(FeatureTrackStats::POINT_OUT_OF_VIEW, s.tracker.projectFeature(s.frames.list, SE3Pose(), 0, 2, 0));
    s.feature->set3DLocation(V3(0.0f, 0.0f, 0.0101f));
    EXPECT_EQ(FeatureTrackStats::SUCCESS, s.tracker.projectFeature(s.frames.list, SE3Pose(), 0, 2, 0));
    s.feature->set3DLocation(V3(0.0f, 0.0f, -1.0f));
    EXPECT_EQ(FeatureTrackStats::POINT_OUT_OF_VIEW, s.tracker.projectFeature(s.frames.list, SE3Pose(), 0, 2, 0));

    // Back to a visible depth, so that the missing observation is the sole reason left for a
    // failure.
    s.feature->set3DLocation(V3(0.0f, 0.0f, 2.0f));
    s.feature->clearObservations();
    EXPECT_EQ(FeatureTrackStats::NO_OBSERVATION, s.tracker.projectFeature(s.frames.list, SE3Pose(), 0, 2, 0));
}

// Level 0 is prepared when level 1 was the last success, or when incomplete observations are
// allowed and level 1 failed for a reason such as the image border, the search scale, the warp or
// clipping. A failed match (LOW_NCC, AMBIGUOUS) or an inherited failure blocks it. The last two
// rows show that the gate opens with succeedAllLevels off or with concurrency on.
TEST(FeatureTrackerWarp, GateFromTheLevelAbove) {
    struct Case {
        int lastSuccessful;
        FeatureTrackStats::TRACK_RETCODE level1;
        bool allowIncomplete, succeedAll, concurrency;
        bool prepared;
    };
    const FeatureTrackStats::TRACK_RETCODE S = FeatureTrackStats::SUCCESS;
    const Case cases[] = {
        {1, S, false, true, false, true},
        {2, FeatureTrackStats::OUT_OF_IMAGE, true, true, false, true},
        {2, FeatureTrackStats::OUT_OF_IMAGE, false, true, false, false},
        {2, FeatureTrackStats::FAILED_GET_SEARCH_SCALE, true, true, false, true},
        {2, FeatureTrackStats::FAILED_WARPING, true, true, false, true},
        {2, FeatureTrackStats::CLIPPING, true, true, false, true},
        {2, FeatureTrackStats::LOW_NCC, true, true, false, false},
        {2, FeatureTrackStats::AMBIGUOUS, true, true, false, false},
        {-1, FeatureTrackStats::FAILED_AT_HIGHER_LEVEL, true, true, false, false},
        {-1, FeatureTrackStats::LOW_NCC, true, false, false, true},
        {-1, FeatureTrackStats::LOW_NCC, false, true, true, true},
    };
    OneFeature s;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "last " << c.lastSuccessful << " level-1 code " << int(c.level1)
                                        << " allow " << c.allowIncomplete << " all " << c.succeedAll << " conc "
                                        << c.concurrency);
        // Fresh records for each row; this has to run before the two fields below are set, or it
        // would wipe them.
        s.tracker.setupFeatureStats(0, s.frames.list);
        s.tracker.allowIncompleteObservations = c.allowIncomplete;
        s.tracker.succeedAllLevels = c.succeedAll;
        s.tracker.useConcurrency = c.concurrency;
        // These two fields play the part of a finished pass over level 1. The value -1 matches no
        // level, so the return code and the options decide alone.
        s.stats().lastSuccessfulTrackLevel = c.lastSuccessful;
        s.stats().corrsInfos[1].retcode = c.level1;
        EXPECT_EQ(c.prepared ? S : FeatureTrackStats::FAILED_AT_HIGHER_LEVEL,
                  s.tracker.projectFeature(s.frames.list, s.frames.pose2, 0, 0, 0));
        // The top level is always prepared.
        EXPECT_EQ(S, s.tracker.projectFeature(s.frames.list, s.frames.pose2, 0, 2, 0));
    }
}

// The bilinear sample of an 18x18 reference at a 16.16 position in 8-bit weights:
// top = tl + ((tr - tl) fx >> 8), bottom likewise, then top + ((bottom - top) fy >> 8).
int referenceSample(const VIO::ObservationPatch& ref, int64_t x, int64_t y) {
    // The high bits are the pixel and the top 8 bits of the fraction are the weight: 9.5 is
    // 622592, giving pixel 9 and weight 128. Both pixel indices must lie in 0..16, because the
    // right and lower neighbours are read as well.
    const int xi = int(x >> 16), yi = int(y >> 16), fx = int((x >> 8) & 255), fy = int((y >> 8) & 255);
    const int tl = ref[unsigned(yi * 18 + xi)], tr = ref[unsigned(yi * 18 + xi + 1)];
    const int bl = ref[unsigned((yi + 1) * 18 + xi)], br = ref[unsigned((yi + 1) * 18 + xi + 1)];
    // The shift rounds down for negative differences too: from 10 to 13 at weight 128 the step is
    // 384 >> 8 = 1, from 13 to 10 it is -384 >> 8 = -2, and both give 11. A division would
    // truncate towards zero and differ by one grey level.
    const int top = tl + (((tr - tl) * fx) >> 8), bottom = bl + (((br - bl) * fx) >> 8);
    return top + (((bottom - top) * fy) >> 8);
}

// Recomputes the warped patch in fixed point and demands equal bytes, once for the library warp
// and once for the tracker's own, so the two paths must also agree with each other.
TEST(FeatureTrackerWarp, PatchSamplesTheFittingReferenceLevel) {
    struct Case {
        int level;
        M2x2 w;
        int referenceLevel;
    };
    // scaleSquare = det(w) 4^level: 1.21 -> 0, 3 -> 1, 4.84 -> 2 on level 0; 0.36 * 16 = 5.76 -> 2 on level 2.
    const Case cases[] = {{0, M2x2(1.1f, 0.0f, 0.0f, 1.1f), 0},
                          {0, M2x2(1.5f, 0.3f, -0.3f, 1.94f), 1},
                          {0, M2x2(2.2f, 0.0f, 0.0f, 2.2f), 2},
                          {2, M2x2(0.6f, 0.05f, -0.05f, 0.6f), 2}};
    OneFeature s(V2(200.3f, 150.6f));
    for (const bool library : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "library " << library << " level " << c.level);
            s.tracker.setupFeatureStats(0, s.frames.list);
            s.tracker.useVslPatchWarp = library;
            FeatureTrackStats& stats = s.stats();
            stats.warpValid = true;
            stats.inverseWarp = c.w;
            stats.levelPredictions[c.level].predictedPos = V2(301.4f, 201.6f);
            // Has to run before warpPatch: it stores the scaleSquare from which the reference
            // level is chosen.
            ASSERT_EQ(FeatureTrackStats::SUCCESS,
                      s.tracker.computeWarpParameters(s.frames.list, s.frames.pose2, 0, c.level, 0));
            ASSERT_EQ(FeatureTrackStats::SUCCESS, s.tracker.warpPatch(s.frames.list, 0, c.level, 0));

            const VIO::Observation& observation = s.feature->getObservation(0);
            const float r[2] = {observation.location.getItem(0) / float(1 << c.referenceLevel),
                                observation.location.getItem(1) / float(1 << c.referenceLevel)};
            // One pixel on the tracked level is 2^level full-resolution pixels, and
            // 2^referenceLevel of those make one reference pixel. For level 0 on reference level 2
            // the factor is 1/4, so the warp of 2.2 steps 0.55 reference pixels.
            const float scale = float(1 << c.level) / float(1 << c.referenceLevel);
            // The stored patch has the observation's whole pixel at index 9, and the fraction is
            // kept: a coordinate of 100.15 on the reference level lies at 9.15 in the patch.
            const int64_t px = int64_t((r[0] - std::floor(r[0]) + 9.0f) * 65536.0f);
            const int64_t py = int64_t((r[1] - std::floor(r[1]) + 9.0f) * 65536.0f);
            // The conversion truncates towards zero: -0.3 * 0.5 * 65536 = -9830.4 becomes -9830.
            // Rounding down would give -9831 and shift samples far from the centre, which an exact
            // comparison can reveal.
            const int64_t m[4] = {int64_t(c.w.getItem(0, 0) * scale * 65536.0f), int64_t(c.w.getItem(0, 1) * scale * 65536.0f),
                                  int64_t(c.w.getItem(1, 0) * scale * 65536.0f), int64_t(c.w.getItem(1, 1) * scale * 65536.0f)};
            const FeatureTracker::Patch& patch = s.tracker.searchDataOf(0, c.level).patches[0];
            const VIO::ObservationPatch& ref = observation.patches[uint32_t(c.referenceLevel)];
            for (int i = 0; i < 8; ++i) {
                for (int j = 0; j < 8; ++j) {
                    // Pixel (4, 4) of the 8x8 patch is its centre, so the offsets run from -4 to
                    // 3.
                    const int64_t x = px + m[0] * (j - 4) + m[1] * (i - 4);
                    const int64_t y = py + m[2] * (j - 4) + m[3] * (i - 4);
                    ASSERT_EQ(referenceSample(ref, x, y), patch[unsigned(i * 8 + j)]) << j << "," << i;
                }
            }
            // The search centre: the prediction on the level, rounded.
            const float inv = 1.0f / float(1 << c.level);
            // On level 2 this is 75.35 and 50.4, which give (75, 50); on level 0 it is (301, 202).
            // Adding 0.5 and truncating rounds correctly because the coordinates are positive.
            EXPECT_EQ(AR::Math::Vec2I(int(301.4f * inv + 0.5f), int(201.6f * inv + 0.5f)),
                      s.tracker.searchDataOf(0, c.level).positions[0]);
        }
    }
}

// Both warp paths must end in the same return code and count, though each logs the failure in its
// own way.
TEST(FeatureTrackerWarp, FailedWarpsAreReportedAndCounted) {
    for (const bool library : {true, false}) {
        SCOPED_TRACE(testing::Message() << "library " << library);
        OneFeature s(V2(200.25f, 150.5f));
        s.tracker.useVslPatchWarp = library;
        FeatureTrackStats& stats = s.stats();
        stats.warpValid = true;
        // Reference level 2, where the 8x8 samples span 8 * 2.5 pixels: more than the 18 x 18 patch holds.
        stats.inverseWarp = M2x2(2.5f, 0.0f, 0.0f, 2.5f);
        stats.levelPredictions[2].predictedPos = V2(300.0f, 200.0f);
        stats.corrsInfos[2].retcode = s.tracker.computeWarpParameters(s.frames.list, s.frames.pose2, 0, 2, 0);
        // The warp itself is accepted, so the FAILED_WARPING below can come from the sampling
        // alone.
        ASSERT_EQ(FeatureTrackStats::SUCCESS, stats.corrsInfos[2].retcode);
        // Starts the counters for three levels afresh, so that the count of exactly 1 belongs to
        // the call below.
        s.tracker.levelStats[0].reset(3);
        // Opened after the preparation, because the second path compares the complete list of
        // messages.
        VkTest::LogCapture log;
        s.tracker.warpPatchOnLevel(s.frames.list, 0, 2, false);
        EXPECT_EQ(FeatureTrackStats::FAILED_WARPING, stats.corrsInfos[2].retcode);
        EXPECT_EQ(1u, s.tracker.levelStatsOf(0, 2).retcodeCounts[FeatureTrackStats::FAILED_WARPING]);
        if (library) {
            EXPECT_EQ(1, log.countEnding("Patch warp error code errCode=1"));
        } else {
            // r = (50.0625, 37.625) on reference level 2.
            const std::vector<std::string> expected = {"INFO: AR::CV::ImageOps::transform error",
                                                       "INFO: refPosInPatch=(9.0625,9.625)",
                                                       "INFO: current2keyframe=(2.5, 0)", "INFO: (0, 2.5)"};
            EXPECT_EQ(expected, log.messages());
        }
    }
}

// A feature whose observation holds no reference patches must give a return code and a logged
// assert, not a read from an empty container.
TEST(FeatureTrackerWarp, NoReferencePatchIsNoSearchScale) {
    OneFeature s;
    VIO::Observation empty = s.feature->getObservation(0);
    empty.patches.clear();
    TestFeature bare;
    PointWithCov first = s.feature->getTracks()[0].getCurrentMeasurement();
    // Same point and first measurement as the scene's feature, but with the emptied observation.
    bare.init(first, s.feature->get3Dlocation(), 7, 1u, 1u, empty, SE3Pose(), SE3Pose());
    VIO::FeatureBasePtrSmallVector list;
    list.push_back(&bare);
    // The records were made for the scene's list, so they are set up again for the list that holds
    // the bare feature.
    s.tracker.setupFeatureStats(0, list);
    // Written by hand since computeWarpParameters is not run here. A scale of 1 would fit level 0,
    // which leaves the missing patches as the cause.
    s.tracker.featStatsOf(0, 0).levelPredictions[0].scaleSquare = 1.0f;
    VkTest::LogCapture log;
    EXPECT_EQ(FeatureTrackStats::FAILED_GET_SEARCH_SCALE, s.tracker.warpPatch(list, 0, 0, 0));
    EXPECT_EQ(1, log.asserts("0"));
}

}  // namespace
