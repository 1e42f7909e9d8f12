/*
 * Drives the core's in-state feature update with hand-made features and measurements, so no image
 * has to be tracked. A test first adds features to the filter state and to the feature manager,
 * then predicts their positions in both cameras, and then builds measurements by shifting those
 * predictions. That order matters, because the measurements are read out of the prediction
 * entries. The core's update or depth-point step follows, and the checks read the result from the
 * state, the manager or the captured log.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "InStateFeatureTestSupport.h"
#include "SensorFusionCoreTestSupport.h"
#include "VkTest/LogCapture.h"

using namespace SFCoreTest;
using VIO::FrameId;
using VIO::V2;
using VIO::V3;

namespace {

constexpr int64_t kFrame = 2000000000;

class SensorFusionCoreInStateTest : public CoreFixture {
protected:
    void SetUp() override {
        startCore();
        core->setTrackingStateForTesting(VIO::VIOSTATE_TRACKING, true);
        // Both images carry the same timestamp, which together with the camera index forms the
        // FrameId that the tests look features up by.
        left = makeImage(64, 48, kFrame);
        right = makeImage(64, 48, kFrame);
        VIO::ImgPtrVector images(2);
        // addImage gets raw pointers while left and right keep the ownership, so the images are
        // fixture members rather than locals of SetUp.
        images.addImage(0, left.get());
        images.addImage(1, right.get());
        frames.setImages(images, core->getTasks(), false);
        core->stateManagerForTesting().initGravity(V3(0.0f, 0.0f, 9.81f));
    }

    // n features 2 m ahead spread over the image, in the state and the manager.
    void addFeatures(int n) {
        // Fills a grid row by row, five features to a row. For i = 7 the column is 2 and the row
        // is 1, giving a = -0.3 + 0.6 * 2 / 4 = 0 and b = -0.2 + 0.4 * 1 / 4 = -0.1.
        for (int i = 0; i < n; ++i) {
            const float a = -0.3f + 0.6f * float(i % 5) / 4.0f;
            const float b = -0.2f + 0.4f * float(i / 5) / 4.0f;
            core->stateManagerForTesting().appendNewFeature(V3(a, b, 2.0f), 0.2f, VIO::M2x2(1e-4f, 0.0f, 0.0f, 1e-4f));
            // Each pass adds one entry to the state and one to the manager, so the same index
            // means the same feature in both. The ids 2, 4, 6 and so on are distinct and even.
            core->getInStateFeatureManager().getFeatures().push_back(InStateTest::makeFeature(2 * (i + 1), -1, true));
        }
    }

    void predict() {
        VIO::KPI::Stats stats;
        core->getInStateFeatureManager().predictFeatureLocations(frames, core->getResetState(), stats,
                                                                 V3(0.0f, 0.0f, 0.0f));
    }

    // Measures every feature in camera c offset from its prediction.
    void measureAll(int c, float offset) {
        // Needs an earlier predict(): entry i holds the prediction of feature i for camera c. Only
        // x is shifted, so the innovation is offset in x and zero in y.
        const VIO::InStateFeatureMeasurement& m = core->getInStateFeatureManager().getMeasurement(c);
        VIO::InStateFeatureVector& features = core->getInStateFeatureManager().getFeatures();
        for (uint32_t i = 0; i < features.size(); ++i) {
            const float* p = m.getEntries()[i].predicted;
            InStateTest::measure(features[i], FrameId(frames.getTimestamp(), c), V2(p[0] + offset, p[1]), 1e-4f);
        }
    }

    std::unique_ptr<Image8> left, right;
    VIO::ImgPyramids frames;
};

TEST_F(SensorFusionCoreInStateTest, BudgetCountsTheFeaturesOutOfView) {
    // With no features the whole budget of 20 is free. The checks below rely on that number.
    EXPECT_EQ(core->budgetMaxNumNewFeat(), 20);
    addFeatures(20);
    predict();
    EXPECT_EQ(core->getInStateFeatureManager().countInView(FrameId(frames.getTimestamp(), 0)), 20);
    EXPECT_EQ(core->budgetMaxNumNewFeat(), 0);
    VIO::InStateFeatureVector& features = core->getInStateFeatureManager().getFeatures();
    for (int i = 0; i < 3; ++i) {
        // A feature has to be lost in both cameras here. Three of the 20 are marked as not in
        // view, which leaves 17 and frees 20 - 17 = 3 places.
        for (int c = 0; c < 2; ++c)
            features[uint32_t(i)].prepareTrackingNewFrame(FrameId(frames.getTimestamp(), c), V2(-1.0f, -1.0f), false);
    }
    EXPECT_EQ(core->budgetMaxNumNewFeat(), 3);
}

TEST_F(SensorFusionCoreInStateTest, CameraZeroUpdatesAndAnUnmeasuredRightCameraIsSkipped) {
    addFeatures(6);
    predict();
    measureAll(0, 0.01f);
    const VIO::V3 before = core->getStateManager().getState().getNavStates().Tsb;
    VkTest::LogCapture log;
    core->updateEkfFromInstateFeaturesAllCameras(frames);
    // Camera 1 got no measurements, so it logs the skip. The single size line after it shows that
    // just one camera went on to an update.
    EXPECT_EQ(log.countEnding("SensorFusionCore::updateEkfFromInstateFeaturesOneCamera: No measurements in Cam 1"), 1);
    EXPECT_EQ(log.count("SensorFusionCore::updateEkfFromInstateFeaturesOneCamera: ISF measurements size = "), 1);
    // Small innovations: every measured feature takes the full weight.
    for (uint32_t i = 0; i < 6; ++i)
        EXPECT_EQ(core->getInStateFeatureManager().getFeatures()[i].mRobustWeight, 1.0f) << i;
    const VIO::V3 after = core->getStateManager().getState().getNavStates().Tsb;
    // Fails only if x and y are both exactly unchanged; z is not looked at.
    EXPECT_FALSE(before.getItem(0) == after.getItem(0) && before.getItem(1) == after.getItem(1));
}

TEST_F(SensorFusionCoreInStateTest, UpdatesPullThePredictionsTowardsTheMeasurements) {
    addFeatures(10);
    predict();
    float before = 0.0f;
    const VIO::InStateFeatureMeasurement& m = core->getInStateFeatureManager().getMeasurement(0);
    float predictedBefore[10];
    // The old x values are copied because m is a reference, and its entries are read again after
    // the second predict() to get the new predictions.
    for (uint32_t i = 0; i < 10; ++i) predictedBefore[i] = m.getEntries()[i].predicted[0];
    measureAll(0, 0.02f);
    measureAll(1, 0.02f);
    core->updateEkfFromInstateFeaturesAllCameras(frames);
    predict();
    float after = 0.0f;
    for (uint32_t i = 0; i < 10; ++i) {
        before += 0.02f;
        // The target stays the old prediction plus 0.02, so this is the distance still left after
        // the update.
        after += std::fabs(predictedBefore[i] + 0.02f - m.getEntries()[i].predicted[0]);
    }
    // before sums to 10 * 0.02 = 0.2, so the remaining distances must add up to less than 0.1,
    // half of the initial error.
    EXPECT_LT(after, 0.5f * before);
}

TEST_F(SensorFusionCoreInStateTest, NoFeaturesStillRunsTheCameraZeroUpdate) {
    VkTest::LogCapture log;
    core->updateEkfFromInstateFeaturesAllCameras(frames);
    // Without features camera 1 is skipped as before, yet camera 0 still reaches the line that
    // logs its measurement size.
    EXPECT_EQ(log.countEnding("SensorFusionCore::updateEkfFromInstateFeaturesOneCamera: No measurements in Cam 1"), 1);
    EXPECT_EQ(log.count("SensorFusionCore::updateEkfFromInstateFeaturesOneCamera: ISF measurements size = "), 1);
}

TEST_F(SensorFusionCoreInStateTest, DepthPointsOfTheRightCameraLeaveThePoseQualityAlone) {
    addFeatures(4);
    predict();
    measureAll(0, 0.0f);
    measureAll(1, 0.0f);
    // Held by value so that it can be compared after the call. Camera 1 goes first, while the
    // limit is still the initial one; the call for camera 0 may change it.
    const float limit = core->getResetState().depthUncLimit;
    core->updateInStateFeatureDepthPoints(FrameId(frames.getTimestamp(), 1));
    EXPECT_EQ(core->getResetState().depthUncLimit, limit);
    core->updateInStateFeatureDepthPoints(FrameId(frames.getTimestamp(), 0));
    EXPECT_TRUE(std::isfinite(core->getResetState().depthUncLimit));
    EXPECT_GT(core->getResetState().depthUncLimit, 0.0f);
}

TEST_F(SensorFusionCoreInStateTest, ResetEmptiesTheInStateFeatures) {
    addFeatures(3);
    core->reset(false);
    // Both containers are checked because addFeatures filled both, and clearing one alone would
    // break their pairing by index.
    EXPECT_EQ(core->getInStateFeatureManager().getFeatures().size(), 0u);
    EXPECT_EQ(core->getStateManager().getState().numFeatures(), 0);
}

}  // namespace
