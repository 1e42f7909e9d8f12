// Stereo requests: depth ranges with and without a prior, the requests a call
// processes, the features it updates, the list builders for in-state and map
// features, the second pass and the re-sorting by result.
#include <cmath>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "FeatureTrackerTestSupport.h"
#include "StereoTestSupport.h"
#include "VIO/features/InStateFeature.h"
#include "VIO/stereo/Stereo.h"
#include "VkTest/LogCapture.h"

namespace {

using namespace StereoTest;
using TrackerTest::TestFeature;
using VkTest::LogCapture;

// Tracked in camera 0 at pixel, expected in view of camera 1 at predicted,
// with an optional depth prior in camera 0.
void prepare(VIO::FeatureBase& feature, const V2& pixel, bool rightInView = true, float depth = -1.0f,
             float depthStd = 0.0f, int id = 0) {
    VIO::PointWithCov m0(frameOf(0));
    m0.pix = pixel;
    // Normalized coordinates of a pinhole with focal length 256 and principal point (320, 240):
    // pixel (300, 200) becomes (-0.078125, -0.15625).
    m0.cam = V2((pixel.getItem(0) - 320.0f) / 256.0f, (pixel.getItem(1) - 240.0f) / 256.0f);
    m0.cov = VIO::M2x2(1e-5f, 0.0f, 0.0f, 1e-5f);
    // The score passed is 50 + id, so that a test can recognise it in a request: id 7 gives 57.
    feature.init(m0, V3(0.0f, 0.0f, 2.0f), id, 50u + uint32_t(id), 2, VIO::Observation(), SE3Pose(), SE3Pose());
    // The predicted right pixel lies 16 columns to the left, the shift of a point 2 m away in
    // these tests.
    feature.prepareTrackingNewFrame(frameOf(1), V2(pixel.getItem(0) - 16.0f, pixel.getItem(1)), rightInView);
    // The default depth of -1 leaves the feature without a prior. A prior is tied to camera 0's
    // frame, the one that the tests pass when they ask for a range.
    if (depth > 0.0f) feature.setDepthEstimate(VIO::DepthEst(depth, depthStd, VIO::DepthEst::PREDICTED, frameOf(0)));
}

// Holds one Stereo with the settings, rig and image pair it works on. Googletest builds a new
// fixture for each test, so counters and changed settings do not carry over. Stereo was given a
// pointer to params, and tests change settings through it after init; params is declared before
// stereo and is therefore destroyed after it.
class StereoRequestTest : public ::testing::Test {
protected:
    StereoRequestTest() : params(makeParams()), rig(pinholeRig()), pair(planeImage(0), planeImage(1)) {
        stereo.init(params.get());
    }

    // Builds a request without a depth prior. The range is read from the settings at this moment,
    // so a test that changes the depth limits must do so before calling this.
    Stereo::StereoFeatureMatch keypoint(const V2& pixel, int cameraIdx = 0) {
        return request(cameraIdx, pixel, Stereo::DepthRange(params->StereoCfg));
    }

