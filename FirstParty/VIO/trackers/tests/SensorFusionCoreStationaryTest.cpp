// The default tracker's stationary path: the gates before the patch test, the
// patch test on a still frame, and the velocity clamp of a skipped update.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "SensorFusionCoreTestSupport.h"
#include "VkTest/ImuSample.h"
#include "VkTest/LogCapture.h"

namespace {

using SFCoreTest::CoreFixture;
using VIO::STATSTATE;
using VIO::V2;
using VIO::V3;

// A random texture, the same for every frame, so the scene stands still.
std::unique_ptr<AR::CV::Image8> stillImage(int64_t stamp) {
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> u(0, 255);
    std::unique_ptr<AR::CV::Image8> image(new AR::CV::Image8());
    EXPECT_TRUE(image->allocPixels(AR::CV::PixelPos(64, 48), AR::Common::MEMORY_ALIGNMENT_16));
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) image->at(x, y) = static_cast<unsigned char>(u(rng));
    image->setDataTimestamp(AR::Common::TimeStamp::fromNanoSeconds(uint64_t(stamp)));
    return image;
}

struct Frame {
    explicit Frame(int64_t stamp) : image(stillImage(stamp)) {
        VIO::ImgPtrVector images(1);
        images.addImage(0, image.get());
        pyramids.setImages(images, false, 3);
    }
    VIO::FrameId id() const { return pyramids.getImgPyramid(0).getFrameId(); }
    std::unique_ptr<AR::CV::Image8> image;
    VIO::ImgPyramids pyramids;
};

// Features seen at the same place in both frames.
VIO::InStateFeatureVector stillFeatures(const VIO::FrameId& from, const VIO::FrameId& to) {
    VIO::InStateFeatureVector features;
    features.resize(8);
    for (uint32_t i = 0; i < features.size(); ++i) {
        const V2 p(10.0f + 6.0f * float(i), 12.0f + 3.0f * float(i % 4));
        VIO::PointWithCov m(from);
        m.pix = p;
        features[i].getTracks().init(1, m);
        features[i].prepareTrackingNewFrame(to, p, true);
        VIO::PointWithCov next(to);
        next.pix = p;
        features[i].applyNewMeasurementInternal(next, true, false);
    }
    return features;
}

class StationaryTest : public CoreFixture {
protected:
    // pseudo: more attributes of the pseudo-measurement settings.
    void start(const std::string& extra = std::string(), const std::string& pseudo = std::string()) {
        startCore("<Pseudomeasurements minNumFeatForStationaryDetect=\"3\" " + pseudo + "/>" + extra);
        core->setTrackingStateForTesting(VIO::VIOSTATE_TRACKING, true);
        core->stateManagerForTesting().resetStateAndCovariance(VIO::SE3Pose(), V3(0.3f, 0.0f, 0.0f),
                                                               V3(0.0f, 0.0f, 0.0f), true);
    }
    // The patches of a still frame, cut by the feature-track test.
    void cutPatches() {
        VIO::OutStateFeaturePtrVector outState;
        ASSERT_EQ(STATSTATE::EXACTLY_STATIONARY,
                  core->detectZeroVelocityForTesting().detectFromFeatureTracksAndSetupStationaryDetection(
                      f1.pyramids, stillFeatures(f0.id(), f1.id()), outState, nullptr, true, true));
    }
    float speedSq() const {
        const V3& v = core->getStateManager().getState().getNavStates().Vsb;
        return AR::Math::dot(v, v);
    }

    Frame f0{100000000}, f1{133000000}, f2{166000000};
};

TEST_F(StationaryTest, GatesBeforeThePatchTest) {
    struct Case {
        const char* config;
        const char* pseudo;
        bool resetTriggered;
        const char* line;
    };
    const Case cases[] = {
        {"", "", true, nullptr},
        {"", "", false, "s: testForStationary returned 0 because too few features"},
        {"<Features minInState=\"0\"/>", "", false,
         "s: testForStationary returned 0 because not exactly stationary last frame"},
        {"<Features minInState=\"0\"/>", "stopUpdatesWhenStationary=\"false\"", false, nullptr},
    };
    for (const Case& c : cases) {
        start(c.config, c.pseudo);
        core->resetStateForTesting().resetTriggered = c.resetTriggered;
        VkTest::LogCapture log;
        EXPECT_FALSE(core->testForStationary(f2.pyramids)) << c.config;
        EXPECT_EQ(c.line ? 1 : 0, log.count("testForStationary returned")) << c.config;
        if (c.line) {
            EXPECT_EQ(1, log.count(c.line)) << c.config;
        }
        EXPECT_FLOAT_EQ(0.09f, speedSq());
    }
}

