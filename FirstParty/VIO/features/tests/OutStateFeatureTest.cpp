// Out-of-state features: the trajectory over the sliding window, the 1-D
// inverse-depth filter against an independent scalar Kalman filter, its refusals
// and flags, and the default measurement covariance.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "AR/Math/SO3.h"
#include "AR/Math/VectorFunctions.h"
#include "VIO/common/ImgPyramids.h"
#include "VIO/features/OutStateFeature.h"
#include "VIO/features/Point1DInformationFilter.h"
#include "VIO/common/SensorFusionParameters.h"
#include "VkTest/LogCapture.h"

namespace {

using AR::Common::TimeStamp;
using VIO::DepthEst;
using VIO::FrameId;
using VIO::FullCamera;
using VIO::ImgPyramids;
using VIO::M2x2;
using VIO::OutStateFeature;
using VIO::Point1DInformationFilter;
using VIO::PointWithCov;
using VIO::SE3Pose;
using VIO::V2;
using VIO::V3;

// The expected log texts below spell this id out as "Feature 7" and "OOS feature 7", so a new
// value has to be changed there too.
const int kId = 7;

// A 640 x 480 camera with a centred principal point, no distortion and the identity pose. One
// pixel is then 1 / focal length in normalized coordinates, which the noise and error numbers in
// the tests rely on.
FullCamera cameraWithFocalLengths(float fx, float fy) {
    VIO::IntrinsicCamera intrinsics;
    intrinsics.set(VIO::IntrinsicCamera::Vec2(640.0f, 480.0f), VIO::IntrinsicCamera::Vec2(fx, fy),
                   VIO::IntrinsicCamera::Vec2(320.0f, 240.0f), VIO::IntrinsicCamera::Vec8(0, 0, 0, 0, 0, 0, 0, 0),
                   false);
    // The intrinsics are set first and initialized afterwards, before FullCamera takes them.
    intrinsics.initialize();
    return FullCamera(intrinsics, SE3Pose(), 0);
}

// The world-to-camera pose of a camera at centre C, not turned.
SE3Pose cameraAt(const V3& C) { return SE3Pose(VIO::M3x3(AR::Math::IdentityMatrix(3)), V3(-C)); }

// The pixel comes from a fixed mapping, whatever camera the test uses: cam (0, 0) gives (50, 50)
// and cam (0.1, 0) gives (59.9, 50). The covariance applies to cam, in normalized units, with
// equal variance on both axes.
PointWithCov measurement(const FrameId& frame, const V2& cam, float variance) {
    PointWithCov m(frame);
    m.cam = cam;
    m.pix = V2(50.0f + 99.0f * cam.getItem(0), 50.0f + 99.0f * cam.getItem(1));
    m.cov = M2x2(variance, 0.0f, 0.0f, variance);
    return m;
}

// A feature spawned in the 100 x 100 test pyramid (stamp 99) at its centre,
// 2 m away with a standard deviation of 0.5 m, anchored at the identity pose.
class SpawnedFeature : public ::testing::Test {
protected:
    // If this ASSERT fails, gtest skips the test body, so no test runs on a feature that was not
    // initialized.
    void SetUp() override {
        first = FrameId(TimeStamp::fromNanoSeconds(99), 0);
        ASSERT_TRUE(feature.init(measurement(first, V2(0.0f, 0.0f), 1e-4f), V3(0.0f, 0.0f, 2.0f),
                                 DepthEst(2.0f, 0.5f, DepthEst::DEFAULTPRIOR, first), 100u, camera, pyramids,
                                 SE3Pose(), SE3Pose(), kId));
    }

    // The next frame's measurement of the feature in camera 0.
    void measure(uint64_t stamp, const V2& cam, const SE3Pose& pose) {
        // The same frame id goes into both calls: the feature is first prepared for the frame,
        // then given the measurement taken in it. Tests pass stamps above the 99 of the first
        // frame, in rising order.
        const FrameId frame(TimeStamp::fromNanoSeconds(stamp), 0);
        feature.prepareTrackingNewFrame(frame, V2(50.0f, 50.0f), true);
        feature.applyNewMeasurement(measurement(frame, cam, 1e-4f), true, false, 0.0f, pose);
    }