    std::unique_ptr<VIO::SensorFusionParameters> params;
    VIO::FullStereoCameraCalibration rig;
    StereoPair pair;
    Stereo stereo;
};

// ---- depth ranges ----

TEST_F(StereoRequestTest, DepthRangesOfKeypointsAndGivenIntervals) {
    const Stereo::DepthRange keypointRange(params->StereoCfg);
    EXPECT_EQ(0.3f, keypointRange.getMinDepth());
    EXPECT_EQ(1000.0f, keypointRange.getMaxDepth());
    // With no prior the prediction is 1 m, moved up to minDepth if that is larger, so it does not
    // fall below the range.
    EXPECT_EQ(1.0f, keypointRange.getPredictedDepth());
    {
        // A range wholly beyond 1 m is predicted at its nearer end.
        LogCapture capture;
        // Works on a copy, so the fixture's own settings keep their minDepth.
        VIO::SensorFusionParameters::StereoConfig far = params->StereoCfg;
        far.minDepth = 1.5f;
        const Stereo::DepthRange farRange(far);
        EXPECT_EQ(1.5f, farRange.getMinDepth());
        EXPECT_EQ(1.5f, farRange.getPredictedDepth());
        EXPECT_EQ(1000.0f, farRange.getMaxDepth());
        EXPECT_EQ(0, capture.allAsserts());
    }
    // A negative prediction asks for the middle of the interval: (1 + 3) / 2 = 2.
    const Stereo::DepthRange middle(1.0f, 3.0f, -1.0f);
    EXPECT_EQ(2.0f, middle.getPredictedDepth());
    const Stereo::DepthRange unset;
    LogCapture capture;
    // The getters check the range when it is read, not when the unset range is built. A failed
    // check is reported and the stored value is still returned.
    EXPECT_EQ(-1.0f, unset.getMinDepth());
    EXPECT_EQ(1, capture.asserts("minDepth > 0 && minDepth <= depthPredicted"));
    // The constructor reports the reversed ends but stores them as given. Reading the maximum then
    // fails a second check, because 1 is less than the predicted 2.
    const Stereo::DepthRange reversed(3.0f, 1.0f, 2.0f);
    EXPECT_EQ(1, capture.asserts("maxDepth > minDepth"));
    EXPECT_EQ(1.0f, reversed.getMaxDepth());
    EXPECT_EQ(1, capture.asserts("maxDepth > 0 && maxDepth >= depthPredicted"));
}

TEST_F(StereoRequestTest, DepthRangesFromAFeaturesPrior) {
    struct Case {
        bool useDepthPrior;
        float depth, sd;
        float min, max, predicted;
    };
    // The range is the estimate plus and minus three standard deviations: 2 with 0.1 gives 1.7 to
    // 2.3. The limits clip it, but not past the estimate itself. For 0.25 the lower end is
    // therefore 0.25 and not 0.3, and for 1500 the upper end is 1500 and not 1000. With the prior
    // switched off, the last case gets the same range as a plain keypoint.
    const Case cases[] = {
        {true, 2.0f, 0.1f, 1.7f, 2.3f, 2.0f},
        {true, 0.35f, 0.1f, 0.3f, 0.65f, 0.35f},        // clipped at minDepth
        {true, 0.25f, 0.1f, 0.25f, 0.55f, 0.25f},       // nearer than minDepth: from the estimate
        {true, 990.0f, 10.0f, 960.0f, 1000.0f, 990.0f},  // clipped at infinityDepth
        {true, 1500.0f, 10.0f, 1470.0f, 1500.0f, 1500.0f},  // beyond infinityDepth
        {false, 2.0f, 0.1f, 0.3f, 1000.0f, 1.0f},
    };
    for (const Case& c : cases) {
        // Must be set before the range is built below, since the constructor decides there whether
        // to use the prior.
        params->StereoCfg.useDepthPrior = c.useDepthPrior;
        TestFeature feature;
        prepare(feature, V2(300.0f, 200.0f), true, c.depth, c.sd);
        const Stereo::DepthRange range(params->StereoCfg, feature, frameOf(0));
        EXPECT_FLOAT_EQ(c.min, range.getMinDepth()) << c.depth;
        EXPECT_FLOAT_EQ(c.max, range.getMaxDepth()) << c.depth;
        EXPECT_FLOAT_EQ(c.predicted, range.getPredictedDepth()) << c.depth;
    }
}

TEST_F(StereoRequestTest, FeatureWithoutAPriorOfThatFrameIsReported) {
    TestFeature feature;
    prepare(feature, V2(300.0f, 200.0f));
    LogCapture capture;
    // The missing prior is reported by three separate checks, once each, and construction still
    // runs to its end.
    const Stereo::DepthRange range(params->StereoCfg, feature, frameOf(0));
    EXPECT_EQ(1, capture.asserts("isDepthEstimateValid(frameId)"));
    EXPECT_EQ(1, capture.asserts("mDepthEstimate.frameId == frameId"));
    EXPECT_EQ(1, capture.asserts("mCurrentTrack.getDepthEstimate(frameId).depthEstValid()"));
    (void)range;
}

TEST_F(StereoRequestTest, RequestForAFeatureTakesItsMeasurementAndRecords) {
    TestFeature feature;
    prepare(feature, V2(300.5f, 200.25f), true, 2.0f, 0.1f, 7);
    // Set before the request is built, because the request takes the directory over in its
    // constructor.
    feature.setDebugDirectory(AR::Common::String("/logs/f7"));
    const Stereo::StereoFeatureMatch match(&feature, params->StereoCfg, frameOf(0));
    EXPECT_EQ(0, match.cameraIdx);
    EXPECT_EQ(&feature, match.feature);
    EXPECT_EQ(300.5f, match.keypoint.getItem(0));
    EXPECT_EQ(200.25f, match.keypoint.getItem(1));
    // The prior of 2 with deviation 0.1 reaches the request as 2 - 3 * 0.1 = 1.7.
    EXPECT_FLOAT_EQ(1.7f, match.depthRange.getMinDepth());
    EXPECT_STREQ("/logs/f7", match.debugDir.c_str());
    EXPECT_EQ(57u, match.score);
    EXPECT_FALSE(match.foundMatch());
    // A new request holds no result yet, which shows as a deviation of -1 and the source UNINIT.
    EXPECT_EQ(-1.0f, match.depthEst.depthStd);
    EXPECT_EQ(VIO::DepthEst::UNINIT, match.depthEst.depthSource);
}

// ---- which requests a call processes ----

TEST_F(StereoRequestTest, RequestsOfAnotherCameraAreSkippedAndNotCounted) {
    Stereo::StereoFeatureMatchVector requests;
    // An empty list is valid input and processes nothing.
    EXPECT_EQ(0, stereo.matchStereoKeypointsNew(pair.left(), pair.right(), rig, nullptr, requests));
    requests.push_back(keypoint(V2(300.0f, 200.0f)));
    // The left image belongs to camera 0, so this request is passed over. It stays in the list at
    // its place, which is why the results below can still be read by index, and its range is left
    // as it was.
    requests.push_back(keypoint(V2(310.0f, 210.0f), 1));
    requests.push_back(keypoint(V2(200.0f, 300.0f)));
    EXPECT_EQ(2, stereo.matchStereoKeypointsNew(pair.left(), pair.right(), rig, nullptr, requests));
    EXPECT_TRUE(requests[0].foundMatch());
    EXPECT_FALSE(requests[1].foundMatch());
    EXPECT_TRUE(requests[2].foundMatch());
    EXPECT_EQ(1.0f, requests[1].depthRange.getPredictedDepth());
    EXPECT_EQ(2, stereo.getStats().numPointsTested.load());
    for (uint32_t i : {0u, 2u}) {
        EXPECT_NEAR(requests[i].keypoint.getItem(0) - 16.0f, requests[i].getKeypointCovRight().pix.getItem(0), 0.1f);
        EXPECT_NEAR(2.0f, requests[i].getDepthEst().depth, 0.02f);
    }
}

TEST_F(StereoRequestTest, MatchedFeaturesReceiveTheirDepthAndRightMeasurement) {
    const SE3Pose pose(AR::Math::SO3<float>::exp(V3(0.1f, -0.2f, 0.05f)), V3(0.3f, -0.1f, 0.7f));
    // Without a pose the feature must receive the identity. With one it must receive the pose of
    // camera 1, which the rig derives from the given pose.
    for (const SE3Pose* given : {static_cast<const SE3Pose*>(nullptr), &pose}) {
        TestFeature feature;
        prepare(feature, V2(300.0f, 200.0f));
        Stereo::StereoFeatureMatchVector requests;
        requests.push_back(keypoint(V2(300.0f, 200.0f)));
        // The feature is attached by hand to a plain keypoint request. It has no prior, so the
        // search covers the whole default range, yet the result must still be written to the
        // feature.
        requests[0].feature = &feature;
        EXPECT_EQ(1, stereo.matchStereoKeypointsNew(pair.left(), pair.right(), rig, given, requests));
        ASSERT_TRUE(requests[0].foundMatch());
        EXPECT_EQ(1, feature.calls);
        EXPECT_TRUE(feature.lastValid);
        EXPECT_FALSE(feature.lastClipped);
        EXPECT_EQ(-1.0f, feature.lastDeltaTime);
        // Exact equality holds because the feature is handed the very measurement stored in the
        // request, not a recomputed one.
        EXPECT_EQ(requests[0].getKeypointCovRight().pix.getItem(0), feature.lastMeasurement.pix.getItem(0));
        EXPECT_TRUE(feature.getTracks()[1].getTrackStatus(frameOf(1)));
        // A match updates two tracks: the right measurement goes to track 1, while the depth is
        // stored with track 0, as it is measured from the left camera.
        EXPECT_EQ(requests[0].getDepthEst().depth, feature.getTracks()[0].getDepthEstimate().depth);
        EXPECT_EQ(VIO::DepthEst::SET_FROM_STEREO, feature.getTracks()[0].getDepthEstimate().depthSource);
        const SE3Pose expected = given ? rig[1].getWorldInCamLocal(*given) : SE3Pose();
        for (int r = 0; r < 3; ++r) {
            EXPECT_FLOAT_EQ(expected.translation().getItem(r), feature.lastPose.translation().getItem(r));
            for (int k = 0; k < 3; ++k)
                EXPECT_FLOAT_EQ(expected.rotation().getItem(r, k), feature.lastPose.rotation().getItem(r, k));
        }
    }
}

TEST_F(StereoRequestTest, TraceLinesOfACall) {
    LogCapture capture;
    Stereo::StereoFeatureMatchVector requests;
    requests.push_back(keypoint(V2(300.0f, 200.0f)));
    stereo.matchStereoKeypointsNew(pair.left(), pair.right(), rig, nullptr, requests);
    EXPECT_EQ(1, capture.countEnding("INFO: Stereo::matchStereoKeypointsNew() - non KVE"));
    EXPECT_EQ(0, capture.count("Matching 1 keypoints"));
    // The captured lines add up over calls, so they are dropped before the second call is counted.
    capture.clear();
    params->StereoCfg.debugLogging = true;
    // The first call left a match in the request, and storing a result in a request that already
    // has one is reported as an assertion.
    requests[0].clearSolution();
    stereo.matchStereoKeypointsNew(pair.left(), pair.right(), rig, nullptr, requests);
    EXPECT_EQ(1, capture.countEnding("INFO: Matching 1 keypoints in L to R image, Time=1.000s"));
    // This request has no feature attached, and the line shows -1 in the place of an identifier.
    EXPECT_EQ(1, capture.countEnding("INFO: Search for -1 at 300.000000 200.000000 in range 0.300000 1000.000000"));
}

// The end of the search range at infinityDepth is reused as the infinity point;
// below it the ray is carried there once more.
TEST_F(StereoRequestTest, InfinityPointReusedWhenTheRangeReachesInfinityDepth) {
    params->StereoCfg.debugLogging = true;
    struct Case {
        float min, max;
        int reprojections;
    };
    // Each projection into the right image writes one line. The two ends of the range account for
    // two; a maximum of 999 lies short of infinityDepth, so the infinity point costs a third. A
    // maximum of 1500 lies beyond it and is reused just like 1000.
    for (const Case& c : {Case{1470.0f, 1500.0f, 2}, Case{0.3f, 1000.0f, 2}, Case{0.3f, 999.0f, 3}}) {
        LogCapture capture;
        Stereo::StereoFeatureMatchVector requests;
        requests.push_back(request(0, V2(300.0f, 200.0f), Stereo::DepthRange(c.min, c.max, -1.0f)));
        stereo.matchStereoKeypointsNew(pair.left(), pair.right(), rig, nullptr, requests);
        EXPECT_EQ(c.reprojections, capture.count("INFO: rightPt=")) << c.max;
    }
}

// ---- in-state and map features ----

TEST_F(StereoRequestTest, InstateFeaturesTrackedLeftAndInViewRightAreMatched) {
    params->Logging.validateOnline = true;
    VIO::InStateFeatureVector features;
    // The list takes its final size before the features are prepared. The requests hold pointers
    // to these elements, so growing the list later could leave them dangling.
    features.resize(4);
    prepare(features[0], V2(300.0f, 200.0f), true, 2.0f, 0.1f, 0);
    prepare(features[1], V2(320.0f, 220.0f), true, 2.0f, 0.1f, 2);
    // Marks the left track as lost after prepare set it up. This feature has a good prior and is
    // in view on the right, so the lost track alone keeps it out.
    features[1].getTracks()[0].setTrackStatus(false);  // lost in the left image
    prepare(features[2], V2(340.0f, 240.0f), false, 2.0f, 0.1f, 4);  // not in view of the right one
    prepare(features[3], V2(360.0f, 260.0f), true, 2.0f, 0.1f, 6);
    LogCapture capture;
    EXPECT_EQ(2, stereo.stereoMatchInstateFeatures(pair.left(), pair.right(), rig, features));
    // The built list keeps the order of the features and leaves out the two that do not qualify.
    // It stays readable after the call.
    ASSERT_EQ(2u, stereo.getFeaturesToMatch().size());
    EXPECT_EQ(&features[0], stereo.getFeaturesToMatch()[0].feature);
    EXPECT_EQ(&features[3], stereo.getFeaturesToMatch()[1].feature);
    EXPECT_FLOAT_EQ(1.7f, stereo.getFeaturesToMatch()[0].depthRange.getMinDepth());
    for (uint32_t i : {0u, 3u}) {
        EXPECT_TRUE(features[i].getTracks()[1].getTrackStatus(frameOf(1))) << i;
        EXPECT_EQ(VIO::DepthEst::SET_FROM_STEREO, features[i].getTracks()[0].getDepthEstimate().depthSource);
        EXPECT_NEAR(2.0f, features[i].getTracks()[0].getDepthEstimate().depth, 0.02f);
    }
    for (uint32_t i : {1u, 2u}) EXPECT_FALSE(features[i].getTracks()[1].getTrackStatus(frameOf(1))) << i;
    // The second number counts the features that were put on the list, not the four that were
    // passed in.
    EXPECT_EQ(1, capture.countEnding("DEBUG: VALIDATE_ONLINE: Instate: Stereo matched 2/2 features."));
}

TEST_F(StereoRequestTest, MapFeaturesLoseTheirRightTrackBeforeMatching) {
    params->Logging.validateOnline = true;
    TestFeature a, b;
    prepare(a, V2(300.0f, 200.0f), true, 2.0f, 0.1f, 0);
    prepare(b, V2(330.0f, 230.0f), true, 2.0f, 0.1f, 2);
    b.getTracks()[0].setTrackStatus(false);
    // The right track has to be cleared even for a feature that is not matched in this call.
    // Otherwise the old measurement would pass for one of the current frame.
    b.getTracks()[1].setTrackStatus(true);  // an earlier right measurement: cleared, and not matched again
    VIO::FeatureBasePtrSmallVector features;
    features.push_back(&a);
    features.push_back(&b);
    LogCapture capture;
    EXPECT_EQ(1, stereo.stereoMatchMapFeatures(pair.left(), pair.right(), rig, features));
    EXPECT_TRUE(a.getTracks()[1].getTrackStatus(frameOf(1)));
    EXPECT_FALSE(b.getTracks()[1].getTrackStatus(frameOf(1)));
    EXPECT_EQ(1, capture.countEnding("DEBUG: VALIDATE_ONLINE: Map: Stereo matched 1/1 features."));
}

// ---- the second pass ----

TEST_F(StereoRequestTest, SecondPassSearchesAroundTheFirstDepth) {
    // After the first pass a request is searched again if the depth found differs enough from the
    // depth its patch was warped with. The first request was warped at 1 m and found at about 2 m,
    // so it is repeated; the second, predicted at 2.05 m, is not.
    params->StereoCfg.use2ndPassRefinement = true;
    params->StereoCfg.debugLogging = true;
    LogCapture capture;
    Stereo::StereoFeatureMatchVector requests;
    requests.push_back(keypoint(V2(300.0f, 200.0f)));                                             // predicted 1 m
    requests.push_back(request(0, V2(200.0f, 300.0f), Stereo::DepthRange(0.3f, 1000.0f, 2.05f)));  // close enough
    // Returns the number of requests, not of searches: two requests take three searches here, as
    // numPointsTested shows at the end.
    EXPECT_EQ(2, stereo.matchStereoKeypointsNew(pair.left(), pair.right(), rig, nullptr, requests));
    ASSERT_TRUE(requests[0].foundMatch());
    ASSERT_TRUE(requests[1].foundMatch());
    // The first request searched again, around its first depth.
    EXPECT_NEAR(2.0f, requests[0].depthRange.getPredictedDepth(), 0.02f);
    EXPECT_LT(requests[0].depthRange.getMaxDepth(), 3.0f);
    EXPECT_GT(requests[0].depthRange.getMinDepth(), 1.0f);
    EXPECT_NEAR(2.0f, requests[0].getDepthEst().depth, 0.02f);
    EXPECT_EQ(2.05f, requests[1].depthRange.getPredictedDepth());
    EXPECT_EQ(1, capture.count("INFO: 2NDPASS_STATS "));
    EXPECT_EQ(3, stereo.getStats().numPointsTested.load());
}

// A right camera 0.5 m ahead of the left one and 0.2 m to its side magnifies
// near points: a left patch warped at 1 m covers half as many pixels as one
// warped at 10 m. The right image shows the left one magnified twice around
// the point the left principal point sees at 10 m, so that only the patch of
// the first pass (predicted 1 m) matches it; the second pass, warped at the
// found depth, does not, and the request ends unmatched.
TEST(StereoSecondPass, SecondPassThatFindsNothingLeavesTheRequestUnmatched) {
    VIO::FullStereoCameraCalibration rig;
    rig.push_back(FullCamera(pinhole(256.0f, 256.0f), SE3Pose(), 0));
    // The pose carries points from camera 0 into camera 1: (0, 0, 10) becomes (-0.2, 0, 9.5). A
    // patch at depth z is magnified by z / (z - 0.5), which is 2 at 1 m but only about 1.05 at 10
    // m.
    rig.push_back(FullCamera(pinhole(256.0f, 256.0f), SE3Pose(AR::Math::SO3<float>(), V3(-0.2f, 0.0f, -0.5f)), 1));
    const float depth = 10.0f;
    // The point is 9.5 m away from the right camera, so its column is 320 - 51.2 / 9.5, about
    // 314.6.
    const float xr = 320.0f - 256.0f * 0.2f / (depth - 0.5f);
    const auto left = [](float x, float y) {
        // Bilinear sampling of the texture. It uses floor and not a plain cast, because a cast
        // rounds negative coordinates towards zero and would make the fractions negative.
        const int i = int(std::floor(x)), j = int(std::floor(y));
        const float fx = x - float(i), fy = y - float(j);
        const float top = float(noiseTexture(i, j)) + fx * float(noiseTexture(i + 1, j) - noiseTexture(i, j));
        const float bottom =
            float(noiseTexture(i, j + 1)) + fx * float(noiseTexture(i + 1, j + 1) - noiseTexture(i, j + 1));
        return top + fy * (bottom - top);
    };
    const StereoPair pair(makeImage(640, 480, [](int x, int y) { return noiseTexture(x, y); }),
                          makeImage(640, 480, [&](int x, int y) {
                              // Maps backwards from the right pixel to the left one: a distance d
                              // from (xr, 240) becomes d / 2 from (320, 240), which enlarges the
                              // texture twice.
                              return int(std::lround(left(320.0f + (float(x) - xr) / 2.0f, 240.0f + float(y - 240) / 2.0f)));
                          }));
    for (const bool secondPass : {false, true}) {
        std::unique_ptr<VIO::SensorFusionParameters> params = makeParams(16, 0);
        // The right camera stands 0.5 m ahead, so a range from the usual 0.3 m would begin behind
        // it. With 1 m the range starts in front of both cameras and the predicted depth is still
        // 1 m.
        params->StereoCfg.minDepth = 1.0f;
        params->StereoCfg.use2ndPassRefinement = secondPass;
        Stereo stereo;
        stereo.init(params.get());
        TestFeature feature;
        prepare(feature, V2(320.0f, 240.0f));
        Stereo::StereoFeatureMatchVector requests;
        requests.push_back(request(0, V2(320.0f, 240.0f), Stereo::DepthRange(params->StereoCfg)));
        requests[0].feature = &feature;
        EXPECT_EQ(1, stereo.matchStereoKeypointsNew(pair.left(), pair.right(), rig, nullptr, requests));
        if (!secondPass) {
            // The first pass alone finds the point.
            ASSERT_TRUE(requests[0].foundMatch());
            EXPECT_NEAR(xr, requests[0].getKeypointCovRight().pix.getItem(0), 0.3f);
            EXPECT_NEAR(depth, requests[0].getDepthEst().depth, 0.5f);
            EXPECT_EQ(1, feature.calls);
        } else {
            EXPECT_FALSE(requests[0].foundMatch());
            // Both passes add to the counters: the first counts as tested and matched, the second
            // as tested and too weak. A numMatched of 1 therefore does not mean that the request
            // ends with a match.
            EXPECT_EQ(2, stereo.getStats().numPointsTested.load());
            EXPECT_EQ(1, stereo.getStats().numMatched.load());
            EXPECT_EQ(1, stereo.getStats().numFailBecauseTooWeak.load());
            // The feature is written after the last pass only, so the result of the first pass
            // must not reach it when the second one fails.
            EXPECT_EQ(0, feature.calls);
            EXPECT_FALSE(feature.getTracks()[0].getDepthEstimate().depthEstValid());
        }
    }
}

// ---- re-sorting ----

TEST_F(StereoRequestTest, ResortPutsMatchesFirstAndKeepsFailuresOnlyWhenTooFew) {
    // Failed requests are kept while the matches and the features already present stay below three
    // quarters of the quota. With 4 matches 7.5 > 6 holds and all ten requests remain; with 6
    // matches 7.5 > 8 fails and the six matches are left.
    struct Case {
        int matched;
        uint32_t kept;
    };
    // Quota 10 with 2 features already: 0.75 * 10 = 7.5 > 2 + 4, but not > 2 + 6.
    for (const Case& c : {Case{4, 10u}, Case{6, 6u}}) {
        Stereo::StereoFeatureMatchVector requests;
        for (int i = 0; i < 10; ++i) {
            // The column holds the original index, so the order after sorting can be read back
            // from the keypoint.
            Stereo::StereoFeatureMatch match = keypoint(V2(float(i), 0.0f));
            // Every other request first, then the rest, until c.matched have a match.
            const int rank = i % 2 == 0 ? i / 2 : 5 + i / 2;
            if (rank < c.matched)
                match.setMatchFound(VIO::PointWithCov(frameOf(1)), VIO::DepthEst(2.0f, 0.1f, VIO::DepthEst::SET_FROM_STEREO,
                                                                                 frameOf(0)));
            requests.push_back(match);
        }
        stereo.resortFeatures(10, 2, requests);
        ASSERT_EQ(c.kept, requests.size()) << c.matched;
        for (uint32_t k = 0; k < requests.size(); ++k) EXPECT_EQ(k < uint32_t(c.matched), requests[k].foundMatch());
        // List order within each group.
        for (uint32_t k = 1; k < uint32_t(c.matched); ++k)
            EXPECT_LT(requests[k - 1].keypoint.getItem(0), requests[k].keypoint.getItem(0));
        // Starts one past the first failure, because the order may drop between the groups: with
        // four matches, request 6 is followed by request 1.
        for (uint32_t k = uint32_t(c.matched) + 1; k < requests.size(); ++k)
            EXPECT_LT(requests[k - 1].keypoint.getItem(0), requests[k].keypoint.getItem(0));
    }
    LogCapture capture;
    Stereo::StereoFeatureMatchVector none;
    // The quota must be strictly larger than the present number of features, so equal numbers are
    // reported. The empty list is accepted.
    stereo.resortFeatures(2, 2, none);
    EXPECT_EQ(1, capture.asserts("maxNumFeat > currentNumFeat"));
}

TEST_F(StereoRequestTest, ResortTraceLines) {
    params->StereoCfg.debugLogging = true;
    Stereo::StereoFeatureMatchVector requests;
    for (int i = 0; i < 4; ++i) requests.push_back(keypoint(V2(float(i), 0.0f)));
    requests[1].setMatchFound(VIO::PointWithCov(frameOf(1)),
                              VIO::DepthEst(2.0f, 0.1f, VIO::DepthEst::SET_FROM_STEREO, frameOf(0)));
    LogCapture capture;
    // One match against a quota of 10 is far below 7.5, so the three failures are kept and
    // reported.
    stereo.resortFeatures(10, 0, requests);
    EXPECT_EQ(1, capture.countEnding("INFO: 1 of 4 features with stereo are first"));
    EXPECT_EQ(1, capture.countEnding("INFO: currentNumFeat=0 maxNumFeat=10"));
    EXPECT_EQ(1, capture.countEnding("INFO: Too few stereo matches to fill feature quota--using 3 failed matches as "
                                     "well. Possible occlusion."));
    // The only match was second in the list and has moved to the front.
    EXPECT_EQ(1.0f, requests[0].keypoint.getItem(0));
}

TEST_F(StereoRequestTest, ResultsAreWrittenOnceAndClearedOnlyWhenPresent) {
    Stereo::StereoFeatureMatch match = keypoint(V2(1.0f, 2.0f));
    LogCapture capture;
    match.clearSolution();
    EXPECT_EQ(1, capture.asserts("foundMatch()"));
    // Reading a result that is not there is reported too. The count is 2 because the captured
    // assertions add up.
    match.getDepthEst();
    EXPECT_EQ(2, capture.asserts("foundMatch()"));
    // An invalid depth is reported, but the request is marked as matched all the same. That is why
    // the next call fails the check for an existing match.
    match.setMatchFound(VIO::PointWithCov(frameOf(1)), VIO::DepthEst());
    EXPECT_EQ(1, capture.asserts("newDepthEst.depthEstValid()"));
    match.setMatchFound(VIO::PointWithCov(frameOf(1)), VIO::DepthEst());
    EXPECT_EQ(1, capture.asserts("!foundMatch()"));
    // There is a result to clear this time, and both the depth deviation and the right keypoint go
    // back to their unset value of -1.
    match.clearSolution();
    EXPECT_FALSE(match.foundMatch());
    EXPECT_EQ(-1.0f, match.depthEst.depthStd);
    EXPECT_EQ(-1.0f, match.keypointCovRight.pix.getItem(0));
}

}  // namespace