TEST_F(StationaryTest, FirstExactlyStationaryFrameIsStillUpdated) {
    start("<Features minInState=\"0\"/>");
    cutPatches();
    // The propagator has not yet seen an exactly stationary frame.
    EXPECT_FALSE(core->testForStationary(f2.pyramids));
    EXPECT_NE(STATSTATE::EXACTLY_STATIONARY, core->propHighRatePoseForTesting()->stationaryState());
}

TEST_F(StationaryTest, ExactlyStationaryFrameZeroesTheVelocityOnceWithoutZeroVelocityUpdates) {
    start("<Features minInState=\"0\"/>");
    ASSERT_FALSE(core->getParameters().Pseudomeasurements.useZeroVelocityUpdate);
    cutPatches();
    // The shared stationary-state step leaves the velocity alone with the setting off.
    core->testForStationaryByDirectPatchMatch(f2.pyramids);
    ASSERT_EQ(STATSTATE::EXACTLY_STATIONARY, core->propHighRatePoseForTesting()->stationaryState());
    EXPECT_FLOAT_EQ(0.09f, speedSq());

    VkTest::LogCapture log;
    EXPECT_TRUE(core->testForStationary(f2.pyramids));
    EXPECT_EQ(1, log.count("s: testForStationary returned 1 from pre-track"));
    EXPECT_EQ(0.0f, speedSq());
}

// A slow turn moves the image by a fraction of a pixel a frame, so the patch
// test can call the frame still; held, its update at rest would take the turn
// for the gyroscope's bias. The gyroscope is asked once the filter has moved
// or started from learnt biases, not while a hold goes on.
TEST_F(StationaryTest, AStillImageIsNotHeldWhileTheGyroscopeTurns) {
    struct Case {
        const char* name;
        float turn;  // rad/s about z beyond the filter's bias (0)
        bool moved;  // the filter has been 10 cm from where it bootstrapped
        bool learntBiases;
        bool heldLastFrame;
        bool held;
    };
    const Case cases[] = {
        {"still after walking", 0.0f, true, false, false, true},
        {"turning after walking", 0.04f, true, false, false, false},
        {"a turn within the bias uncertainty", 0.005f, true, false, false, true},
        {"turning in the rest the filter started in", 0.04f, false, false, false, true},
        {"turning after a start from learnt biases", 0.04f, false, true, false, false},
        {"turning while a hold goes on", 0.04f, true, false, true, true},
    };
    for (const Case& c : cases) {
        start("<Features minInState=\"0\"/>");
        cutPatches();
        core->testForStationaryByDirectPatchMatch(f2.pyramids);
        ASSERT_EQ(STATSTATE::EXACTLY_STATIONARY, core->propHighRatePoseForTesting()->stationaryState()) << c.name;
        core->frameTimeForTesting().setFirstFrameTime(166000000);
        core->frameTimeForTesting().newFrameUpdate(166000000);
        for (int64_t t = 135000000; t <= 175000000; t += 5000000) {
            VIO::HRpose pose;
            core->imuUpdate_int(VkTest::imuSample(t, AR::Common::SENSOR_GYRO, 0.0f, 0.0f, c.turn),
                                VkTest::imuSample(t, AR::Common::SENSOR_ACCELEROMETER, 0.0f, 0.0f, 9.81f), pose);
        }
        core->setStationaryHistoryForTesting(c.heldLastFrame, c.moved, c.learntBiases);
        VkTest::LogCapture log;
        EXPECT_EQ(c.held, core->testForStationary(f2.pyramids)) << c.name;
        EXPECT_EQ(c.held ? 0 : 1, log.count("but the gyroscope turned")) << c.name;
        EXPECT_EQ(c.held ? STATSTATE::EXACTLY_STATIONARY : STATSTATE::MOVING,
                  core->propHighRatePoseForTesting()->stationaryState())
            << c.name;
        EXPECT_EQ(c.held ? 0.0f : 0.09f, speedSq()) << c.name;
    }
}

TEST_F(StationaryTest, ZeroVelocityUpdatesZeroTheVelocityInTheSharedStep) {
    start("<Features minInState=\"0\"/>", "useZeroVelocityUpdate=\"true\"");
    cutPatches();
    core->testForStationaryByDirectPatchMatch(f2.pyramids);
    EXPECT_EQ(0.0f, speedSq());
}

}  // namespace