    // Members are destroyed in reverse order, so the feature declared last goes before the
    // pyramids and the camera it was initialized with.
    ImgPyramids pyramids = ImgPyramids::makeEmpty1CamImgPyramidForTesting();
    FullCamera camera = FullCamera::makeEmptyInitCameraForTesting();
    FrameId first;
    OutStateFeature feature;
};

TEST_F(SpawnedFeature, InitSetsUpTheFilterFromTheDepthEstimate) {
    const Point1DInformationFilter& filter = feature.mTriangulationFilter;
    EXPECT_TRUE(filter.isSetUp());
    // The filter works on inverse depth: 2 m becomes 1 / 2 = 0.5.
    EXPECT_FLOAT_EQ(0.5f, filter.getLatestInverseDepthValue());
    // (sigma / d^2)^2 = (0.5 / 4)^2.
    EXPECT_FLOAT_EQ(0.015625f, filter.getStateVariance());
    EXPECT_EQ(kId, feature.getId());
    // init alone adds no trajectory row; rows come from prepareForSlidingWindow.
    EXPECT_EQ(0u, feature.mTrajectoryLength);
    EXPECT_FALSE(feature.hasGN3Dlocation());
    feature.setGN3DLocation(V3(1.0f, 2.0f, 3.0f));
    EXPECT_TRUE(feature.hasGN3Dlocation());

    // Set up once: a second set-up without reset changes nothing.
    feature.mTriangulationFilter.setupFilter(SE3Pose(), V2(0.3f, 0.3f), camera, 0.1f, 1.0f);
    EXPECT_FLOAT_EQ(0.5f, filter.getLatestInverseDepthValue());
    EXPECT_FLOAT_EQ(0.0f, filter.getState().getItem(0));
}

TEST_F(SpawnedFeature, TrajectoryRowsAndTheDelayLine) {
    VkTest::LogCapture log;
    // No new measurement comes between these calls, so each row repeats the one from init. Three
    // calls leave the delay line open and the fourth fills it.
    for (int call = 1; call <= 3; ++call) feature.prepareForSlidingWindow(3, 4, 2);
    EXPECT_FALSE(feature.mDelayLineFull);
    EXPECT_FALSE(feature.mTriangulationReady);
    feature.prepareForSlidingWindow(3, 4, 2);
    EXPECT_TRUE(feature.mDelayLineFull);
    EXPECT_TRUE(feature.mTriangulationReady);
    EXPECT_EQ(4u, feature.mTrajectoryLength);

    // Camera 0 measured in every row; the feature has no track in camera 1.
    ASSERT_EQ(2u, feature.mMeasCovTrajectory.size());
    EXPECT_FLOAT_EQ(1e-4f, feature.mMeasCovTrajectory[0][3].getItem(0, 0));
    // A camera without a track still gets its row: zeros as the measurement and infinite
    // variances, so the row keeps its index but carries no information.
    EXPECT_TRUE(std::isinf(feature.mMeasCovTrajectory[1][3].getItem(0, 0)));
    EXPECT_TRUE(std::isinf(feature.mMeasCovTrajectory[1][3].getItem(1, 1)));
    EXPECT_EQ(0.0f, feature.mMeasCovTrajectory[1][3].getItem(0, 1));
    EXPECT_EQ(0.0f, feature.mMeasTrajectory[1].getItem(3, 0));
    EXPECT_EQ(0.0f, feature.mMeasTrajectory[1].getItem(3, 1));
    EXPECT_EQ(0, log.count("No more space"));

    // Calls 5 to 32 still fit and leave the track alone; the next one, the 33rd, is the first
    // without space.
    for (int call = 5; call <= 32; ++call) feature.prepareForSlidingWindow(3, 4, 2);
    EXPECT_EQ(1, feature.getTracks().numCamerasTracked());
    feature.prepareForSlidingWindow(3, 4, 2);
    EXPECT_EQ(1, log.countEnding("WARNING: Feature 7 tracked for 33 frames. No more space for trajectory. Should be "
                                 "very rare."));
    // Running out of space ends the tracking and withdraws readiness for triangulation, while the
    // delay line flag keeps its value.
    EXPECT_EQ(0, feature.getTracks().numCamerasTracked());
    EXPECT_FALSE(feature.mTriangulationReady);
    EXPECT_TRUE(feature.mDelayLineFull);
    feature.prepareForSlidingWindow(3, 4, 2);
    EXPECT_EQ(1, log.count("tracked for 34 frames"));
    // The length goes on counting calls after the space has run out, so it can be larger than the
    // number of rows stored and is no valid row index by itself.
    EXPECT_EQ(34u, feature.mTrajectoryLength);
}

// A feature that was never initialized has no measurement to copy, so the call must return without
// adding a row or touching the trajectory.
TEST(OutStateFeatureTest, WithoutObservationThereIsNoTrajectory) {
    OutStateFeature feature;
    feature.prepareForSlidingWindow(3, 4, 1);
    EXPECT_EQ(0u, feature.mTrajectoryLength);
    EXPECT_EQ(0u, feature.mMeasTrajectory.size());
    // 100 is the value before any depth update; the test of refused depths compares against it to
    // see that an update happened.
    EXPECT_FLOAT_EQ(100.0f, feature.mDepthVariance);
}

TEST_F(SpawnedFeature, AnInvalidMeasurementLeavesTheFilterAlone) {
    const FrameId frame(TimeStamp::fromNanoSeconds(200), 0);
    feature.prepareTrackingNewFrame(frame, V2(50.0f, 50.0f), true);
    // debugCounts is shared by all filters in the process, so earlier tests leave their counts in
    // it. Tests compare with a value read beforehand.
    const int measured = Point1DInformationFilter::debugCounts.numMeasurements.load();
    // The measurement carries only its frame id and is flagged invalid. The pose is 10 cm off the
    // anchor, so a measurement used by mistake could move the depth.
    feature.applyNewMeasurement(PointWithCov(frame), false, false, 0.0f, cameraAt(V3(0.1f, 0.0f, 0.0f)));
    EXPECT_EQ(measured, Point1DInformationFilter::debugCounts.numMeasurements.load());
    EXPECT_EQ(0u, feature.mTriangulationFilter.getNumUpdates());
    EXPECT_FLOAT_EQ(0.5f, feature.mTriangulationFilter.getLatestInverseDepthValue());
}

TEST_F(SpawnedFeature, ARefusedNegativeDepthKeepsTheDepthAndDropsTheTrack) {
    VkTest::LogCapture log;
    // A consistent measurement from 10 cm to the side: accepted.
    measure(200, V2(-0.05f, 0.0f), cameraAt(V3(0.1f, 0.0f, 0.0f)));
    ASSERT_EQ(1u, feature.mTriangulationFilter.getNumUpdates());
    const float rho = feature.mTriangulationFilter.getLatestInverseDepthValue();
    const float depthVariance = feature.mDepthVariance;
    const V3 location = feature.get3Dlocation();
    EXPECT_NEAR(2.0f, location.getItem(2), 1e-3f);
    EXPECT_NE(100.0f, depthVariance);

    // From 1 m to the side the point seen on the other side: the update drives rho below 0.
    const int negatives = Point1DInformationFilter::debugCounts.numNegativeDepths.load();
    // The prior predicts (0 - 1) / 2 = -0.5 but +1 is measured. With the projection equal to -rho
    // here, +1 asks for rho = -1, and the small measurement variance pulls the estimate almost all
    // the way there.
    measure(300, V2(1.0f, 0.0f), cameraAt(V3(1.0f, 0.0f, 0.0f)));
    EXPECT_EQ(1, log.count("INFO: Negative depth"));
    EXPECT_EQ(1, log.count("updateKalmanFilter (1D EKF) rejected bad measurement"));
    EXPECT_EQ(1, log.count("Measurement removed from OOS feature 7."));
    EXPECT_EQ(negatives + 1, Point1DInformationFilter::debugCounts.numNegativeDepths.load());
    // Exact comparison is intended: a refusal must leave the old values in place, not recompute
    // them to nearly the same result.
    EXPECT_EQ(rho, feature.mTriangulationFilter.getLatestInverseDepthValue());
    EXPECT_EQ(depthVariance, feature.mDepthVariance);
    EXPECT_EQ(location, feature.get3Dlocation());
    // The filter keeps its state, but the feature gives up the track that produced the bad
    // measurement. The update count stays at 1, so refused updates are not counted.
    EXPECT_EQ(0, feature.getTracks().numCamerasTracked());
    EXPECT_EQ(1u, feature.mTriangulationFilter.getNumUpdates());
}

TEST(OutStateFeatureTest, DefaultMeasurementCovariance) {
    VIO::SensorFusionParameters params;
    params.Measurementnoise.varPixelNoise = 1.5f;
    const M2x2 cov = VIO::makeDefaultFeatMeasCov(&params, cameraWithFocalLengths(500.0f, 250.0f));
    // The pixel variance is divided by the squared focal length of each axis: 1.5 / 500^2 = 6e-6
    // in x and 1.5 / 250^2 = 2.4e-5 in y. Half the focal length gives four times the variance.
    EXPECT_NEAR(6e-6f, cov.getItem(0, 0), 1e-12f);
    EXPECT_NEAR(2.4e-5f, cov.getItem(1, 1), 1e-11f);
    EXPECT_EQ(0.0f, cov.getItem(0, 1));
    EXPECT_EQ(0.0f, cov.getItem(1, 0));
}

// ---- the 1-D filter ----

// The projection of the anchor ray's point at inverse depth rho into the camera
// at pose, in double precision.
void project(const SE3Pose& anchor, const SE3Pose& pose, double x, double y, double rho, double h[2]) {
    // rho is the inverse of z in the anchor frame, so it must not be 0. With x = 0.1 and rho = 0.5
    // the point is at x = 0.2, z = 2.
    double pa[3] = {x / rho, y / rho, 1.0 / rho};
    double world[3], q[3];
    // Undoes the anchor's world-to-camera pose: R transposed times (pa - t). The swapped indices
    // (k, i) are the transpose.
    for (size_t i = 0; i < 3; ++i) {
        world[i] = 0.0;
        for (size_t k = 0; k < 3; ++k)
            world[i] += double(anchor.rotation().getItem(k, i)) * (pa[k] - double(anchor.translation().getItem(k)));
    }
    for (size_t i = 0; i < 3; ++i) {
        q[i] = double(pose.translation().getItem(i));
        for (size_t k = 0; k < 3; ++k) q[i] += double(pose.rotation().getItem(i, k)) * world[k];
    }
    h[0] = q[0] / q[2];
    h[1] = q[1] / q[2];
}

TEST(Point1DInformationFilterTest, FollowsAScalarKalmanFilterAndConvergesToTheTrueDepth) {
    VkTest::LogCapture log;
    const FullCamera camera = cameraWithFocalLengths(400.0f, 400.0f);
    // The anchor camera: 30 cm left of the world origin, turned a little.
    const SE3Pose anchor(AR::Math::SO3<float>::exp(V3(0.02f, -0.05f, 0.01f)), V3(0.3f, 0.0f, 0.1f));
    const V3 X(0.4f, -0.3f, 4.0f);
    // The true point in the anchor frame, at a depth of about 4.1 m, gives a true inverse depth of
    // about 0.24. The x and y below are its normalized coordinates, the ray the filter holds fixed
    // while it estimates depth.
    const V3 Xa = anchor * X;
    const double trueRho = 1.0 / double(Xa.getItem(2));
    const double x = double(Xa.getItem(0)) * trueRho, y = double(Xa.getItem(1)) * trueRho;

    Point1DInformationFilter filter;
    // The start is far off on purpose, 2 m instead of about 4.1 m, with a variance wide enough for
    // the measurements to take over.
    const double rho0 = 0.5, var0 = 3.0;
    filter.setupFilter(anchor, V2(float(x), float(y)), camera, float(rho0), float(var0));

    // The scalar filter of the same problem: prediction adds 0.001, the
    // Jacobian by central differences, the Joseph form for a diagonal R.
    double rho = rho0, P = var0;
    // One pixel at focal length 400 is 0.0025 in normalized coordinates, so R is 6.25e-6.
    const double sigma = 1.0 / 400.0;
    const double R = sigma * sigma;
    for (int k = 1; k <= 25; ++k) {
        // The translation grows by 4 cm a step, which widens the baseline and makes depth
        // observable; the k % 3 and k % 2 terms vary the path in y and z.
        const SE3Pose pose(AR::Math::SO3<float>::exp(V3(0.0f, 0.01f * float(k), 0.0f)),
                           V3(-0.04f * float(k), 0.01f * float(k % 3), 0.02f * float(k % 2)));
        double truth[2];
        project(anchor, pose, x, y, trueRho, truth);
        // Deterministic noise of up to half a pixel.
        const double noise[2] = {0.5 * sigma * std::sin(1.7 * k), 0.5 * sigma * std::cos(2.3 * k)};
        const V2 z(float(truth[0] + noise[0]), float(truth[1] + noise[1]));

        // Prediction comes before the update, so the gain below uses the enlarged variance. The
        // filter under test gets no separate prediction call here; filterNewMeasurements must
        // cover it for the variances to agree.
        P += 0.001;
        double h[2], hp[2], hm[2];
        project(anchor, pose, x, y, rho, h);
        // A step this small needs the doubles in project: near 0.5 a float resolves only about
        // 6e-8, which would spoil the difference.
        const double step = 1e-6;
        project(anchor, pose, x, y, rho + step, hp);
        project(anchor, pose, x, y, rho - step, hm);
        const double H[2] = {(hp[0] - hm[0]) / (2 * step), (hp[1] - hm[1]) / (2 * step)};
        // S = H P H^T + R for one state and two measured coordinates. R is diagonal, so it does
        // not enter S01.
        const double S00 = H[0] * P * H[0] + R, S11 = H[1] * P * H[1] + R, S01 = H[0] * P * H[1];
        const double det = S00 * S11 - S01 * S01;
        // K = P H^T S^-1 with the 2 x 2 inverse written out.
        const double K[2] = {P * (H[0] * S11 - H[1] * S01) / det, P * (H[1] * S00 - H[0] * S01) / det};
        rho += K[0] * (double(z.getItem(0)) - h[0]) + K[1] * (double(z.getItem(1)) - h[1]);
        // The factor 1 - K H. Both it and the terms in R enter squared below, so P cannot turn
        // negative through rounding.
        const double g = 1.0 - K[0] * H[0] - K[1] * H[1];
        P = g * g * P + K[0] * K[0] * R + K[1] * K[1] * R;

        // ASSERT, because after one refused update the two filters have seen different data and
        // later comparisons would mean nothing.
        ASSERT_TRUE(filter.filterNewMeasurements(measurement(FrameId(), z, float(R)), pose)) << "update " << k;
        // A relative part plus a small absolute part allows for the float arithmetic of the filter
        // against the doubles here.
        EXPECT_NEAR(rho, double(filter.getLatestInverseDepthValue()), 1e-3 * rho + 1e-5) << "update " << k;
        EXPECT_NEAR(P, double(filter.getStateVariance()), 2e-3 * P + 1e-9) << "update " << k;
    }
    // Agreement with the scalar filter could hide an error common to both, so the result is also
    // held against the true point: 1 percent in depth, 4 cm in the world.
    EXPECT_NEAR(double(Xa.getItem(2)), double(filter.getLatestDepthValue()), 0.01 * double(Xa.getItem(2)));
    const V3 world = filter.getWorld3Dlocation();
    EXPECT_NEAR(0.0f, AR::Math::length(world - X), 0.04f);
    EXPECT_EQ(25u, filter.getNumUpdates());
}

TEST(Point1DInformationFilterTest, RefusesAnIllConditionedSystem) {
    VkTest::LogCapture log;
    const FullCamera camera = cameraWithFocalLengths(400.0f, 400.0f);
    // Measured from the anchor itself the Jacobian is zero and S is R: its
    // condition number is the ratio of R's variances.
    struct Case {
        float ratio;
        bool accepted;
    };
    // The two ratios lie on either side of 1e6, so the test pins the limit to the range between
    // them without depending on its exact value.
    const Case cases[] = {{1.25e6f, false}, {0.8e6f, true}};
    for (const Case& c : cases) {
        Point1DInformationFilter filter;
        filter.setupFilter(SE3Pose(), V2(0.1f, 0.0f), camera, 0.5f, 0.01f);
        const int refused = Point1DInformationFilter::debugCounts.numRejectedForIllConditioned.load();
        // Each case counts just its own messages.
        log.clear();
        // updateKalmanFilter is called directly here, so the prediction step has to be made by
        // hand first.
        filter.predictionKalmanFilter();
        const Point1DInformationFilter::Matrix21 z(0.1f, 0.0f);
        // The second variance is 1e-2 / 1.25e6 = 8e-9 in the refused case and 1.25e-8 in the
        // accepted one.
        const Point1DInformationFilter::Matrix22 R(1e-2f, 0.0f, 0.0f, 1e-2f / c.ratio);
        EXPECT_EQ(c.accepted, filter.updateKalmanFilter(z, SE3Pose(), R)) << c.ratio;
        EXPECT_EQ(c.accepted ? 0 : 1, log.count("INFO: System ill-conditioned: EVs")) << c.ratio;
        EXPECT_EQ(refused + (c.accepted ? 0 : 1),
                  Point1DInformationFilter::debugCounts.numRejectedForIllConditioned.load());
        // Holds in both cases: with a zero Jacobian the gain is zero, so even an accepted update
        // leaves the depth at 0.5.
        EXPECT_FLOAT_EQ(0.5f, filter.getLatestInverseDepthValue());
    }
}

// A range test passes NaN: measurements, noise and poses that are not finite are
// refused like a negative depth, with the prior kept and one report each.
TEST(Point1DInformationFilterTest, RefusesNonFiniteInputs) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    typedef Point1DInformationFilter::Matrix21 M21;
    typedef Point1DInformationFilter::Matrix22 M22;
    const FullCamera camera = cameraWithFocalLengths(400.0f, 400.0f);
    const SE3Pose moved(AR::Math::SO3<float>::exp(V3(0.0f, 0.02f, 0.0f)), V3(-0.1f, 0.0f, 0.0f));
    const M22 goodR(1e-5f, 0.0f, 0.0f, 1e-5f);
    struct Case {
        const char* name;
        M21 z;
        M22 R;
        SE3Pose pose;
        const char* message;
    };
    // Bad measurements and noise are reported as input, before an update is computed. A bad pose
    // is reported by the second text, when the resulting inverse depth is not finite.
    const char* const input = "INFO: Non-finite depth measurement (";
    const char* const result = "INFO: Non-finite depth update refused (inverse depth ";
    const Case cases[] = {
        {"NaN measurement", M21(nan, 0.0f), goodR, moved, input},
        {"infinite measurement", M21(0.1f, -inf), goodR, moved, input},
        {"NaN noise", M21(0.1f, 0.0f), M22(1e-5f, nan, nan, 1e-5f), moved, input},
        {"infinite noise", M21(0.1f, 0.0f), M22(inf, 0.0f, 0.0f, 1e-5f), moved, input},
        {"NaN pose", M21(0.1f, 0.0f), goodR, SE3Pose(AR::Math::SO3<float>::exp(V3(0.0f, 0.02f, 0.0f)), V3(nan, 0.0f, 0.0f)),
         result},
        {"infinite pose", M21(0.1f, 0.0f), goodR, SE3Pose(AR::Math::SO3<float>::exp(V3(0.0f, 0.02f, 0.0f)), V3(-inf, 0.0f, 0.0f)),
         result},
    };
    for (const Case& c : cases) {
        Point1DInformationFilter filter;
        filter.setupFilter(SE3Pose(), V2(0.1f, 0.0f), camera, 0.5f, 0.01f);
        filter.predictionKalmanFilter();
        // Opened after set-up and prediction, so it holds the lines of the update alone. The
        // verbose level lets the check for "Depth nan" see the most detailed messages too.
        VkTest::LogCapture log(AR::Common::Logger::LEVEL_VERBOSE);
        EXPECT_FALSE(filter.updateKalmanFilter(c.z, c.pose, c.R)) << c.name;
        EXPECT_EQ(1, log.count(c.message)) << c.name;
        EXPECT_EQ(0, log.count("Depth nan")) << c.name;
        EXPECT_FLOAT_EQ(0.5f, filter.getLatestInverseDepthValue()) << c.name;
        // Still the 0.01 of the set-up although a prediction was made: after a refused update the
        // added prediction variance does not show in getStateVariance.
        EXPECT_FLOAT_EQ(0.01f, filter.getStateVariance()) << c.name;
    }
    // The same update with finite values goes through.
    Point1DInformationFilter filter;
    filter.setupFilter(SE3Pose(), V2(0.1f, 0.0f), camera, 0.5f, 0.01f);
    filter.predictionKalmanFilter();
    VkTest::LogCapture quiet;
    // Without this counter-check a filter that refused every update would pass the cases above.
    EXPECT_TRUE(filter.updateKalmanFilter(Point1DInformationFilter::Matrix21(0.1f, 0.0f), moved, goodR));
    EXPECT_TRUE(std::isfinite(filter.getLatestInverseDepthValue()));
}

