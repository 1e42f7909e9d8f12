/*
 * Covers the path from the first images to a filled filter state. Plain tables drive the helpers
 * that choose a median depth, trim matches, count promotions and batch updates, and track
 * Gauss-Newton failures. The fixture test then feeds whole frames to see the bootstrap refused,
 * while the last test skips the frame pipeline, puts hand-made features into the manager and runs
 * the setup step directly on one image pyramid.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "InStateFeatureTestSupport.h"
#include "SensorFusionCoreTestSupport.h"
#include "VkTest/LogCapture.h"

using namespace SFCoreTest;
using VIO::FrameId;
using VIO::V2;
using VIO::V3;

namespace {

// The using-declaration makes the setup step callable from a test, without feeding frames until
// the bootstrap reaches it.
class BootstrapCore : public TestCore {
public:
    using VIO::SensorFusionCore::setupInstateFeatInEKF;
};

struct MedianCase {
    std::vector<float> depths;
    float expected;
};

TEST(SensorFusionCoreBootstrapDepth, MedianOfTheStereoDepths) {
    // An even count gives the mean of the middle two, (4 + 6) / 2 = 5, in whatever order the
    // depths arrive. A single depth is not used: {3} gives the fallback 1, just as an empty list
    // does.
    const MedianCase cases[] = {{{2.0f, 4.0f, 6.0f, 8.0f}, 5.0f},
                                {{8.0f, 2.0f, 6.0f, 4.0f}, 5.0f},
                                {{3.0f}, 1.0f},
                                {{}, 1.0f},
                                {{5.0f, 1.0f, 3.0f}, 3.0f},
                                {{7.0f, 7.0f}, 7.0f}};
    for (const MedianCase& c : cases) {
        AR::Common::Vector<float> v;
        for (float d : c.depths) v.push_back(d);
        EXPECT_EQ(VIO::medianDepth(v), c.expected) << c.depths.size();
    }
}

TEST(SensorFusionCoreBootstrapMatches, RemoveFromFrontKeepsTheRestInOrder) {
    TestCore core;
    AR::Common::Vector<int> matches;
    for (int i = 0; i < 25; ++i) matches.push_back(i);
    core.removeFromFront(20, matches);
    // Stops the test on a wrong size, because the loop below indexes five elements. Of 0 to 24 the
    // values 20 to 24 must remain.
    ASSERT_EQ(matches.size(), 5u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(matches[uint32_t(i)], 20 + i);
    core.removeFromFront(5, matches);
    EXPECT_TRUE(matches.empty());
}

struct CountCase {
    bool delayLine;
    int selected, ranked, budget;
    int append, batch;
};

TEST(SensorFusionCoreAugmentation, PromotionAndBatchCounts) {
    // Promotions are the smaller of ranked and budget. In the rows with the delay line on, the two
    // counts add up to 8: 0 + 8, 3 + 5 and 4 + 4.
    const CountCase cases[] = {
        // Delay line off: only promotions, up to the budget.
        {false, 12, 10, 4, 4, 0},
        {false, 12, 3, 4, 3, 0},
        // Budget 0 (20 in-state features in view): batch updates only, at most 8.
        {true, 12, 10, 0, 0, 8},
        {true, 5, 10, 3, 3, 5},
        {true, 10, 4, 20, 4, 4},
    };
    VIO::SensorFusionParameters params;
    for (const CountCase& c : cases) {
        params.Delaylineupdate.enabled = c.delayLine;
        // No row expects -1, so an output that is left unwritten fails the comparison.
        int append = -1, batch = -1;
        VIO::augmentationCounts(params, c.selected, c.ranked, c.budget, append, batch);
        EXPECT_EQ(append, c.append) << c.selected << " " << c.ranked << " " << c.budget;
        EXPECT_EQ(batch, c.batch) << c.selected << " " << c.ranked << " " << c.budget;
    }
}

// The calls build on each other through the one reset object: up to 1, held at 1, back to 0, then
// held at 0. Reordering them changes the expected values.
TEST(SensorFusionCoreAugmentation, GaussNewtonFailureCounter) {
    VIO::ResetState reset;
    reset.numKeyframesGNFailed = 0;
    VIO::updateGNFailureCounter(reset, 0, 0, 3);  // nothing ranked, no in-state features, refinements made
    EXPECT_EQ(reset.numKeyframesGNFailed, 1);
    VIO::updateGNFailureCounter(reset, 0, 0, 0);  // no refinements: unchanged
    EXPECT_EQ(reset.numKeyframesGNFailed, 1);
    VIO::updateGNFailureCounter(reset, 2, 0, 3);  // a ranked feature
    EXPECT_EQ(reset.numKeyframesGNFailed, 0);
    VIO::updateGNFailureCounter(reset, 0, 5, 3);  // in-state features: never below 0
    EXPECT_EQ(reset.numKeyframesGNFailed, 0);
}

class SensorFusionCoreBootstrapTest : public CoreFixture {};

TEST_F(SensorFusionCoreBootstrapTest, MovingImageRefusesTheBootstrap) {
    startCore("<Reset imageMotionCheck=\"true\" quasiStatCheck=\"false\"/>");
    VkTest::LogCapture log;
    VIO::TrackingStatus status = sentinelStatus();
    EXPECT_TRUE(frame(status));
    EXPECT_EQ(log.countEnding("SensorFusionCore::bootstrapFilter): cannot initialize filter while moving"), 0);
    // A different checker value changes the picture between two frames, which the image check
    // takes as motion. The refused frame still returns true, so the refusal shows only in the log,
    // in the uninitialised state and in the untouched pose_quality.
    checker = 90;
    EXPECT_TRUE(frame(status));
    EXPECT_EQ(log.countEnding("SensorFusionCore::bootstrapFilter): cannot initialize filter while moving"), 1);
    EXPECT_FALSE(core->isStateVectorInitialized());
    EXPECT_EQ(status.pose_quality, 0.25f);
}

TEST_F(SensorFusionCoreBootstrapTest, FirstFeaturesEnterTheFilterWithTheirStereoDepths) {
    std::unique_ptr<BootstrapCore> boot(new BootstrapCore());
    {
        // The config nodes live only for the init call and are gone before the features are set
        // up.
        std::unique_ptr<ConfigNode> a = parse("<Config><SFConfig/></Config>");
        std::unique_ptr<ConfigNode> b =
            parse("<DeviceConfiguration>" + stateinit + kCameras + "</DeviceConfiguration>");
        ASSERT_TRUE(boot->init(*a, *b, nullptr));
    }
    std::unique_ptr<Image8> left = makeImage(64, 48, 2000000000), right = makeImage(64, 48, 2000000000);
    VIO::ImgPtrVector images(2);
    images.addImage(0, left.get());
    images.addImage(1, right.get());
    VIO::ImgPyramids frames;
    frames.setImages(images, boot->getTasks(), false);
    const FrameId frameId = frames.getImgPyramid(0).getFrameId();
    // Three features measured this frame; two with stereo depths 1.5 m and 4 m.
    const float depths[3] = {1.5f, 4.0f, -1.0f};
    for (int i = 0; i < 3; ++i) {
        VIO::InStateFeature f;
        VIO::PointWithCov meas(frameId);
        meas.cam = V2(0.1f * float(i), -0.05f);
        meas.pix = V2(32.0f + 4.0f * float(i), 22.0f);
        meas.cov = VIO::M2x2(2e-4f, 0.0f, 0.0f, 2e-4f);
        f.FeatureBase::init(meas, V3(0.0f, 0.0f, 0.0f), 2 * (i + 1), 0, 2, VIO::Observation(), VIO::SE3Pose(),
                            VIO::SE3Pose());
        // The depth -1 marks the third feature as one without a stereo estimate, so it enters with
        // no depth set. That is why the log below speaks of 2 stereo depths but 3 added features.
        if (depths[i] > 0.0f)
            f.setDepthEstimate(VIO::DepthEst(depths[i], 0.1f, VIO::DepthEst::SET_FROM_STEREO, frameId));
        boot->getInStateFeatureManager().getFeatures().push_back(f);
    }
    VkTest::LogCapture log;
    boot->setupInstateFeatInEKF(frames.getImgPyramid(0));
    EXPECT_EQ(log.countEnding("2 bootstrap instate features have stereo depth"), 1);
    EXPECT_EQ(log.countEnding("setupInstateFeatInEKF: added 3 features, 1 features reparametrized"), 1);
    const VIO::State& state = boot->getStateManager().getState();
    ASSERT_EQ(state.numFeatures(), 3);
    // The third item is the depth parameter, and its meaning depends on mInverseDepth: log(1.5),
    // about 0.405, for the near feature and 1 / 4 = 0.25 for the far one. The first item is the
    // measured camera x, 0.1 * 2 = 0.2 for the third feature.
    EXPECT_NEAR(state.getFeature(0).getItem(2), std::log(1.5f), 1e-6f);
    EXPECT_NEAR(state.getFeature(1).getItem(2), 0.25f, 1e-6f);  // 4 m: switched to inverse depth
    EXPECT_TRUE(boot->getInStateFeatureManager().getFeatures()[1].mInverseDepth);
    EXPECT_FALSE(boot->getInStateFeatureManager().getFeatures()[0].mInverseDepth);
    EXPECT_EQ(state.getFeature(2).getItem(0), 0.2f);
}

}  // namespace
