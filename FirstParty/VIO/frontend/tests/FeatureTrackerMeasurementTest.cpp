// From the searched levels to what the features receive: covariance choices,
// the rescue of strong level-1 matches, undistorted measurements with their
// covariance, and the renewal of reference observations.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "FeatureTrackerTestSupport.h"
#include "VkTest/LogCapture.h"

namespace {

using namespace TrackerTest;
using VIO::FeatureTracker;
using VIO::FeatureTrackStats;
using VIO::M2x2;

const FeatureTrackStats::TRACK_RETCODE S = FeatureTrackStats::SUCCESS;

// The ideal point of a distorted normalised point: the model's distortion inverted by
// fixed-point steps in double precision of the residual.
V2 exactUndistort(const VIO::IntrinsicCamera& camera, const V2& d) {
    V2 u = d;
    // At the solution distort(u) equals d, so the step becomes zero and further rounds change
    // nothing. The loop has no convergence test: it relies on a distortion mild enough for the
    // steps to shrink within 200 rounds.
    for (int k = 0; k < 200; ++k) u = u + (d - camera.distort(u));
    return u;
}

// The focal lengths differ (420 and 300), so a covariance scaled with the axes swapped would not
// pass the comparisons below. The image centre and focal lengths are repeated as plain numbers in
// the first test and must be changed together with it.
VIO::IntrinsicCamera skewedCamera() {
    VIO::IntrinsicCamera camera;
    camera.set(VIO::IntrinsicCamera::Vec2(640.0f, 480.0f), VIO::IntrinsicCamera::Vec2(420.0f, 300.0f),
               VIO::IntrinsicCamera::Vec2(320.0f, 240.0f),
               VIO::IntrinsicCamera::Vec8(-0.12f, 0.03f, 0.004f, -0.003f, 0, 0, 0, 0), false);
    camera.setUndistortionQuality(AR::CV::UNDISTORTION_QUALITY_HIGHEST);
    camera.initialize();
    return camera;
}

// Checks the point and its covariance against an independent reference: the point by inverting the
// distortion numerically, the covariance by carrying S through a Jacobian taken from finite
// differences of that same inversion.
TEST(FeatureTrackerMeasurement, CovarianceFollowsTheUndistortionWithUnequalFocalLengths) {
    const VIO::IntrinsicCamera camera = skewedCamera();
    const FrameId id(AR::Common::TimeStamp::fromNanoSeconds(5), 0);
    // Normalised covariances: anisotropic and correlated.
    const M2x2 S(2e-6f, 1.2e-6f, 1.2e-6f, 3e-6f);
    // Two points lie towards opposite corners, where the distortion is strong and the Jacobian far
    // from identity. The third lies 10 pixels from the image centre on both axes, where
    // undistorting changes little.
    const V2 pixels[] = {V2(600.0f, 60.0f), V2(80.0f, 420.0f), V2(330.0f, 250.0f)};
    for (const V2& pix : pixels) {
        SCOPED_TRACE(testing::Message() << pix);
        PointWithCov meas;
        ASSERT_TRUE(VIO::getMeasurementWithCov(pix, S, camera, true, id, meas));
        // Normalised but still distorted coordinates, from the centre and focal lengths of
        // skewedCamera(). For (600, 60) this gives (280 / 420, -180 / 300) = (0.667, -0.6).
        const V2 d((pix.getItem(0) - 320.0f) / 420.0f, (pix.getItem(1) - 240.0f) / 300.0f);
        const V2 u = exactUndistort(camera, d);
        // The tolerance is in normalised units: 2e-5 is about 0.008 pixels in x (times 420) and
        // 0.006 in y (times 300).
        EXPECT_NEAR(u.getItem(0), meas.cam.getItem(0), 2e-5f);
        EXPECT_NEAR(u.getItem(1), meas.cam.getItem(1), 2e-5f);
        EXPECT_EQ(pix, meas.pix);
        EXPECT_TRUE(id == meas.frameId);
        // Central differences of the undistortion in distorted normalised units.
        const float e = 1e-3f;
        // cx is the change of the ideal point per unit of distorted x, cy per unit of distorted y.
        // Stepping both ways cancels the second-order error, which lets e be as large as 1e-3 and
        // keeps rounding noise small in the difference.
        const V2 cx = (exactUndistort(camera, d + V2(e, 0.0f)) - exactUndistort(camera, d - V2(e, 0.0f))) * (0.5f / e);
        const V2 cy = (exactUndistort(camera, d + V2(0.0f, e)) - exactUndistort(camera, d - V2(0.0f, e))) * (0.5f / e);
        // cx and cy form the columns of J, so the first row holds both derivatives of the ideal x.
        // Passing cx and cy as rows would transpose J and mix up the correlated terms.
        const M2x2 J(cx.getItem(0), cy.getItem(0), cx.getItem(1), cy.getItem(1));
        M2x2 expected;
        AR::Math::assignTransformMatrix(expected, J, S);
        for (int r = 0; r < 2; ++r) {
            for (int c = 0; c < 2; ++c) {
                // The four entries share one tolerance, 1 % of the expected y variance. The
                // off-diagonal entries are thus not held to 1 % of their own, possibly much
                // smaller, size.
                EXPECT_NEAR(expected.getItem(r, c), meas.cov.getItem(r, c), 0.01f * expected.getItem(1, 1))
                    << r << "," << c;
            }
        }
    }
}

// The fourth argument of getMeasurementWithCov decides whether the covariance is carried through
// the undistortion. The cases cover the flag off, a covariance counted as zero, one above the
// reported limit, and a point that cannot be undistorted.
TEST(FeatureTrackerMeasurement, CovarianceChoicesAndRefusals) {
    const VIO::IntrinsicCamera camera = skewedCamera();
    const FrameId id(AR::Common::TimeStamp::fromNanoSeconds(5), 0);
    // Within this test S is a covariance and hides the file-level S, which is the SUCCESS code.
    const M2x2 S(2e-6f, 1e-7f, 1e-7f, 3e-6f);
    PointWithCov meas;
    // With the flag off the covariance comes back exactly as it was passed in.
    ASSERT_TRUE(VIO::getMeasurementWithCov(V2(500.0f, 100.0f), S, camera, false, id, meas));
    EXPECT_EQ(S, meas.cov);
    // A zero x variance is enough for the covariance to count as not given: the result is zero
    // throughout, although the y variance was 1e-6. The measurement itself still succeeds.
    ASSERT_TRUE(VIO::getMeasurementWithCov(V2(500.0f, 100.0f), M2x2(0.0f, 0.0f, 0.0f, 1e-6f), camera, true, id, meas));
    EXPECT_EQ(M2x2(0.0f, 0.0f, 0.0f, 0.0f), meas.cov);

    VkTest::LogCapture log;
    // 0.006 exceeds the limit of 0.005 on a diagonal entry. That is reported once through the
    // assertion, but the call still returns true and delivers a measurement.
    ASSERT_TRUE(VIO::getMeasurementWithCov(V2(500.0f, 100.0f), M2x2(0.006f, 0.0f, 0.0f, 1e-6f), camera, true, id, meas));
    EXPECT_EQ(1, log.asserts(
                     "!useUndistortFeatMeasCov || !nonZero || (featMeasCov(0,0) < 0.005 && featMeasCov(1,1) < 0.005)"));

    // Far outside the model's valid range: refused, the measurement untouched.
    PointWithCov untouched(id);
    // The pixel lies at about (94.5, 99.2) in normalised units. The checks that follow look for
    // the values a PointWithCov has after construction from an id, pixel (-1, -1) and an infinite
    // covariance, so a refusal that wrote part of its output would show.
    EXPECT_FALSE(VIO::getMeasurementWithCov(V2(40000.0f, 30000.0f), S, camera, true, id, untouched));
    EXPECT_EQ(V2(-1.0f, -1.0f), untouched.pix);
    EXPECT_TRUE(std::isinf(untouched.cov.getItem(0, 0)));
}

// The point is scaled to the level and rounded, and the smallest distance to the four sides is
// returned, the far side counting as size - 1. Thus (90, 30) on level 2 is (22.5, 7.5), rounded to
// (23, 8); in a 25 x 25 image the right side is 24 - 23 = 1 away.
TEST(FeatureTrackerMeasurement, DistanceToBorderOfALevel) {
    VIO::ImgPyramids pyramids = VIO::ImgPyramids::makeEmpty1CamImgPyramidForTesting();
    const VIO::ImgPyramid& pyramid = pyramids.getImgPyramid(0);  // 100 x 100, 50 x 50, ...
    struct Case {
        V2 pix;
        int level;
        int distance;
    };
    // The cases with a fraction of one half fix the rounding direction, which is up: 10.5 gives
    // 11, and 96.5 gives 97 and so 99 - 97 = 2, where 96.4 still gives 3.
    const Case cases[] = {{V2(10.5f, 20.0f), 0, 11}, {V2(11.0f, 20.0f), 1, 6},  {V2(90.0f, 96.4f), 0, 3},
                          {V2(90.0f, 96.5f), 0, 2},  {V2(90.0f, 30.0f), 2, 1},  {V2(50.0f, 50.0f), 1, 24}};
    for (const Case& c : cases) {
        EXPECT_EQ(c.distance, VIO::distanceToBorder(c.pix, c.level, pyramid)) << c.pix << " level " << c.level;
    }
}

// The scene's features, tracked records made by hand on the second frame.
struct Records {
    // The features must be added before setupFeatureStats(), which makes the records for the list
    // it is given. Feature i sits at (120 + 100 i, 200). No search runs, so the tests write the
    // outcome of one into these records themselves.
    explicit Records(int count) : frames(1), tracker(frames.scene.rig) {
        const VIO::SensorFusionParameters params;
        tracker.setup(&params);
        for (int i = 0; i < count; ++i) frames.add(V2(120.0f + 100.0f * float(i), 200.0f));
        tracker.setupFeatureStats(0, frames.list);
        tracker.levelStats[0].reset(3);
    }
    FeatureTrackStats& stats(uint32_t i) { return tracker.featStatsOf(0, i); }
    // Adds a candidate in level-0 units, as the search would leave it. The retcode and
    // lastSuccessfulTrackLevel are not touched, so a test has to set them to match.
    void addCorrespondence(uint32_t i, int level, float score, const V2& pos, const M2x2& cov) {
        FeatureTrackStats::Correspondence c;
        c.score = score;
        c.distance = 10000.0f;
        c.pos = pos;
        c.cov = cov;
        stats(i).corrsInfos[uint32_t(level)].correspondences.push_back(c);
        // Set to 0 on every call: the first candidate added to a level is its inlier, and later
        // ones are mere alternatives.
        stats(i).corrsInfos[uint32_t(level)].inlierIdx = 0;
    }
    // Hands the recorded matches to the features as measurements on the second frame, 0.04 after
    // the first, and returns how many features were measured.
    int apply() {
        return tracker.applyMeasToFeatures(0.04f, frames.pose2, frames.list, frames.second->pyramids.getImgPyramid(0));
    }