TEST(Point1DInformationFilterTest, FlagsLargeReprojectionErrorsFromTheSixthUpdateOn) {
    VkTest::LogCapture log;
    const FullCamera camera = cameraWithFocalLengths(500.0f, 500.0f);
    Point1DInformationFilter filter;
    filter.setupFilter(SE3Pose(), V2(0.0f, 0.0f), camera, 0.5f, 0.01f);
    // Read before the loop, since the counter also holds flags raised by filters of earlier tests.
    const int flagged = Point1DInformationFilter::debugCounts.numFlaggedForHighRE.load();
    // From the anchor the innovation stays 0.1 (2500 pixels^2); depth 2 m, small variance.
    for (int k = 1; k <= 8; ++k) {
        // The pose equals the anchor, so the depth has no influence on the projection and the
        // error cannot shrink: 0.1 * 500 = 50 pixels, squared 2500, at each update. Flagged
        // updates are still accepted and return true.
        EXPECT_TRUE(filter.filterNewMeasurements(measurement(FrameId(), V2(0.1f, 0.0f), 1e-4f), SE3Pose()));
    }
    // Updates 6, 7 and 8 are flagged; the first five have the same error but come too early.
    EXPECT_EQ(3, log.count("INFO: updateKalmanFilter flagged meas reprojErrorSqr=2500.0"));
    EXPECT_EQ(flagged + 3, Point1DInformationFilter::debugCounts.numFlaggedForHighRE.load());
    EXPECT_EQ(8u, filter.getNumUpdates());
}

