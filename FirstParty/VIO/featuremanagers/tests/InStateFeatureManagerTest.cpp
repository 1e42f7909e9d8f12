/*
 * Checks the features that live in the filter state, where each has three parameters in the state
 * vector and a record in the manager, both at the same index. The tests cover the life of such a
 * feature: appending with the right depth form and covariance, marking as bad, crowded or out of
 * view, removal, re-anchoring to another clone and switching between log and inverse depth. Most
 * of them set up a small state by hand, run one step and then compare state, covariance and
 * records together. Where the covariance changes, the expected values come from a separate
 * derivation, mostly finite differences. The last test runs prediction, tracking and one filter
 * update on rendered images.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "InStateFeatureTestSupport.h"
#include "VIO/filter/EkfManager.h"
#include "VIO/featuremanagers/InStateFeatureManager.h"
#include "VIO/features/OutStateFeature.h"
#include "VIO/filter/ResetState.h"
#include "VIO/common/SensorFusionParameters.h"
#include "VkTest/LogCapture.h"

using namespace VIO;
using namespace InStateTest;

namespace {

// A manager over a state of n features at rest (no clones) with a one-camera rig.
struct Fixture {
    // The manager is handed references to the state and the rig, so both are filled before it is
    // created and declared before it, which makes them outlive it.
    explicit Fixture(int numFeatures = 0) : params(FilterTest::makeParams(false)) {
        rig.push_back(FullCamera::makeEmptyInitCameraForTesting());
        state = FilterTest::makeStateManager(params);
        manager.reset(new InStateFeatureManager(*state, rig));
        manager->init(&params);
        for (int i = 0; i < numFeatures; ++i) addFeature(V3(0.0f, 0.0f, 1.5f), false);
    }
    // One state feature (alpha, beta, depth) and its record, measured at pixel pix in camera 0.
    InStateFeature& addFeature(const V3& point, bool inverse, const V2& pix = V2(50.0f, 50.0f),
                               float variance = 1e-4f) {
        // The state entry and the record are appended as a pair. Doing only one of the two would
        // shift the indices that link the records to the state from then on.
        state->appendNewFeature(point, 0.2f, M2x2(1e-4f, 0.0f, 0.0f, 1e-4f));
        // Ids are 2, 4, 6 and so on, so an id is never equal to the feature's index and a mix-up
        // of the two shows. The anchor -1 stands for no clone.
        InStateFeature f = makeFeature(2 * int(manager->getFeatures().size() + 1), -1, inverse, 1);
        PointWithCov meas(FrameId(t0(), 0));
        meas.pix = pix;
        meas.cam = V2(0.0f, 0.0f);
        meas.cov = M2x2(variance, 0.0f, 0.0f, variance);
        f.getTracks()[0].init(meas);
        // Age 0 and weight 1 describe a feature that was measured in the last frame and fitted
        // well; the tests change these fields to make a feature unfit.
        f.mTimeSinceMeasured = 0.0;
        f.mRobustWeight = 1.0f;
        manager->getFeatures().push_back(f);
        // The reference points into the record list. Use it before adding another feature, since
        // growth may move the records.
        return manager->getFeatures()[manager->getFeatures().size() - 1];
    }
    // Every feature enters frame t1 with the given visibility in camera 0.
    void newFrame(bool inView) {
        for (InStateFeature& f : manager->getFeatures())
            f.prepareTrackingNewFrame(FrameId(t1(), 0), inView ? V2(50.0f, 50.0f) : V2(-1.0f, -1.0f), inView);
    }
    SensorFusionParameters params;
    FullStereoCameraCalibration rig;
    std::unique_ptr<StateManager> state;
    std::unique_ptr<InStateFeatureManager> manager;
};

TEST(InStateFeature, MeasurementOutcomesUpdateAgeAndUnseenFrames) {
    InStateFeature f = makeFeature(2, -1, false, 1);
    EXPECT_EQ(f.mRobustWeight, 0.0f);
    EXPECT_EQ(f.mTimeSinceMeasured, -1.0);
    EXPECT_EQ(f.mMaxAge, 0.5f);
    // Puts the feature in the state after a good measurement, so that the three outcomes below can
    // be told apart by their effect on these two fields.
    f.mTimeSinceMeasured = 0.0;
    f.mFramesNotSeen = 0;
    const FrameId frame(t1(), 0);
    f.prepareTrackingNewFrame(frame, V2(50.0f, 50.0f), true);
    // A failed measurement with the third argument true counts as an unseen frame: the age stays
    // and the frame count goes up.
    f.applyNewMeasurement(PointWithCov(frame), false, true, 0.05f, SE3Pose());
    EXPECT_EQ(f.mTimeSinceMeasured, 0.0);
    EXPECT_EQ(f.mFramesNotSeen, 1);
    f.prepareTrackingNewFrame(frame, V2(50.0f, 50.0f), true);
    // With the third argument false the feature was looked for and missed: the 0.05 s of the frame
    // are added to the age, and the unseen frames go back to 0.
    f.applyNewMeasurement(PointWithCov(frame), false, false, 0.05f, SE3Pose());
    EXPECT_NEAR(f.mTimeSinceMeasured, 0.05, 1e-7);
    EXPECT_EQ(f.mFramesNotSeen, 0);
    // Set by hand so that the successful measurement has both an age of 0.05 and a frame count to
    // clear.
    f.mFramesNotSeen = 3;
    f.prepareTrackingNewFrame(frame, V2(50.0f, 50.0f), true);
    measure(f, frame, V2(0.0f, 0.0f), 1e-4f);
    EXPECT_EQ(f.mTimeSinceMeasured, 0.0);
    EXPECT_EQ(f.mFramesNotSeen, 0);
}

// 20 features, five of them in the top-left cell of the 4 x 3 grid.
struct DistributionCase {
    int numFeatures;
    int numFlagged;
};

class InStateDistribution : public ::testing::TestWithParam<DistributionCase> {};

// Two features may stay in a cell, so three of the five crowded ones are flagged. With 19 features
// in total nothing is flagged, however crowded a cell is.
TEST_P(InStateDistribution, QuotaPerCell) {
    Fixture fx;
    fx.params.Features.removePoorlyDistributedInStateFeatures = true;
    const float traces[5] = {5e-4f, 1e-4f, 3e-4f, 2e-4f, 4e-4f};
    // Each trace is split over the two diagonal entries of the covariance, so that their sum gives
    // the listed value again.
    for (int i = 0; i < 5; ++i) fx.addFeature(V3(0.0f, 0.0f, 1.5f), false, V2(10.0f, 10.0f), traces[i] / 2.0f);
    // The others two per cell, outside the crowded one.
    for (int i = 5; i < GetParam().numFeatures; ++i) {
        // Feature 5 goes to cell 1 and feature 19 to cell 8. A cell is 25 x 33.3 pixels of the 100
        // x 100 image: cell 5 gives column 1, row 1 and the pixel (37.5, 49.3).
        const int cell = 1 + (i - 5) / 2;
        const float u = 12.5f + 25.0f * float(cell % 4);
        const float v = 16.0f + 33.3f * float(cell / 4);
        fx.addFeature(V3(0.0f, 0.0f, 1.5f), false, V2(u, v));
    }
    // Moves all features on to frame t1, which turns the pixels measured at t0 into the last
    // locations that the grid is built from.
    fx.newFrame(true);
    InstateFeatBoolVector poor;
    fx.manager->determinePoorlyDistributedFeat(poor);
    ASSERT_EQ(int(poor.size()), GetParam().numFeatures);
    int flagged = 0;
    for (bool b : poor) flagged += b ? 1 : 0;
    EXPECT_EQ(flagged, GetParam().numFlagged);
    if (GetParam().numFlagged == 3) {
        // The smallest traces: features 1, 3 and 2.
        EXPECT_TRUE(poor[1]);
        EXPECT_TRUE(poor[2]);
        EXPECT_TRUE(poor[3]);
        EXPECT_FALSE(poor[0]);
        EXPECT_FALSE(poor[4]);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, InStateDistribution,
                         ::testing::Values(DistributionCase{20, 3}, DistributionCase{19, 0}));

// Three features share the first cell, one more than may stay, and their covariances are equal.
// The age alone decides which of them is flagged.
TEST(InStateDistribution, AFeatureNotMeasuredLastFrameGoesFirst) {
    Fixture fx;
    fx.params.Features.removePoorlyDistributedInStateFeatures = true;
    for (int i = 0; i < 3; ++i) fx.addFeature(V3(0.0f, 0.0f, 1.5f), false, V2(10.0f, 10.0f));
    // The other 17 fall into three cells of the middle row and are crowded as well. They are there
    // to reach 20 features, and nothing is checked about them.
    for (int i = 3; i < 20; ++i)
        fx.addFeature(V3(0.0f, 0.0f, 1.5f), false, V2(12.5f + 25.0f * float(1 + i % 3), 60.0f));
    fx.manager->getFeatures()[2].mTimeSinceMeasured = 0.05;
    fx.newFrame(true);
    InstateFeatBoolVector poor;
    fx.manager->determinePoorlyDistributedFeat(poor);
    EXPECT_TRUE(poor[2]);
    EXPECT_FALSE(poor[0]);
    EXPECT_FALSE(poor[1]);
}

TEST(InStateDistribution, AFeatureWithoutAPositionInCameraZeroHasNoCell) {
    // Five features camera 0 did not measure in the last frame have no position
    // there: they crowd no cell (the corner one by their unset position) and
    // none is taken for one.
    Fixture fx;
    fx.params.Features.removePoorlyDistributedInStateFeatures = true;
    // The pixel (60, 40) belongs to cell 6, which also receives two of the other features.
    // Counting these five there by their prediction would crowd it.
    for (int i = 0; i < 5; ++i) fx.addFeature(V3(0.0f, 0.0f, 1.5f), false, V2(60.0f, 40.0f));
    for (int i = 5; i < 20; ++i) {
        const int cell = 1 + (i - 5) / 2;
        fx.addFeature(V3(0.0f, 0.0f, 1.5f), false, V2(12.5f + 25.0f * float(cell % 4), 16.0f + 33.3f * float(cell / 4)));
    }
    fx.newFrame(true);
    // A second frame is prepared without a measurement in the first, so the last location becomes
    // the unset, negative one. The assertion below makes sure that the case really arises.
    for (uint32_t i = 0; i < 5; ++i)
        fx.manager->getFeatures()[i].prepareTrackingNewFrame(FrameId(t1(), 0), V2(60.0f, 40.0f), true);
    ASSERT_LT(fx.manager->getFeatures()[0].getTracks()[0].getLastLocationPix().getItem(0), 0.0f);
    VkTest::LogCapture log;
    InstateFeatBoolVector poor;
    fx.manager->determinePoorlyDistributedFeat(poor);
    ASSERT_EQ(poor.size(), 20u);
    for (uint32_t i = 0; i < 20; ++i) EXPECT_FALSE(poor[i]) << i;
    EXPECT_EQ(log.allAsserts(), 0);
}

TEST(InStateOutOfView, MethodZeroRemovesTheLeastMeasuredUnusableFeatures) {
    // Features 0 and 2 are in view and must stay in both runs. At 20 both unusable features go; at
    // 19 one removal is enough, and it takes the lower weight, feature 3 with 6 against 8.
    for (int maxMeasure : {20, 19}) {
        Fixture fx(4);
        // Without this setting being out of view would be reason enough for removal; with it the
        // features compete by weight.
        fx.params.Features.noRemIfOutOfView = true;
        fx.params.Features.maxInStateMeasure = maxMeasure;
        fx.newFrame(true);
        InStateFeatureVector& f = fx.manager->getFeatures();
        f[1].prepareTrackingNewFrame(FrameId(t1(), 0), V2(-1.0f, -1.0f), false);
        f[3].prepareTrackingNewFrame(FrameId(t1(), 0), V2(-1.0f, -1.0f), false);
        f[1].mFramesNotSeen = 2;  // weight 10 * 1 - 2 = 8
        f[3].mFramesNotSeen = 4;  // weight 10 * 1 - 4 = 6
        InstateFeatBoolVector remove;
        fx.manager->selectOOVFeatsForRemoval(SE3Pose(), remove);
        ASSERT_EQ(remove.size(), 4u);
        EXPECT_FALSE(remove[0]);
        EXPECT_FALSE(remove[2]);
        EXPECT_TRUE(remove[3]) << maxMeasure;
        EXPECT_EQ(remove[1], maxMeasure == 20) << maxMeasure;
    }
}

TEST(InStateOutOfView, MethodOneRemovesTheFeatureBehindFirst) {
    Fixture fx(2);
    fx.params.Features.noRemIfOutOfView = true;
    fx.params.Features.oovFeatureRemovalMethod = 1;
    fx.params.Features.maxInStateMeasure = 19;
    // Both features are out of view, so neither is kept for being visible and the direction to the
    // point decides.
    fx.newFrame(false);
    // From the identity pose the camera looks along +z: the first point lies straight ahead with a
    // dot product of 1, the second straight behind with -1.
    fx.manager->getFeatures()[0].set3DLocation(V3(0.0f, 0.0f, 4.0f));
    fx.manager->getFeatures()[1].set3DLocation(V3(0.0f, 0.0f, -4.0f));
    VkTest::LogCapture log;
    InstateFeatBoolVector remove;
    fx.manager->selectOOVFeatsForRemoval(SE3Pose(), remove);
    EXPECT_FALSE(remove[0]);
    EXPECT_TRUE(remove[1]);
    // The log names the id, not the index: feature 1 has id 4.
    EXPECT_EQ(log.countEnding("removing feature 4 not seen since 0 frames w/ 1 meas, dot -1.0000"), 1);
}

TEST(InStateFeatureManager, BadFeatureRules) {
    Fixture fx;
    fx.addFeature(V3(0.0f, 0.0f, 0.009f), false);  // too close (log depth)
    fx.addFeature(V3(0.0f, 0.0f, 3.0f), true);     // negative inverse depth, seen
    fx.addFeature(V3(0.0f, 0.0f, 3.0f), true);     // negative inverse depth, not seen
    fx.addFeature(V3(0.0f, 0.0f, 1.5f), false);    // outlier
    fx.addFeature(V3(0.0f, 0.0f, 1.5f), false);    // fine
    // Negative values cannot come from a depth, so they are written over the parameters after the
    // feature has been appended.
    fx.state->setFeature(1, V3(0.0f, 0.0f, -0.3f));
    fx.state->setFeature(2, V3(0.0f, 0.0f, -0.3f));
    fx.newFrame(true);
    // Out of view, the same negative inverse depth that condemns feature 1 is not held against
    // feature 2.
    fx.manager->getFeatures()[2].prepareTrackingNewFrame(FrameId(t1(), 0), V2(-1.0f, -1.0f), false);
    // Far from the weight 1 of the other features; it is flagged as an outlier and also counted as
    // a weight that is not one.
    fx.manager->getFeatures()[3].mRobustWeight = 31.0f;
    InstateFeatBoolVector bad;
    const int good = fx.manager->classifyFeatureQuality(bad);
    ASSERT_EQ(bad.size(), 5u);
    EXPECT_TRUE(bad[0]);
    EXPECT_TRUE(bad[1]);
    EXPECT_FALSE(bad[2]);
    EXPECT_TRUE(bad[3]);
    EXPECT_FALSE(bad[4]);
    // The return value is not the number of clear flags. Only features 2 and 4 are clear, yet four
    // features have a robust weight of 1, and that is what is returned here.
    EXPECT_EQ(good, 4);
    const InStateFeatureManager::DebugCountBadFeat& counts = fx.manager->getDebugCountBadFeat();
    EXPECT_EQ(counts.numTooClose, 1);
    EXPECT_EQ(counts.numBadDepth, 1);
    EXPECT_EQ(counts.numHighRobustWeight, 1);
    EXPECT_EQ(counts.numWeightNotOne, 1);
}

TEST(InStateFeatureManager, RemoveOldFeaturesDropsStateAndRecordsTogether) {
    Fixture fx(3);
    fx.newFrame(true);
    // The middle feature is the one to go, so that a removal which forgets to close the gap in the
    // state or in the records is noticed.
    fx.manager->getFeatures()[1].prepareTrackingNewFrame(FrameId(t1(), 0), V2(-1.0f, -1.0f), false);
    // Marks the parameters of the last feature. They have to turn up at index 1 after the removal,
    // next to the record with id 6.
    fx.state->setFeature(2, V3(0.2f, 0.3f, 0.4f));
    ResetState reset;
    InStateFeatureVector deleted;
    fx.manager->removeOldFeatures(reset, SE3Pose(), deleted);
    ASSERT_EQ(fx.manager->getFeatures().size(), 2u);
    EXPECT_EQ(fx.state->getState().numFeatures(), 2);
    EXPECT_EQ(fx.manager->getFeatures()[1].getId(), 6);
    EXPECT_EQ(fx.state->getState().getFeature(1).getItem(0), 0.2f);
    // The share is taken against 20 features and counts the three that were there before the
    // removal: 3 / 20 = 0.15.
    EXPECT_NEAR(reset.percGoodFeatures, 3.0f / 20.0f, 1e-7f);
    EXPECT_EQ(deleted.size(), 0u);  // no anchor clone: nothing for the map
}

TEST(InStateFeatureManager, WithoutFeaturesOnlyTheGoodShareIsSet) {
    Fixture fx;
    ResetState reset;
    // Starts from a value other than zero, so that the 0 expected below must have been written by
    // the call.
    reset.percGoodFeatures = 0.7f;
    InStateFeatureVector deleted;
    KPI::Stats stats;
    stats.isFeatures = 9;
    fx.manager->removeOldFeatures(reset, SE3Pose(), deleted);
    EXPECT_EQ(reset.percGoodFeatures, 0.0f);
    VIO::ImgPyramids frames;
    EXPECT_EQ(fx.manager->trackFeatures(SE3Pose(), frames, TaskPerCameraVector(), 0.05f, stats), 0);
    // Tracking returns early when there are no features and leaves the statistics as they were;
    // the 9 is there to show it.
    EXPECT_EQ(stats.isFeatures, 9);
}

TEST(InStateFeatureManager, DeleteFeaturesByIdKeepsTheOrder) {
    Fixture fx(4);
    // Marks the parameters of id 8, which move from index 3 to index 1 once ids 4 and 6 are gone.
    fx.state->setFeature(3, V3(0.3f, 0.0f, 0.1f));
    AR::Common::Vector<int> ids;
    ids.push_back(4);
    ids.push_back(6);
    fx.manager->deleteFeatures(ids);
    ASSERT_EQ(fx.manager->getFeatures().size(), 2u);
    EXPECT_EQ(fx.manager->getFeatures()[0].getId(), 2);
    EXPECT_EQ(fx.manager->getFeatures()[1].getId(), 8);
    EXPECT_EQ(fx.state->getState().getFeature(1).getItem(0), 0.3f);
}

struct PromotionCase {
    float depth;
    bool inverse;
};

class InStatePromotion : public ::testing::TestWithParam<PromotionCase> {};

TEST_P(InStatePromotion, DepthChoosesTheParameterisation) {
    Fixture fx;
    // Two clones, so that the expected anchor 1, the newest, differs from the oldest one at 0.
    SlidingWindowManager(*fx.state).appendIMUState();
    SlidingWindowManager(*fx.state).appendIMUState();
    OutStateFeature os;
    PointWithCov meas(FrameId(t1(), 0));
    meas.pix = V2(40.0f, 45.0f);
    meas.cam = V2(-0.1f, -0.05f);
    meas.cov = M2x2(2e-4f, 0.0f, 0.0f, 3e-4f);
    os.FeatureBase::init(meas, V3(0.0f, 0.0f, 0.0f), 31, 5, 1, Observation(), SE3Pose(), SE3Pose());
    FeatWeightsOS w;
    w.index = 0;
    // The third entry is the inverse depth in both cases; the conversion to a log depth is left to
    // appendFeature.
    w.TaucNf = V3(-0.1f, -0.05f, 1.0f / GetParam().depth);
    VkTest::LogCapture log;
    OneFrame frame;
    const int k = fx.manager->appendFeature(os, frame.pyramids, w, 0.3f, SE3Pose(), SE3Pose(), SE3Pose());
    ASSERT_EQ(k, 0);
    const InStateFeature& f = fx.manager->getFeatures()[0];
    EXPECT_EQ(f.mInverseDepth, GetParam().inverse);
    EXPECT_EQ(f.mAnchorIdx, 1);
    EXPECT_EQ(f.getId(), 31);
    EXPECT_EQ(f.mMaxAge, 0.5f);
    const float q = fx.state->getState().getFeature(0).getItem(2);
    EXPECT_NEAR(q, GetParam().inverse ? 1.0f / GetParam().depth : std::log(GetParam().depth), 1e-5f);
    const Mnxn& P = fx.state->getState().getCovariance();
    // The feature's rows follow 15 navigation entries and 6 for each of the two clones, so they
    // start at 27. Camera 0 made the measurement, and its covariance is taken over unchanged.
    const size_t c = size_t(15 + 12);
    EXPECT_EQ(P[c][c], 2e-4f);
    EXPECT_EQ(P[c + 1][c + 1], 3e-4f);
    EXPECT_EQ(log.count("Append feature with depth"), 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, InStatePromotion,
                         ::testing::Values(PromotionCase{2.0f, true}, PromotionCase{1.99f, false}));

// Textured 100 x 100 images of cameras 0 and 1 at t1 and their pyramids.
struct TwoFrames {
    TwoFrames() {
        for (int c = 0; c < 2; ++c) {
            images[c].allocPixels(AR::CV::PixelPos(100, 100), AR::Common::MEMORY_ALIGNMENT_16);
            // The factor differs between the cameras, so the two images are not copies of each
            // other.
            for (int i = 0; i < 100 * 100; ++i)
                images[c].pixels()[i] = static_cast<unsigned char>((i * (37 + c)) % 251);
            images[c].setDataTimestamp(t1());
        }
        ImgPtrVector list(2);
        // The pyramids are handed the addresses of the member images, which are declared first and
        // so outlive them.
        list.addImage(0, &images[0]);
        list.addImage(1, &images[1]);
        pyramids.setImages(list, true, 3);
    }
    AR::CV::Image<unsigned char> images[2];
    ImgPyramids pyramids;
};

// The variance of the first parameter of the state feature starting at index i.
float Q0(const Fixture& fx, size_t i) { return fx.state->getState().getCovariance()[i][i]; }

// (x, y, depth) in the reference camera of the point at (x1, y1) and depth z1
// in camera 1, in double.
void referenceOfCamera1(const double R[3][3], const double t[3], const double m[3], double out[3]) {
    // Inverts p1 = R * p + t: the bearing is scaled by its depth to a point, t is taken off, and R
    // is applied transposed, which is why the indices read R[row][r].
    const double local[3] = {m[0] * m[2] - t[0], m[1] * m[2] - t[1], m[2] - t[2]};
    double p[3];
    for (int r = 0; r < 3; ++r) p[r] = R[0][r] * local[0] + R[1][r] * local[1] + R[2][r] * local[2];
    out[0] = p[0] / p[2];
    out[1] = p[1] / p[2];
    out[2] = p[2];
}

// A feature that only camera 1 measured is given in the reference camera: its
// bearing there is known only with its depth, through the baseline. Its
// covariance is the one camera 1's bearing and the depth's deviation give,
// against a finite-difference Jacobian of the transfer; in camera 1 the bearing
// keeps the measurement's own uncertainty.
TEST(InStateFeatureManager, AFeatureOfTheSecondCameraCarriesItsDepthIntoItsBearing) {
    Fixture fx;
    SlidingWindowManager(*fx.state).appendIMUState();
    const double angle = 0.02;
    // A small turn about the y axis, so that the transfer mixes x and depth and a swapped or
    // transposed rotation changes the result.
    const double R[3][3] = {{std::cos(angle), 0.0, std::sin(angle)}, {0.0, 1.0, 0.0},
                            {-std::sin(angle), 0.0, std::cos(angle)}};
    const double t[3] = {-0.1, 0.004, 0.002};
    M3x3 rotation;
    for (size_t r = 0; r < 3; ++r) {
        for (size_t c = 0; c < 3; ++c) rotation.getItem(r, c) = float(R[r][c]);
    }
    const SE3Pose referenceToCamera1(rotation, V3(float(t[0]), float(t[1]), float(t[2])));
    // With a baseline of about 0.1 m the depth's deviation moves the bearing by roughly 0.1 /
    // 1.5^2 * 0.6 = 0.027. That is a variance near 7e-4, against 2e-5 for the measurement itself.
    const double depth = 1.5, depthStd = 0.6;
    const double cov[2][2] = {{2e-5, 4e-6}, {4e-6, 3e-5}};
    // The feature's point in camera 1: (x1, y1) at depth z1.
    const double m[3] = {0.12, -0.05, depth};
    double reference[3];
    referenceOfCamera1(R, t, m, reference);

    OutStateFeature os;
    PointWithCov meas(FrameId(t1(), 1));
    meas.pix = V2(40.0f, 45.0f);
    meas.cam = V2(float(m[0]), float(m[1]));
    meas.cov = M2x2(float(cov[0][0]), float(cov[0][1]), float(cov[1][0]), float(cov[1][1]));
    os.FeatureBase::init(meas, V3(0.0f, 0.0f, 0.0f), 31, 5, 2, Observation(), SE3Pose(), SE3Pose());
    FeatWeightsOS w;
    w.index = 0;
    // The feature is passed in the reference camera although camera 1 measured it, so these values
    // come from the transfer and not from meas.
    w.TaucNf = V3(float(reference[0]), float(reference[1]), float(1.0 / reference[2]));
    VkTest::LogCapture log;
    TwoFrames frames;
    // Camera 1 has to be the one that is picked; with camera 0 the covariance would be copied and
    // the test would check nothing.
    ASSERT_EQ(os.getBestMeasurementCameraIndex(frames.pyramids), 1);
    const int k = fx.manager->appendFeature(os, frames.pyramids, w, float(depthStd), SE3Pose(), SE3Pose(),
                                            referenceToCamera1);
    ASSERT_EQ(k, 0);

    // J = d(x, y, depth in the reference) / d(x1, y1, z1), by central differences.
    double J[3][3];
    const double h[3] = {1e-6, 1e-6, 1e-6};
    for (int c = 0; c < 3; ++c) {
        double up[3] = {m[0], m[1], m[2]}, down[3] = {m[0], m[1], m[2]};
        up[c] += h[c];
        down[c] -= h[c];
        double a[3], b[3];
        referenceOfCamera1(R, t, up, a);
        referenceOfCamera1(R, t, down, b);
        // Computed in double: with a step of 1e-6 the differences would drown in rounding in
        // float.
        for (int r = 0; r < 3; ++r) J[r][c] = (a[r] - b[r]) / (2.0 * h[c]);
    }
    // In camera 1 the bearing and the depth are independent, hence the zeros; the correlation
    // expected in the reference camera arises through J alone.
    const double local[3][3] = {{cov[0][0], cov[0][1], 0.0}, {cov[1][0], cov[1][1], 0.0},
                                {0.0, 0.0, depthStd * depthStd}};
    double expected[3][3];
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            double sum = 0.0;
            for (int i = 0; i < 3; ++i) {
                // One entry of J * local * J^T, written out as a sum.
                for (int j = 0; j < 3; ++j) sum += J[r][i] * local[i][j] * J[c][j];
            }
            expected[r][c] = sum;
        }
    }
    // The depth below "SFConfig.robust.depthParamThreshold" is a log depth: d(ln d)/dd = 1/d.
    const double scale[3] = {1.0, 1.0, 1.0 / reference[2]};
    const Mnxn& P = fx.state->getState().getCovariance();
    // One clone here, so the feature starts at 15 + 6 = 21.
    const size_t f = size_t(15 + 6);
    for (size_t r = 0; r < 3; ++r) {
        for (size_t c = 0; c < 3; ++c) {
            const double want = expected[r][c] * scale[r] * scale[c];
            EXPECT_NEAR(P[f + r][f + c], want, 1e-3 * std::fabs(want) + 1e-9) << r << c;
        }
    }
    // The baseline's share of the bearing's variance is many times the measurement's.
    EXPECT_GT(P[f][f], 20.0 * cov[0][0]);
    // Projected back into camera 1 the bearing is as uncertain as it was measured.
    double H[2][3];
    // J is inverted through its determinant and cofactors. Only the first two rows, the bearing in
    // camera 1, are needed.
    const double det = J[0][0] * (J[1][1] * J[2][2] - J[1][2] * J[2][1]) -
                       J[0][1] * (J[1][0] * J[2][2] - J[1][2] * J[2][0]) +
                       J[0][2] * (J[1][0] * J[2][1] - J[1][1] * J[2][0]);
    H[0][0] = (J[1][1] * J[2][2] - J[1][2] * J[2][1]) / det;
    H[0][1] = (J[0][2] * J[2][1] - J[0][1] * J[2][2]) / det;
    H[0][2] = (J[0][1] * J[1][2] - J[0][2] * J[1][1]) / det;
    H[1][0] = (J[1][2] * J[2][0] - J[1][0] * J[2][2]) / det;
    H[1][1] = (J[0][0] * J[2][2] - J[0][2] * J[2][0]) / det;
    H[1][2] = (J[0][2] * J[1][0] - J[0][0] * J[1][2]) / det;
    for (int a = 0; a < 2; ++a) {
        for (int b = 0; b < 2; ++b) {
            double sum = 0.0;
            for (int i = 0; i < 3; ++i) {
                for (int j = 0; j < 3; ++j)
                    sum += H[a][i] * P[f + size_t(i)][f + size_t(j)] / (scale[i] * scale[j]) * H[b][j];
            }
            // The scale is divided out first, to get from the log depth back to the depth. What
            // remains must be the measured 2 x 2 covariance, so the added depth term has not made
            // camera 1's own bearing less certain.
            EXPECT_NEAR(sum, cov[a][b], 2e-3 * cov[1][1]) << a << b;
        }
    }

    // Seen by the reference camera earlier in its track, it keeps the bearing
    // as measured and an independent depth, as a feature of the reference does.
    OutStateFeature seen = os;
    // An infinite variance marks a frame in which a camera has no measurement.
    const M2x2 missing(INFINITY, 0.0f, 0.0f, INFINITY);
    seen.mMeasCovTrajectory.resize(2);
    for (OutStateFeature::CovTrajectory& rows : seen.mMeasCovTrajectory) rows.fill(missing);
    // At first only camera 1 has measurements in the track, so the feature must still be treated
    // as unseen by the reference camera.
    seen.mMeasCovTrajectory[1][0] = meas.cov;
    seen.mMeasCovTrajectory[1][1] = meas.cov;
    seen.mTrajectoryLength = 2;
    ASSERT_EQ(fx.manager->appendFeature(seen, frames.pyramids, w, float(depthStd), SE3Pose(), SE3Pose(),
                                        referenceToCamera1),
              1);
    // The second feature's first variance differs from the measured one, so the baseline still
    // contributes.
    EXPECT_NE(Q0(fx, f + 3), float(cov[0][0]));
    // One measurement of camera 0, even in the older frame, is enough to change the outcome of the
    // next append.
    seen.mMeasCovTrajectory[0][0] = meas.cov;
    ASSERT_EQ(fx.manager->appendFeature(seen, frames.pyramids, w, float(depthStd), SE3Pose(), SE3Pose(),
                                        referenceToCamera1),
              2);
    const Mnxn& Q = fx.state->getState().getCovariance();
    // The third feature starts two blocks of three behind the first.
    const size_t g = f + 6;
    for (size_t r = 0; r < 2; ++r) {
        for (size_t c = 0; c < 2; ++c) EXPECT_EQ(Q[g + r][g + c], float(cov[r][c])) << r << c;
        EXPECT_EQ(Q[g + r][g + 2], 0.0f) << r;
    }
    // The depth variance of 0.36 is carried to the log depth by the squared factor, 0.36 /
    // 1.503^2, or about 0.159.
    EXPECT_FLOAT_EQ(Q[g + 2][g + 2], float(depthStd * depthStd * scale[2] * scale[2]));
}

// ---- re-anchoring ----

// The world point of state feature i anchored in clone anchor (or the reference pose).
V3 worldPoint(const State& state, int i, int anchor, bool inverse) {
    // The third parameter is either the inverse or the logarithm of the depth, and the first two
    // are ratios to the depth. The point is rebuilt in the camera, moved to the body and from
    // there to the world with the anchor clone's pose.
    const V3& p = state.getFeature(i);
    const float d = inverse ? 1.0f / p.getItem(2) : std::exp(p.getItem(2));
    const V3 f(p.getItem(0) * d, p.getItem(1) * d, d);
    const State::NavigationStates& nav = state.getNavStates();
    const SlidingWindowItem& a = state.getSlidingWindowItem(anchor);
    return a.Rsb * (nav.Ombc * f + nav.Tbc) + a.Tsb;
}

// A state with three clones and three features anchored in clones 0, 0 and 1.
struct ReanchorScene {
    explicit ReanchorScene(bool autocal) : params(FilterTest::makeParams(autocal)), rig(makeRig()) {
        state = makeState(params);
        // The third clone is appended before the body moves. The features depend on the clones'
        // poses, so they have to be given the clones as they stand at this point.
        SlidingWindowManager(*state).appendIMUState();
        moveBody(*state, V3(0.01f, 0.02f, -0.01f), V3(0.02f, 0.0f, 0.01f));
        const size_t n = size_t(state->getState().getSize());
        // A full random covariance has correlations everywhere, so a cross term left out when
        // re-anchoring cannot hide behind a zero.
        FilterTest::store(state->getFullErrorCovarMatrix(SYMMETRY_NONE), FilterTest::randomSPD(n, 3));
        manager.reset(new InStateFeatureManager(*state, rig));
        manager->init(&params);
        // Features 0 and 1 hang on the oldest clone and use different depth forms, so both are
        // moved in one call. Feature 2 hangs on clone 1 and has to stay as it is.
        manager->getFeatures().push_back(makeFeature(2, 0, true));
        manager->getFeatures().push_back(makeFeature(4, 0, false));
        manager->getFeatures().push_back(makeFeature(6, 1, true));
    }
    SensorFusionParameters params;
    FullStereoCameraCalibration rig;
    std::unique_ptr<StateManager> state;
    std::unique_ptr<InStateFeatureManager> manager;
};

// The parameters of feature i after moving it into the newest clone, as a function of the state.
V3 reanchoredParams(const State& state, int i, bool inverse) {
    // The reverse of worldPoint, applied with the newest clone: world to body, body to camera,
    // then the division by the new depth z. The old anchor is always clone 0 here.
    const int m = state.numSlidingWindowItems();
    const V3 pw = worldPoint(state, i, 0, inverse);
    const State::NavigationStates& nav = state.getNavStates();
    const SlidingWindowItem& a = state.getSlidingWindowItem(m - 1);
    const V3 c = nav.Ombc.T() * (a.Rsb.T() * (pw - a.Tsb) - nav.Tbc);
    const float z = c.getItem(2);
    return V3(c.getItem(0) / z, c.getItem(1) / z, inverse ? 1.0f / z : std::log(z));
}

class InStateReanchor : public ::testing::TestWithParam<bool> {};

TEST_P(InStateReanchor, WorldPointKeptAndCovarianceIsJPJt) {
    ReanchorScene s(GetParam());
    const State& state = s.state->getState();
    const int n = state.getSize();
    const int m = state.numSlidingWindowItems();
    // Index of the first feature parameter: the navigation block comes first, then 6 entries for
    // each clone.
    const int F0 = state.getOffsets().navStateSize() + 6 * m;
    const V3 before0 = worldPoint(state, 0, 0, true);
    const V3 before1 = worldPoint(state, 1, 0, false);
    const V3 unchanged2 = state.getFeature(2);
    // Copied before the call, because re-anchoring rewrites the covariance in place.
    const FilterTest::Dense P = FilterTest::load(state.getCovariance(), size_t(n));

    // J by central differences of the re-anchoring map (identity outside the moved rows).
    FilterTest::Dense J{size_t(n)};
    // Rows that do not move keep themselves. The six rows of features 0 and 1 are overwritten in
    // full below, including their diagonal.
    for (int i = 0; i < n; ++i) J(size_t(i), size_t(i)) = 1.0;
    const float eps = 1e-3f;
    for (int col = 0; col < n; ++col) {
        for (int i = 0; i < 2; ++i) {
            // Each perturbation starts from freshly built states, so errors do not add up from
            // column to column. Both are built in the same way as the scene, or the Jacobian would
            // belong to another point.
            std::unique_ptr<StateManager> plus = makeState(s.params), minus = makeState(s.params);
            for (StateManager* sm : {plus.get(), minus.get()}) {
                SlidingWindowManager(*sm).appendIMUState();
                moveBody(*sm, V3(0.01f, 0.02f, -0.01f), V3(0.02f, 0.0f, 0.01f));
            }
            // The step goes in through expandStateVector, so the derivative is taken in the
            // filter's own error coordinates, which the covariance is expressed in as well.
            ErrorStateVector dp = zeroError(), dm = zeroError();
            dp.getItem(size_t(col)) = eps;
            dm.getItem(size_t(col)) = -eps;
            plus->expandStateVector(dp);
            minus->expandStateVector(dm);
            const V3 a = reanchoredParams(plus->getState(), i, i == 0);
            const V3 b = reanchoredParams(minus->getState(), i, i == 0);
            for (int r = 0; r < 3; ++r)
                J(size_t(F0 + 3 * i + r), size_t(col)) =
                    double(a.getItem(size_t(r)) - b.getItem(size_t(r))) / (2.0 * eps);
        }
    }
    const FilterTest::Dense expected = FilterTest::multiply(FilterTest::multiply(J, P), FilterTest::transpose(J));

    s.manager->reanchorOldFeatures();
    ASSERT_EQ(state.numFeatures(), 3);
    EXPECT_EQ(s.manager->getFeatures()[0].mAnchorIdx, m - 1);
    EXPECT_EQ(s.manager->getFeatures()[1].mAnchorIdx, m - 1);
    EXPECT_EQ(s.manager->getFeatures()[2].mAnchorIdx, 1);
    const V3 after0 = worldPoint(state, 0, m - 1, true);
    const V3 after1 = worldPoint(state, 1, m - 1, false);
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_NEAR(after0.getItem(k), before0.getItem(k), 1e-4f);
        EXPECT_NEAR(after1.getItem(k), before1.getItem(k), 1e-4f);
        // Compared exactly: a feature that is not re-anchored must not be recomputed, not even
        // with a rounding error.
        EXPECT_EQ(state.getFeature(2).getItem(k), unchanged2.getItem(k));
    }
    const Mnxn& Pn = state.getCovariance();
    for (int r = 0; r < n; ++r) {
        for (int c = 0; c < n; ++c) {
            EXPECT_NEAR(Pn[size_t(r)][c], expected(size_t(r), size_t(c)),
                        2e-3 + 2e-3 * std::fabs(expected(size_t(r), size_t(c))))
                << r << "," << c;
            // Exact symmetry is required, not just within the tolerance, so one half has to be
            // copied from the other.
            ASSERT_EQ(Pn[size_t(r)][c], Pn[size_t(c)][r]);
        }
    }

    // The oldest clone can go now; the features stay in the same clone, renumbered.
    // (Its parameters stay unset: setting them would lay the state out anew.)
    EkfManager ekf(*s.state);
    // The records are passed along because their anchors have to be renumbered with the clones:
    // with m = 3, anchor 2 becomes 1 and anchor 1 becomes 0, and the state shrinks by the 6
    // entries of the clone.
    EXPECT_TRUE(ekf.deleteIMUState(s.manager->getFeatures()));
    EXPECT_EQ(state.getSize(), n - 6);
    EXPECT_EQ(state.numFeatures(), 3);
    EXPECT_EQ(s.manager->getFeatures()[0].mAnchorIdx, m - 2);
    EXPECT_EQ(s.manager->getFeatures()[2].mAnchorIdx, 0);
}

INSTANTIATE_TEST_SUITE_P(Autocal, InStateReanchor, ::testing::Bool());

TEST(InStateReanchorEdge, NothingAnchoredInTheOldestCloneOnlySymmetrises) {
    ReanchorScene s(false);
    // Together with feature 2 in clone 1 the anchors are now 2, none and 1, so nothing refers to
    // clone 0.
    s.manager->getFeatures()[0].mAnchorIdx = 2;
    s.manager->getFeatures()[1].mAnchorIdx = -1;
    Mnxn& P = s.state->getFullErrorCovarMatrix(SYMMETRY_NONE);
    const int n = s.state->getState().getSize();
    // The two mirrored entries are made to disagree. The upper one has to win and overwrite the -9
    // below the diagonal.
    P[3][20] = 0.123f;
    P[20][3] = -9.0f;
    const V3 f0 = s.state->getState().getFeature(0);
    s.manager->reanchorOldFeatures();
    EXPECT_EQ(P[20][3], 0.123f);
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c) ASSERT_EQ(P[size_t(r)][c], P[size_t(c)][r]);
    EXPECT_EQ(s.state->getState().getFeature(0).getItem(2), f0.getItem(2));
}

TEST(InStateReanchorEdge, APointBehindTheNewAnchorIsRemoved) {
    ReanchorScene s(false);
    // The newest clone 10 m ahead of every feature.
    std::unique_ptr<StateManager>& sm = s.state;
    ErrorStateVector dx = zeroError();
    const int nav = sm->getState().getOffsets().navStateSize();
    // Turns the step of 10 m along the clone's own z axis into world coordinates, which the
    // position error is given in.
    const M3x3 R = sm->getState().getSlidingWindowItem(2).Rsb;
    const V3 ahead = R * V3(0.0f, 0.0f, 10.0f);
    // Clone 2 starts at nav + 2 * 6 = nav + 12, and its first three entries are the position.
    setSlice(dx, nav + 12, ahead.getItem(0), ahead.getItem(1), ahead.getItem(2));
    sm->expandStateVector(dx);
    const V3 keep = sm->getState().getFeature(2);
    s.manager->reanchorOldFeatures();
    // Features 0 and 1 would get a negative depth in the new anchor, which neither a logarithm nor
    // an inverse depth can express, so they go with their state entries. Feature 2 moves up to
    // index 0.
    ASSERT_EQ(s.manager->getFeatures().size(), 1u);
    EXPECT_EQ(sm->getState().numFeatures(), 1);
    EXPECT_EQ(s.manager->getFeatures()[0].getId(), 6);
    EXPECT_EQ(sm->getState().getFeature(0).getItem(2), keep.getItem(2));
}

struct SwitchCase {
    bool inverse;
    float depth;
    bool converts;
    // The derivative of the new depth parameter by the old one: -1 / depth from log to inverse,
    // -depth from inverse to log.
    float factor;
};

class InStateDepthSwitch : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(InStateDepthSwitch, ThresholdAndCovarianceFactor) {
    const SwitchCase& c = GetParam();
    Fixture fx;
    // A feature in front that never converts, at 1.5 m in log form, so that an index error of one
    // feature would show.
    fx.addFeature(V3(0.1f, 0.0f, 1.5f), false);
    fx.addFeature(V3(0.1f, 0.0f, 1.5f), c.inverse);
    // Written straight into the state, as the case needs a depth form that may not suit the depth.
    fx.state->setFeature(1, V3(0.1f, -0.1f, c.inverse ? 1.0f / c.depth : std::log(c.depth)));
    Mnxn& P = fx.state->getFullErrorCovarMatrix(SYMMETRY_NONE);
    const int n = fx.state->getState().getSize();
    FilterTest::store(P, FilterTest::randomSPD(size_t(n), 5));
    const FilterTest::Dense before = FilterTest::load(P, size_t(n));
    const float qBefore = fx.state->getState().getFeature(1).getItem(2);
    VkTest::LogCapture log;
    const int converted = fx.manager->robustFeatureParameterization();
    EXPECT_EQ(converted, c.converts ? 1 : 0);
    EXPECT_EQ(fx.manager->getFeatures()[1].mInverseDepth, c.converts ? !c.inverse : c.inverse);
    // The tested feature is the last one, so its depth is the last row and column of the
    // covariance.
    const size_t k = size_t(n - 1);
    if (!c.converts) {
        EXPECT_EQ(log.count("Converted"), 0);
        EXPECT_EQ(fx.state->getState().getFeature(1).getItem(2), qBefore);
        return;
    }
    EXPECT_EQ(
        log.count(c.inverse ? "Converted 1 inverse depth to log depth." : "Converted 1 log depth to inverse depth."),
        1);
    EXPECT_EQ(log.countEnding(c.inverse ? "Converted 0 features from log->inverse depth and 1 inverse->log depth"
                                        : "Converted 1 features from log->inverse depth and 0 inverse->log depth"),
              1);
    const float q = fx.state->getState().getFeature(1).getItem(2);
    EXPECT_NEAR(q, c.inverse ? std::log(c.depth) : 1.0f / c.depth, 1e-5f);
    for (size_t j = 0; j < k; ++j) {
        // Correlations scale with the factor once and the variance with its square: at 2 m they
        // are multiplied by -0.5 and the variance by 0.25. The sign has to flip, since a larger
        // log depth means a smaller inverse depth.
        EXPECT_NEAR(P[k][j], before(k, j) * c.factor, 1e-5);
        EXPECT_NEAR(P[j][k], before(j, k) * c.factor, 1e-5);
    }
    EXPECT_NEAR(P[k][k], before(k, k) * c.factor * c.factor, 1e-5);
}

INSTANTIATE_TEST_SUITE_P(Cases, InStateDepthSwitch,
                         ::testing::Values(SwitchCase{false, 2.0f, true, -0.5f}, SwitchCase{true, 2.0f, false, 0.0f},
                                           SwitchCase{true, 1.5f, true, -1.5f}, SwitchCase{true, 1.0f, true, -1.0f},
                                           SwitchCase{false, 1.9f, false, 0.0f}));

TEST(InStateDepthSwitchEdge, NegativeInverseDepthIsReportedNotCounted) {
    Fixture fx;
    fx.addFeature(V3(0.1f, 0.0f, 3.0f), true);
    // A negative value has no logarithm, so the feature keeps its inverse form, is left out of the
    // returned count and is only logged.
    fx.state->setFeature(0, V3(0.1f, 0.0f, -0.25f));
    VkTest::LogCapture log;
    EXPECT_EQ(fx.manager->robustFeatureParameterization(), 0);
    EXPECT_EQ(log.count("Not reparametrizing feature because inverse depth=-0.250000 < 0."), 1);
    EXPECT_TRUE(fx.manager->getFeatures()[0].mInverseDepth);
}

TEST(InStateSparseProduct, ColumnsSkipZerosAndKeepNaN) {
    std::unique_ptr<Mnxn> A(new Mnxn), Bt(new Mnxn), out(new Mnxn);
    for (size_t r = 0; r < 2; ++r)
        for (size_t c = 0; c < 3; ++c) (*A)[r][c] = float(1 + r * 3 + c);
    // B = [[1, 0], [0, NaN], [2, 0]] given transposed.
    (*Bt)[0][0] = 1.0f;
    (*Bt)[0][1] = 0.0f;
    (*Bt)[0][2] = 2.0f;
    (*Bt)[1][0] = 0.0f;
    (*Bt)[1][1] = std::numeric_limits<float>::quiet_NaN();
    (*Bt)[1][2] = 0.0f;
    // B has three rows and two columns, so the product of the 2 x 3 matrix A and B is 2 x 2. The
    // output view covers just that block.
    MxnxSlice o = out->view(0, 0, 2, 2);
    rightSparseMultiplication_static(A->view(0, 0, 2, 3), Bt->view(0, 0, 2, 3), o);
    // A is [[1, 2, 3], [4, 5, 6]] and the first column of B is (1, 0, 2), which gives 1 + 6 = 7
    // and 4 + 12 = 16.
    EXPECT_EQ((*out)[0][0], 1.0f + 2.0f * 3.0f);
    EXPECT_EQ((*out)[1][0], 4.0f + 2.0f * 6.0f);
    // NaN is not equal to zero, so it must not be skipped with the zeros. If it were, a broken
    // covariance would turn into a plausible number.
    EXPECT_TRUE(std::isnan((*out)[0][1]));
}

}  // namespace

// ---- tracking on a rendered plane and one filter update ----

#include "VIO/testscene/PlaneScene.h"
#include "VIO/filter/EkfManager.h"

namespace {

TEST(InStateRenderedPlane, TrackedFeaturesPullAnOffsetPoseTowardsTheTruth) {
    const VIOTest::PlaneScene scene(2);
    SensorFusionParameters params = FilterTest::makeParams(false);
    std::unique_ptr<StateManager> state(new StateManager());
    // The filter's manager lays out the state: it comes first.
    EkfManager ekf(*state);
    ekf.setParameters(&params, &scene.rig);
    // The state starts at the pose frame 0 is rendered from, at rest and with gravity along -z.
    state->resetStateAndCovariance(SE3Pose(), V3(0.0f, 0.0f, 0.0f), V3(0.0f, 0.0f, -9.81f), true);
    InStateFeatureManager manager(*state, scene.rig);
    manager.init(&params);

    // Frame 0 at the origin: 16 features on a grid of camera 0, at their true depths.
    const SE3Pose pose0;
    std::unique_ptr<VIOTest::Frame> frame0 = scene.render(pose0, 1000000000);
    for (int i = 0; i < 16; ++i) {
        // The grid runs from x = 160 to 460 and from y = 100 to 370.
        const V2 pixel(160.0f + 100.0f * float(i % 4), 100.0f + 90.0f * float(i / 4));
        V3 X;
        PointWithCov first;
        ASSERT_TRUE(scene.firstMeasurement(*frame0, pose0, pixel, X, first));
        // Well-known features: the update has to move the pose.
        state->appendNewFeature(V3(X.getItem(0) / X.getItem(2), X.getItem(1) / X.getItem(2), X.getItem(2)), 0.01f,
                                M2x2(1e-8f, 0.0f, 0.0f, 1e-8f));
        InStateFeature f;
        // The record is filled from the same measurement as the state entry. It has no anchor
        // clone, so its parameters refer to the reference pose, and its id is 2 * (i + 1).
        ASSERT_TRUE(f.init(first, frame0->pyramids, pose0, pose0, -1, 2 * (i + 1), true, 50, 0.5f));
        manager.getFeatures().push_back(f);
    }
    ASSERT_EQ(state->getState().numFeatures(), 16);
    // 15 navigation entries and 3 for each of the 16 features make 63. No clone is in between, so
    // the features start right at 15.
    ASSERT_EQ(state->getState().getSize(), 15 + 48);
    // A loose position prior (10 cm) and a well-known orientation (a sideways
    // shift of a plane is otherwise much like a turn).
    Mnxn& P = state->getFullErrorCovarMatrix(SYMMETRY_NONE);
    for (size_t k = 0; k < 3; ++k) {
        // Position errors sit at 9 to 11 and orientation errors at 3 to 5; the variance 1e-2 is
        // the square of 10 cm, and 1e-10 leaves 1e-5 rad.
        P[9 + k][9 + k] = 1e-2f;
        P[3 + k][3 + k] = 1e-10f;
    }
    // The new features' rows were written in the upper triangle only; the filter
    // mirrors it before it propagates, which this test goes without.
    const size_t n = size_t(state->getState().getSize());
    for (size_t r = 0; r < n; ++r) {
        for (size_t c = r + 1; c < n; ++c) P[c][r] = P[r][c];
    }

    // Frame 1: the camera moved 4 cm and turned a little; the state believes 1.5 cm less.
    const AR::Math::SO3<float> R1(rodriguesRotation(V3(0.01f, -0.015f, 0.005f)));
    const V3 C1(0.04f, -0.02f, 0.01f);
    std::unique_ptr<VIOTest::Frame> frame1 = scene.render(VIOTest::poseAt(R1, C1), 1050000000);
    // Overwrites the pose with 0.025 instead of 0.04 in x, while the orientation and the rest of
    // the position are true. The update therefore has one error to correct.
    state->init(V3(0.025f, -0.02f, 0.01f), M3x3(R1));
    ResetState reset;
    reset.initRotation = M3x3(AR::Math::IdentityMatrix(3));
    reset.initPosition = V3(0.0f, 0.0f, 0.0f);
    KPI::Stats stats;
    // Has to run after the pose was set and before tracking, because tracking starts its search
    // from the predicted pixels.
    manager.predictFeatureLocations(frame1->pyramids, reset, stats, V3(0.0f, 0.0f, 0.0f));
    // A reference into the state, so it follows later updates. The error before the update is
    // stored as a plain number for that reason.
    const State::NavigationStates& nav = state->getState().getNavStates();
    const SE3Pose believed = VIOTest::poseAt(AR::Math::SO3<float>(nav.Rsb), nav.Tsb);
    TaskPerCameraVector tasks;
    const int tracked =
        manager.trackWithMapFeatures(FeatureBasePtrVector(), believed, frame1->pyramids, tasks, 0.05f, stats);
    // Two of the 16 features may be lost; the rest of the test works with those that were tracked.
    EXPECT_GE(tracked, 14);
    EXPECT_EQ(stats.isFeatures, 16);
    EXPECT_EQ(stats.keypointsMatching, tracked);
    // Each measurement lies on the true projection.
    const FrameId left(frame1->pyramids.getTimestamp(), 0);
    for (const InStateFeature& f : manager.getFeatures()) {
        // A feature without a measurement in this frame has no current pixel to compare.
        if (!f.getTracks()[0].getTrackStatus(left)) continue;
        V2 truth;
        // Projected with the true pose and not the believed one, so a tracker that just returned
        // its prediction would fail the half-pixel limit.
        ASSERT_TRUE(scene.project(f.get3Dlocation(), VIOTest::poseAt(R1, C1), 0, truth));
        const V2& pix = f.getTracks()[0].getCurrentMeasurement().pix;
        // The prediction is some 3 pixels off; the measurement is on the truth.
        EXPECT_LT(std::fabs(pix.getItem(0) - truth.getItem(0)), 0.5f) << f.getId();
        EXPECT_LT(std::fabs(pix.getItem(1) - truth.getItem(1)), 0.5f) << f.getId();
    }

    // One update per camera moves the position towards the truth.
    const float before = std::fabs(nav.Tsb.getItem(0) - C1.getItem(0));
    for (int c = 0; c < 2; ++c) {
        // Set up inside the loop, so the measurement of camera 1 is built after the update with
        // camera 0 has already moved the state.
        InStateFeatureMeasurement& m = manager.setupMeasurementForCamera(FrameId(frame1->pyramids.getTimestamp(), c));
        // A camera without usable measurements gives an empty system; it is skipped, since there
        // is nothing to update with.
        if (m.dimension() == 0) continue;
        IMeasurement* list[1] = {&m};
        EXPECT_TRUE(ekf.newMeasurementsUpdate(AR::Common::ArrayView<IMeasurement*>(list, 1)));
        // Goes with the update just made and uses the corrected state, so it has to come before
        // the next camera's measurement is set up.
        manager.updateFromLastMesurement(c);
    }
    const float after = std::fabs(state->getState().getNavStates().Tsb.getItem(0) - C1.getItem(0));
    // The error starts at 0.015 m in x, so less than 0.0075 m may remain after both cameras.
    EXPECT_LT(after, 0.5f * before) << "x before " << before << " after " << after;
}

}  // namespace