    // Must stay declared before tracker: members are constructed in declaration order, and the
    // tracker is built from the rig inside frames.
    TwoFrames frames;
    FeatureTracker tracker;
};

// A feature that failed on level 0 but has a level-1 match scoring above 100 takes that match over
// to level 0. Features 0 and 1 sit on either side of the threshold, with 101 and 100; feature 2
// passes it but already has a level-0 candidate.
TEST(FeatureTrackerMeasurement, StrongLevelOneMatchRescuesAFailedLevelZero) {
    Records r(3);
    const M2x2 cov1(0.5f, 0.0f, 0.0f, 0.7f);
    for (uint32_t i = 0; i < 3; ++i) {
        r.stats(i).corrsInfos[2].retcode = S;
        r.stats(i).corrsInfos[1].retcode = S;
        r.stats(i).corrsInfos[0].retcode = FeatureTrackStats::LOW_NCC;
        r.stats(i).lastSuccessfulTrackLevel = 1;
    }
    r.addCorrespondence(0, 1, 101.0f, V2(130.5f, 210.25f), cov1);
    // Exactly 100 is not enough: the score has to exceed the threshold, so this feature stays
    // failed.
    r.addCorrespondence(1, 1, 100.0f, V2(230.5f, 210.25f), cov1);
    // Feature 2 has a weak level-0 candidate already: it stays the inlier.
    r.addCorrespondence(2, 1, 110.0f, V2(330.5f, 210.25f), cov1);
    r.addCorrespondence(2, 0, 80.0f, V2(331.0f, 211.0f), M2x2(1, 0, 0, 1));
    r.stats(2).corrsInfos[0].retcode = FeatureTrackStats::LOW_NCC;

    r.tracker.rescuePoints(r.frames.list, 0);
    const FeatureTrackStats::CorrespondencesInfo& rescued = r.stats(0).corrsInfos[0];
    EXPECT_EQ(S, rescued.retcode);
    EXPECT_EQ(0, rescued.inlierIdx);
    EXPECT_EQ(0, r.stats(0).lastSuccessfulTrackLevel);
    ASSERT_EQ(1u, rescued.correspondences.size());
    // A rescued match is marked down by 10, from 101 to 91. Its position and covariance are copied
    // unscaled, since candidates of any level are kept in level-0 units.
    EXPECT_EQ(91.0f, rescued.correspondences[0].score);
    EXPECT_EQ(10000.0f, rescued.correspondences[0].distance);
    EXPECT_EQ(V2(130.5f, 210.25f), rescued.correspondences[0].pos);
    EXPECT_EQ(cov1, rescued.correspondences[0].cov);
    EXPECT_EQ(FeatureTrackStats::LOW_NCC, r.stats(1).corrsInfos[0].retcode);
    EXPECT_EQ(1, r.stats(1).lastSuccessfulTrackLevel);
    // The level-1 match joins the existing candidate rather than replacing it. The inlier index
    // still points at the old one, which is why feature 2 is measured at (331, 211) below and not
    // at (330.5, 210.25).
    ASSERT_EQ(2u, r.stats(2).corrsInfos[0].correspondences.size());
    EXPECT_EQ(S, r.stats(2).corrsInfos[0].retcode);

    // Features 0 and 2 are measured. Feature 1 is still called once, with an invalid measurement,
    // so that it learns of the failure.
    EXPECT_EQ(2, r.apply());
    EXPECT_TRUE(r.frames.owned[0]->lastValid);
    EXPECT_EQ(V2(130.5f, 210.25f), r.frames.owned[0]->lastMeasurement.pix);
    EXPECT_FALSE(r.frames.owned[1]->lastValid);
    EXPECT_EQ(1, r.frames.owned[1]->calls);
    EXPECT_EQ(V2(331.0f, 211.0f), r.frames.owned[2]->lastMeasurement.pix);

    // One tracking level has no level 1 to rescue from.
    Records one(1);
    // The level-1 record is filled in and scores 120, so the number of levels alone prevents the
    // rescue.
    one.tracker.numTrackingLevels = 1;
    one.stats(0).corrsInfos[0].retcode = FeatureTrackStats::LOW_NCC;
    one.stats(0).corrsInfos[1].retcode = S;
    one.addCorrespondence(0, 1, 120.0f, V2(130.5f, 210.25f), cov1);
    one.tracker.rescuePoints(one.frames.list, 0);
    EXPECT_EQ(FeatureTrackStats::LOW_NCC, one.stats(0).corrsInfos[0].retcode);
}

// When level 0 succeeded, its covariances may be overruled by what level 1 found. The size s is
// computed from the trace of the level-1 covariance (9 + 7 = 16, 3 + 3 = 6), and the second case
// lies just under the limit of 3.
TEST(FeatureTrackerMeasurement, LevelOneCovarianceRule) {
    struct Case {
        FeatureTrackStats::TRACK_RETCODE level1;
        M2x2 cov1;
        M2x2 expected;  // of every level-0 correspondence
    };
    const M2x2 cov0(0.3f, 0.1f, 0.1f, 0.4f);
    const Case cases[] = {
        // s = 2.4477 * 0.5 * sqrt(16) = 4.8954 > 3: the level-1 covariance replaces the level-0 one.
        {S, M2x2(9.0f, 0.0f, 0.0f, 7.0f), M2x2(9.0f, 0.0f, 0.0f, 7.0f)},
        // s = 2.4477 * 0.5 * sqrt(6) = 2.998 <= 3: kept.
        {S, M2x2(3.0f, 0.0f, 0.0f, 3.0f), cov0},
        // A failed level 1: ten times the level-0 inlier's covariance.
        {FeatureTrackStats::LOW_NCC, M2x2(9.0f, 0.0f, 0.0f, 7.0f), cov0 * 10.0f},
    };
    Records r(1);
    r.tracker.useAdaptCompFeatMeasCov = true;
    for (const Case& c : cases) {
        // Renews the records, so that candidates of the previous case do not stay in front of the
        // new ones.
        r.tracker.setupFeatureStats(0, r.frames.list);
        r.stats(0).corrsInfos[0].retcode = S;
        r.stats(0).corrsInfos[1].retcode = c.level1;
        r.addCorrespondence(0, 0, 100.0f, V2(120.0f, 200.0f), cov0);
        // A second candidate with the same covariance shows that the rule rewrites the
        // alternatives as well as the inlier.
        r.addCorrespondence(0, 0, 90.0f, V2(122.0f, 201.0f), cov0);
        r.addCorrespondence(0, 1, 110.0f, V2(120.0f, 200.0f), c.cov1);
        r.tracker.useLevel1MeasNoiseCov(r.frames.list, 0);
        for (const FeatureTrackStats::Correspondence& k : r.stats(0).corrsInfos[0].correspondences) {
            EXPECT_EQ(c.expected, k.cov);
        }
    }
    // Without adaptive covariances nothing changes.
    r.tracker.useAdaptCompFeatMeasCov = false;
    r.tracker.setupFeatureStats(0, r.frames.list);
    r.stats(0).corrsInfos[0].retcode = S;
    r.stats(0).corrsInfos[1].retcode = S;
    r.addCorrespondence(0, 0, 100.0f, V2(120.0f, 200.0f), cov0);
    r.addCorrespondence(0, 1, 110.0f, V2(120.0f, 200.0f), M2x2(9.0f, 0.0f, 0.0f, 7.0f));
    r.tracker.useLevel1MeasNoiseCov(r.frames.list, 0);
    EXPECT_EQ(cov0, r.stats(0).corrsInfos[0].correspondences[0].cov);
}

TEST(FeatureTrackerMeasurement, MeasurementsClippingAndPixelNoise) {
    Records r(3);
    // The level-2 code decides the clipped flag a feature receives: OUT_OF_IMAGE and CLIPPING set
    // it, LOW_NCC does not. Level 0 succeeds for all three, so the flag is independent of a valid
    // measurement.
    const FeatureTrackStats::TRACK_RETCODE top[3] = {FeatureTrackStats::OUT_OF_IMAGE, FeatureTrackStats::LOW_NCC,
                                                     FeatureTrackStats::CLIPPING};
    for (uint32_t i = 0; i < 3; ++i) {
        r.stats(i).corrsInfos[2].retcode = top[i];
        r.stats(i).corrsInfos[0].retcode = S;
        r.stats(i).lastSuccessfulTrackLevel = 0;
        r.addCorrespondence(i, 0, 120.0f, V2(150.0f + 100.0f * float(i), 222.0f), M2x2(0.2f, 0.0f, 0.0f, 0.3f));
    }
    // Feature 2 was matched on level 1 only.
    r.stats(2).lastSuccessfulTrackLevel = 1;
    // With the undistortion of covariances off, the expected values are simply pixel variances
    // times the squared inverse focal lengths.
    r.tracker.useUndistortFeatMeasCov = false;
    r.tracker.varPixelNoise = 1.5f;
    // Feature 2 does have a level-0 inlier, but its last successful level is 1, and a measurement
    // requires that level to be 0.
    EXPECT_EQ(2, r.apply());
    const VIO::IntrinsicCamera& camera = r.frames.scene.rig[0].getIntrinsics();
    const float ix = camera.invFocalLength.getItem(0), iy = camera.invFocalLength.getItem(1);
    for (uint32_t i = 0; i < 2; ++i) {
        const TestFeature& f = *r.frames.owned[i];
        EXPECT_TRUE(f.lastValid);
        EXPECT_EQ(V2(150.0f + 100.0f * float(i), 222.0f), f.lastMeasurement.pix);
        // Without adaptive covariances the match's own 0.2 and 0.3 are ignored, and the one pixel
        // variance of 1.5 serves both axes.
        EXPECT_EQ(M2x2(1.5f * ix * ix, 0.0f, 0.0f, 1.5f * iy * iy), f.lastMeasurement.cov);
        EXPECT_TRUE(r.frames.second->pyramids.getImgPyramid(0).getFrameId() == f.lastMeasurement.frameId);
        EXPECT_EQ(0.04f, f.lastDeltaTime);
    }
    EXPECT_TRUE(r.frames.owned[0]->lastClipped);
    EXPECT_FALSE(r.frames.owned[1]->lastClipped);
    // The clipped flag still reaches a feature that gets no valid measurement.
    EXPECT_FALSE(r.frames.owned[2]->lastValid);
    EXPECT_TRUE(r.frames.owned[2]->lastClipped);

    // Adaptive covariances take the match's own, in normalised units.
    r.frames.predictAgain();
    r.tracker.useAdaptCompFeatMeasCov = true;
    EXPECT_EQ(2, r.apply());
    EXPECT_EQ(M2x2(0.2f * ix * ix, 0.0f, 0.0f, 0.3f * iy * iy), r.frames.owned[0]->lastMeasurement.cov);

    // A record claiming level 0 without a level-0 inlier is reported and not measured.
    r.frames.predictAgain();
    r.stats(1).corrsInfos[0].inlierIdx = -1;
    VkTest::LogCapture log;
    // Feature 2 is still excluded by its last level, so feature 0 alone is measured.
    EXPECT_EQ(1, r.apply());
    EXPECT_EQ(1, log.count("AR_ASSERT !(stats_.lastSuccessfulTrackLevel == 0 && "));
}

// The reference observation is replaced if the feature is far enough from the border, more than
// half of the inputs matched, and either the camera moved or the patch pyramid is incomplete. Here
// the pyramid is complete, so the skewness of the warp decides.
TEST(FeatureTrackerMeasurement, ObservationsRenewedAwayFromTheBorder) {
    struct Case {
        float x;             // level-0 column of the measurement: the distance is x / 4 on reference level 2
        float skewness;
        uint32_t matched;    // of 4 inputs on level 0
        bool renewed;
    };
    const Case cases[] = {
        {20.0f, 1.0f, 4, false},   // 5 pixels from the border: never
        {24.0f, 1.0f, 4, true},    // 6 pixels and moved
        {24.0f, 0.05f, 4, false},  // 6 pixels, not moved, full patch pyramid
        {60.0f, 0.05f, 4, false},  // 15 pixels, not moved, full patch pyramid
        {60.0f, 1.0f, 2, false},   // only half the features matched on level 0
        {60.0f, 1.0f, 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "x " << c.x << " skewness " << c.skewness << " matched " << c.matched);
        // A new fixture per case, because a renewal replaces the observation that the next case
        // needs in its first state.
        Records r(1);
        r.tracker.addObservations = true;
        r.stats(0).corrsInfos[0].retcode = S;
        r.stats(0).lastSuccessfulTrackLevel = 0;
        r.stats(0).levelPredictions[0].warpSkewness = c.skewness;
        r.addCorrespondence(0, 0, 120.0f, V2(c.x, 240.0f), M2x2(0, 0, 0, 0));
        // updateFeatObservations() reads the share of matches from these counts: 2 of 4 is too
        // few, 3 of 4 is enough.
        r.tracker.levelStatsOf(0, 0).numInputFeatures = 4;
        r.tracker.levelStatsOf(0, 0).numMatches = c.matched;
        // The measurement has to be applied first: a renewed observation is located at the pixel
        // the feature was last measured at.
        ASSERT_EQ(1, r.apply());
        const uint64_t before = r.frames.owned[0]->getObservation(0).frameId.getTimestamp().getAsNanoSeconds();
        ASSERT_EQ(kFirstStamp, before);
        VkTest::LogCapture log(AR::Common::Logger::LEVEL_INFO);
        r.tracker.updateFeatObservations(r.frames.second->pyramids.getImgPyramid(0), r.frames.pose2, r.frames.list);
        const VIO::Observation& observation = r.frames.owned[0]->getObservation(0);
        EXPECT_EQ(c.renewed ? kSecondStamp : kFirstStamp, observation.frameId.getTimestamp().getAsNanoSeconds());
        if (c.renewed) {
            EXPECT_EQ(V2(c.x, 240.0f), observation.location);
            // The two digits are the two reasons in the order of the message: 0 for an incomplete
            // patch pyramid, 1 for a moved camera.
            EXPECT_EQ(1, log.count("Update feat 0 patch because needFullPatchPyramid || cameraHasMoved=0 || 1. "
                                   "oldLevels 3 newLevels 3"));
        }
        // The line with skewness and distance is expected only where enough features matched. The
        // distance is taken on level 2, so x = 24 is logged as 24 / 4 = 6.
        if (c.matched > 2) {
            EXPECT_EQ(1, log.countEnding(std::string("featStatsVector[0].warpSkewness=") +
                                         (c.skewness > 0.5f ? "1.000000" : "0.050000") +
                                         " distToBorder=" + std::to_string(int(c.x / 4.0f))));
        }
    }
}

// The counterpart of the previous test: the camera has not moved, and the lack of a patch level is
// the sole reason for the renewal.
TEST(FeatureTrackerMeasurement, IncompletePatchPyramidIsRenewedWellInside) {
    Records r(1);
    r.tracker.addObservations = true;
    // The feature's observation holds levels 0 and 1 only.
    VIO::Observation two = r.frames.owned[0]->getObservation(0);
    // Without the level-2 patch the coarsest level of the observation is 1, where the distance to
    // the border is measured: 22 / 2 = 11.
    two.patches.resize(2);
    TestFeature& f = *r.frames.owned[0];
    // Copied by value, so it does not depend on the tracks of the feature that init() is about to
    // set up again.
    const PointWithCov first = f.getTracks()[0].getCurrentMeasurement();
    f.init(first, f.get3Dlocation(), 0, 1u, 1u, two, SE3Pose(), SE3Pose());
    r.frames.predictAgain();
    r.stats(0).corrsInfos[0].retcode = S;
    r.stats(0).lastSuccessfulTrackLevel = 0;
    // Zero skewness rules out a moved camera as the reason.
    r.stats(0).levelPredictions[0].warpSkewness = 0.0f;
    // 11 pixels from the border on level 1.
    r.addCorrespondence(0, 0, 120.0f, V2(22.0f, 240.0f), M2x2(0, 0, 0, 0));
    r.tracker.levelStatsOf(0, 0).numInputFeatures = 1;
    r.tracker.levelStatsOf(0, 0).numMatches = 1;
    ASSERT_EQ(1, r.apply());
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_INFO);
    r.tracker.updateFeatObservations(r.frames.second->pyramids.getImgPyramid(0), r.frames.pose2, r.frames.list);
    EXPECT_EQ(1, log.count("Update feat 0 patch because needFullPatchPyramid || cameraHasMoved=1 || 0. oldLevels 2 "
                           "newLevels 3"));
    // The new observation is taken with all three levels again.
    EXPECT_EQ(3u, f.getObservation(0).patches.size());
}

}  // namespace