TEST(Point1DInformationFilterTest, CountersAddUpFromParallelFilters) {
    const FullCamera camera = cameraWithFocalLengths(400.0f, 400.0f);
    const int before = Point1DInformationFilter::debugCounts.numMeasurements.load();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop goes on changing it while the threads run. The
        // camera is shared by reference and only read; each thread has its own filter, so the
        // static counters are what the threads write in common.
        threads.emplace_back([&camera, t]() {
            Point1DInformationFilter filter;
            filter.setupFilter(SE3Pose(), V2(0.0f, 0.0f), camera, 0.5f, 0.01f);
            for (int k = 0; k < 500; ++k) {
                // The result is ignored: the counter has to rise for each measurement handed in.
                filter.filterNewMeasurements(measurement(FrameId(), V2(0.001f * float(t), 0.0f), 1e-4f),
                                             cameraAt(V3(0.01f, 0.0f, 0.0f)));
            }
        });
    }
    // All threads must be joined before the counter is read, and before the camera they refer to
    // goes out of scope.
    for (std::thread& thread : threads) thread.join();
    // 4 threads with 500 measurements each; a counter that lost increments between threads would
    // end below 2000.
    EXPECT_EQ(before + 2000, Point1DInformationFilter::debugCounts.numMeasurements.load());
}

}  // namespace
