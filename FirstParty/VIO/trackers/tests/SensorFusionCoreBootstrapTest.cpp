/*
 * Checks how the filter gets its first features and when it may start. Small tests cover the
 * helpers by themselves: the median of the stereo depths, the removal of used matches, the
 * promotion and batch counts and the failure counter. The others drive a started core on small
 * synthetic stereo frames, in the order the bootstrap needs: matches become in-state features,
 * these enter the filter state, and the depth prior is then taken from the features with a stereo
 * depth. Results are read from the feature manager, the filter state and the log lines, which have
 * to agree on the counts.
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

// The using declarations make these members of the core public, so that the tests can run single
// steps of the bootstrap without passing whole frames through it.
class BootstrapCore : public TestCore {
public:
    using VIO::SensorFusionCore::bootstrap_addNewInstateFeatures;
    using VIO::SensorFusionCore::bootstrapDepthPrior;
    using VIO::SensorFusionCore::setupInstateFeatInEKF;
};

struct MedianCase {
    std::vector<float> depths;
    float expected;
};

// An even count gives the mean of the two middle values, (4 + 6) / 2 = 5, whatever the input
// order. With fewer than two depths the result falls back to 1, so a single 3 m gives 1 and not 3.
TEST(SensorFusionCoreBootstrapDepth, MedianOfTheStereoDepths) {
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

// The matches left over have to stay in order, because the bootstrap takes them from the front.
// Removing as many as there are leaves an empty list.
TEST(SensorFusionCoreBootstrapMatches, RemoveFromFrontKeepsTheRestInOrder) {
    TestCore core;
    AR::Common::Vector<int> matches;
    for (int i = 0; i < 25; ++i) matches.push_back(i);
    core.removeFromFront(20, matches);
    ASSERT_EQ(matches.size(), 5u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(matches[uint32_t(i)], 20 + i);
    core.removeFromFront(5, matches);
    EXPECT_TRUE(matches.empty());
}

// The three counts on the first line are the inputs; append and batch are the expected results.
struct CountCase {
    bool delayLine;
    int selected, ranked, budget;
    int append, batch;
};

// In these cases the promotions are the smaller of ranked and budget. With the delay line on, the
// batch is the smallest of selected, ranked and 8: for 5, 10 and a budget of 3 that makes 3
// promotions and a batch of 5.
TEST(SensorFusionCoreAugmentation, PromotionAndBatchCounts) {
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
        // No expected count is negative, so an output that the function left unwritten fails the
        // comparison.
        int append = -1, batch = -1;
        VIO::augmentationCounts(params, c.selected, c.ranked, c.budget, append, batch);
        EXPECT_EQ(append, c.append) << c.selected << " " << c.ranked << " " << c.budget;
        EXPECT_EQ(batch, c.batch) << c.selected << " " << c.ranked << " " << c.budget;
    }
}

// The counter rises only when refinements were made and yet neither a ranked nor an in-state
// feature resulted. The calls share one state, so their order matters: each expectation builds on
// the value before it.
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

// The first frame only takes the motion checker's reference (no decision): a
// tracker lost while walking on must not restart there, on an image it has
// not seen still. A moving image refuses too; a still one passes. A refusal
// for motion gives no pose and no bit: neither the light nor the features
// keep the filter from starting.
TEST_F(SensorFusionCoreBootstrapTest, TheImageMustBeSeenStillBeforeTheBootstrap) {
    // The quasi-static check is switched off, so that a refusal can come only from the image
    // motion check.
    startCore("<Reset imageMotionCheck=\"true\" quasiStatCheck=\"false\"/>");
    // Squares that keep their edges on the coarsest pyramid level (8 x 6).
    square = 16;
    VkTest::LogCapture log;
    const char* refused = "SensorFusionCore::bootstrapFilter): cannot initialize filter while moving";
    VIO::TrackingStatus status = sentinelStatus();
    // A refused bootstrap is not a failed frame: the call still returns true.
    EXPECT_TRUE(frame(status));
    EXPECT_EQ(log.countEnding(refused), 1);
    EXPECT_FALSE(core->isStateVectorInitialized());
    // Changes the image content between two frames, which the motion checker takes for movement.
    checker = 90;
    EXPECT_TRUE(frame(status));
    EXPECT_EQ(log.countEnding(refused), 2);
    EXPECT_FALSE(core->isStateVectorInitialized());
    EXPECT_EQ(status.pose_quality, 0.0f);
    EXPECT_EQ(status.failStatus.bits, 0u);
    // The image is the same as in the frame before, so the refusal count stays at 2.
    EXPECT_TRUE(frame(status));
    EXPECT_EQ(log.countEnding(refused), 2);
}

TEST_F(SensorFusionCoreBootstrapTest, FirstFeaturesEnterTheFilterWithTheirStereoDepths) {
    std::unique_ptr<BootstrapCore> boot(new BootstrapCore());
    {
        std::unique_ptr<ConfigNode> a = parse("<Config><SFConfig/></Config>");
        std::unique_ptr<ConfigNode> b =
            parse("<DeviceConfiguration>" + stateinit + kCameras + "</DeviceConfiguration>");
        // Both configuration trees are destroyed at the end of this block, so the core can use
        // only what init() has taken from them.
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
        // The qualified call runs the FeatureBase version of init. The features get ids 2, 4 and
        // 6.
        f.FeatureBase::init(meas, V3(0.0f, 0.0f, 0.0f), 2 * (i + 1), 0, 2, VIO::Observation(), VIO::SE3Pose(),
                            VIO::SE3Pose());
        // The -1 stands for no stereo depth; the third feature goes in without an estimate.
        if (depths[i] > 0.0f)
            f.setDepthEstimate(VIO::DepthEst(depths[i], 0.1f, VIO::DepthEst::SET_FROM_STEREO, frameId));
        boot->getInStateFeatureManager().getFeatures().push_back(f);
    }
    VkTest::LogCapture log;
    // Works on the features already in the manager's list, which is why they were pushed there
    // first.
    boot->setupInstateFeatInEKF(frames.getImgPyramid(0));
    EXPECT_EQ(log.countEnding("2 bootstrap instate features have stereo depth"), 1);
    EXPECT_EQ(log.countEnding("setupInstateFeatInEKF: added 3 features, 1 features reparametrized"), 1);
    const VIO::State& state = boot->getStateManager().getState();
    ASSERT_EQ(state.numFeatures(), 3);
    // The third component holds the logarithm of the depth, ln 1.5 or about 0.405, unless the
    // feature was switched to inverse depth, where 4 m gives 1 / 4 = 0.25.
    EXPECT_NEAR(state.getFeature(0).getItem(2), std::log(1.5f), 1e-6f);
    EXPECT_NEAR(state.getFeature(1).getItem(2), 0.25f, 1e-6f);  // 4 m: switched to inverse depth
    EXPECT_TRUE(boot->getInStateFeatureManager().getFeatures()[1].mInverseDepth);
    EXPECT_FALSE(boot->getInStateFeatureManager().getFeatures()[0].mInverseDepth);
    // The first component is the normalised x of the measurement, 0.1 * 2 for the third feature.
    EXPECT_EQ(state.getFeature(2).getItem(0), 0.2f);
}

// A started core and a stereo frame of the test rig (64 x 48) at 2 s.
struct BootstrapScene {
    explicit BootstrapScene(const std::string& sfConfig = "<SFConfig/>") {
        core.reset(new BootstrapCore());
        std::unique_ptr<ConfigNode> a = parse("<Config>" + sfConfig + "</Config>");
        std::unique_ptr<ConfigNode> b =
            parse(std::string("<DeviceConfiguration>") + kStateinit + kCameras + "</DeviceConfiguration>");
        // EXPECT and not ASSERT, because a fatal assertion returns from the function and cannot be
        // used in a constructor.
        EXPECT_TRUE(core->init(*a, *b, nullptr));
        left = makeImage(64, 48, 2000000000);
        right = makeImage(64, 48, 2000000000);
        setImages();
    }
    // Both cameras see a fixed pseudo-random pattern: a sharp correlation peak everywhere.
    void useRandomTexture() {
        // The fixed seed gives the same pattern in every run. The sequence continues from the left
        // image into the right one, so the two do not hold the same pixels.
        uint32_t state = 12345u;
        for (Image8* image : {left.get(), right.get()})
            for (int y = 0; y < 48; ++y)
                for (int x = 0; x < 64; ++x) {
                    state = state * 1664525u + 1013904223u;
                    // The top byte modulo 176 plus 40 gives values from 40 to 215, clear of both
                    // ends of the 8-bit range.
                    image->at(x, y) = uint8_t(40u + (state >> 24) % 176u);
                }
        // The pyramids were built from the earlier pixels in the constructor and have to be
        // rebuilt from the new ones.
        setImages();
    }
    void setImages() {
        VIO::ImgPtrVector images(2);
        images.addImage(0, left.get());
        images.addImage(1, right.get());
        frames.setImages(images, core->getTasks(), false);
    }
    // The core writes its time file into the working folder.
    VkTest::TempDir dir;
    // Declared before the core, so the working folder is already changed when the core is created
    // and is restored only after the core is gone.
    VkTest::ScopedWorkingDir inDir{dir.dir()};
    std::unique_ptr<BootstrapCore> core;
    std::unique_ptr<Image8> left, right;
    VIO::ImgPyramids frames;
};

// Of 26 matches, the border one fails, the next 20 become features and 5 remain. The failed match
// is used up and takes an id, but does not count towards the 20.
TEST(SensorFusionCoreBootstrapFeatures, TwentyOfTwentyFiveKeypointsEnterTheState) {
    BootstrapScene s;
    const FrameId frameId = s.frames.getImgPyramid(0).getFrameId();
    VIO::Stereo::StereoFeatureMatchVector matches;
    // First a keypoint at the border (no patch can be cut), then a 5 x 5 grid.
    VIO::Stereo::StereoFeatureMatch edge;
    edge.keypoint = V2(1.0f, 1.0f);
    matches.push_back(edge);
    const float stereoDepths[4] = {2.0f, 4.0f, 6.0f, 8.0f};
    for (int i = 0; i < 25; ++i) {
        VIO::Stereo::StereoFeatureMatch m;
        // Column i % 5 and row i / 5 of the grid: i = 7 gives (32, 16). The grid spans 12 to 52 by
        // 8 to 40, inside the 64 x 48 image.
        m.keypoint = V2(12.0f + 10.0f * float(i % 5), 8.0f + 8.0f * float(i / 5));
        m.score = uint32_t(100 - i);
        if (i < 4) {
            VIO::PointWithCov right(FrameId(frameId.getTimestamp(), 1));
            right.pix = m.keypoint;
            m.setMatchFound(right, VIO::DepthEst(stereoDepths[i], 0.1f, VIO::DepthEst::SET_FROM_STEREO, frameId));
        }
        matches.push_back(m);
    }
    VkTest::LogCapture log;
    s.core->bootstrap_addNewInstateFeatures(s.core->getCameras()[0], s.frames.getImgPyramid(0), s.frames, matches);
    EXPECT_EQ(log.count("Bootstrap: Add instate feature failed (too close to edge). Attempt 1 "), 1);
    const VIO::InStateFeatureVector& features = s.core->getInStateFeatureManager().getFeatures();
    ASSERT_EQ(features.size(), 20u);
    EXPECT_EQ(s.core->getStateManager().getState().numFeatures(), 20);
    // Ids go up by 2 from the counter (0); the border keypoint used up id 2.
    for (uint32_t i = 0; i < 20; ++i) {
        // The first grid point gets id 4 and the twentieth gets 42.
        EXPECT_EQ(features[i].getId(), 2 * int(i + 2)) << i;
        EXPECT_EQ(features[i].mAnchorIdx, -1);
        EXPECT_EQ(features[i].mMaxAge, 0.1f);
    }
    // The matches after the twentieth successful one (the 21st tried) are left, in order.
    ASSERT_EQ(matches.size(), 5u);
    // The remaining matches are the last row of the grid, i = 20 to 24, so the first of them lies
    // at y = 40 and has score 80.
    EXPECT_EQ(matches[0].keypoint.getItem(1), 8.0f + 8.0f * 4.0f);
    EXPECT_EQ(matches[0].score, 100u - 20u);
    EXPECT_EQ(log.countEnding("4 bootstrap instate features have stereo depth"), 1);
    // Stereo depths 2, 4, 6 and 8: the prior is 5.
    EXPECT_EQ(s.core->bootstrapDepthPrior(s.frames), 5.0f);
    EXPECT_EQ(log.countEnding("Init depths from stereo: Size 4 Median 5.000000"), 1);
}

// A single stereo depth of 3 m is too little for a median, so the prior stays at 1. With only
// three matches all of them enter, and the list ends up empty.
TEST(SensorFusionCoreBootstrapFeatures, OneStereoDepthLeavesThePriorAtOne) {
    BootstrapScene s;
    const FrameId frameId = s.frames.getImgPyramid(0).getFrameId();
    VIO::Stereo::StereoFeatureMatchVector matches;
    for (int i = 0; i < 3; ++i) {
        VIO::Stereo::StereoFeatureMatch m;
        m.keypoint = V2(20.0f + 10.0f * float(i), 24.0f);
        if (i == 1) {
            VIO::PointWithCov right(FrameId(frameId.getTimestamp(), 1));
            right.pix = m.keypoint;
            m.setMatchFound(right, VIO::DepthEst(3.0f, 0.1f, VIO::DepthEst::SET_FROM_STEREO, frameId));
        }
        matches.push_back(m);
    }
    s.core->bootstrap_addNewInstateFeatures(s.core->getCameras()[0], s.frames.getImgPyramid(0), s.frames, matches);
    EXPECT_EQ(s.core->getInStateFeatureManager().getFeatures().size(), 3u);
    EXPECT_TRUE(matches.empty());
    EXPECT_EQ(s.core->bootstrapDepthPrior(s.frames), 1.0f);
}

TEST(SensorFusionCoreBootstrapFeatures, TheImagesCovarianceEntersInNormalisedUnits) {
    // With the adaptive covariance the image's pixel covariance of each keypoint
    // enters over the squared focal lengths, as a tracked measurement's does.
    BootstrapScene s("<SFConfig><Measurementnoise useAdaptCompFeatMeasCov=\"true\"/></SFConfig>");
    VIO::Stereo::StereoFeatureMatchVector matches;
    for (int i = 0; i < 3; ++i) {
        VIO::Stereo::StereoFeatureMatch m;
        m.keypoint = V2(22.0f + 10.0f * float(i), 24.0f);
        matches.push_back(m);
    }
    // The texture must be in place before the bootstrap runs, since the covariance is computed
    // from the pixels around each keypoint.
    s.useRandomTexture();
    // The bootstrap removes the matches it has used, so a copy keeps the keypoints for the
    // comparison below.
    const VIO::Stereo::StereoFeatureMatchVector asked = matches;
    VkTest::LogCapture log;
    const VIO::FullCamera& camera = s.core->getCameras()[0];
    s.core->bootstrap_addNewInstateFeatures(camera, s.frames.getImgPyramid(0), s.frames, matches);
    const VIO::InStateFeatureVector& features = s.core->getInStateFeatureManager().getFeatures();
    ASSERT_EQ(features.size(), 3u);
    const float fx = camera.getIntrinsics().focalLength.getItem(0);
    const float fy = camera.getIntrinsics().focalLength.getItem(1);
    for (uint32_t i = 0; i < 3; ++i) {
        VIO::M2x2 pixelCov;
        s.core->keypointDetectorForTesting().computeFeatMeasCov(&s.core->getParameters(), s.frames.getImgPyramid(0),
                                                                asked[i].keypoint, pixelCov);
        // Also makes sure the expected variance is above zero, as the tolerance below is a
        // fraction of it.
        ASSERT_GE(pixelCov.getItem(0, 0), 0.0625f);
        const VIO::M2x2& cov = features[i].getTracks()[0].getCurrentMeasurement().cov;
        // A variance scales with the square of the unit: with a focal length of 50 pixels, 0.25
        // square pixels would become 0.25 / 2500 = 0.0001.
        const float varX = pixelCov.getItem(0, 0) / (fx * fx), varY = pixelCov.getItem(1, 1) / (fy * fy);
        // 20 percent leaves room for small differences, while a covariance left in pixel units
        // would be too large by the squared focal length.
        EXPECT_NEAR(cov.getItem(0, 0), varX, 0.2f * varX) << i;
        EXPECT_NEAR(cov.getItem(1, 1), varY, 0.2f * varY) << i;
    }
    EXPECT_EQ(log.allAsserts(), 0);
}

}  // namespace
