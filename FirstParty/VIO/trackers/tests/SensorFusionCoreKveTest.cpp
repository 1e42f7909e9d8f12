// The default tracker and the vision accelerator: the client's start-up, the
// pyramid levels that view the client's linear pyramid, and the default
// configuration that makes no client.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AR/Common/ConfigNode.h"
#include "KveTestSupport.h"
#include "SensorFusionCoreTestSupport.h"
#include "VIO/trackers/SensorFusionCore.h"
#include "VkTest/BoundedWait.h"
#include "VkTest/TempDir.h"
#include "kve.h"

namespace {

using SFCoreTest::parse;

// Three octaves (the default) and four pyramid levels (three detection levels
// and one below): level 3 is the tracker's own.
const char* const kKveOn = "<KveConfig enable=\"true\"/><Keypointdetector numDetectionLevels=\"3\"/>";

TEST(SensorFusionCoreKve, DefaultConfigurationMakesNoClient) {
    VkTest::TempDir dir;
    VkTest::ScopedWorkingDir inDir{dir.dir()};
    kve_host_reset();
    AR::Common::ConfigNode first, second;
    ASSERT_TRUE(first.setFromXMLString("<Config><SFConfig><Stereo useStereoVIO=\"false\"/></SFConfig></Config>"));
    ASSERT_TRUE(second.setFromXMLString(
        "<DeviceConfiguration deviceUID=\"unit-7\"><SFConfig><Stateinit tbc=\"0.01 0.02 0.03\" ombc=\"0 0 0\" aBias=\"0.1 0 0\"/></SFConfig>"
        "<Camera id=\"0\" name=\"left\"><Calibration size=\"640 480\" focal_length=\"400 401\" "
        "principal_point=\"320 240\" radial_distortion_8=\"0 0 0 0 0 0 0 0\"/></Camera></DeviceConfiguration>"));
    std::unique_ptr<TrackerInterface::HeadTrackerInterface> tracker(
        VIO::SensorFusionCore::createMethod(first, second, nullptr));
    ASSERT_NE(tracker.get(), nullptr);
    VIO::SensorFusionCore& core = *static_cast<VIO::SensorFusionCore*>(tracker.get());
    EXPECT_FALSE(core.getParameters().KveConfig.enable);
    EXPECT_EQ(core.getKveProcessor(), nullptr);
    EXPECT_EQ(core.getInStateFeatureManager().kveGetProcessor(), nullptr);
    EXPECT_EQ(core.outStateFeatureManagerForTesting().kveGetProcessor(), nullptr);
    EXPECT_EQ(core.keypointDetectorForTesting().kveGetProcessor(), nullptr);
    EXPECT_EQ(kve_host_call_count(KVE_HOST_CREATE_SESSION), 0u);
    EXPECT_EQ(kve_host_live_sessions(), 0u);
}

class SensorFusionCoreKveOn : public SFCoreTest::CoreFixture {
protected:
    void SetUp() override { kve_host_reset(); }
    void TearDown() override {
        kve_host_wait_idle();
        core.reset();
    }

    bool initCore(const std::string& sfConfig) {
        core.reset(new SFCoreTest::TestCore());
        std::unique_ptr<AR::Common::ConfigNode> a = parse("<Config><SFConfig>" + sfConfig + "</SFConfig></Config>");
        std::unique_ptr<AR::Common::ConfigNode> b =
            parse("<DeviceConfiguration>" + stateinit + SFCoreTest::kCameras + "</DeviceConfiguration>");
        imuTime = SFCoreTest::kFirstFrame - 100000000;
        frameTime = SFCoreTest::kFirstFrame;
        return core->init(*a, *b, nullptr);
    }
};

TEST_F(SensorFusionCoreKveOn, InitStartsTheClientAndHandsItOn) {
    {
        KveTest::IdleLogCapture log(AR::Common::Logger::LEVEL_DEBUG);
        ASSERT_TRUE(initCore(kKveOn));
        EXPECT_EQ(log.countEnding("KveProcessor.init - entering"), 1);
        EXPECT_EQ(log.countEnding("KveProcessor.init success!"), 1);
        EXPECT_EQ(log.count("KveProcessor.init failed despite being enabled!"), 0);
        EXPECT_EQ(log.allAsserts(), 0);
    }
    ASSERT_NE(core->getKveProcessor(), nullptr);
    EXPECT_EQ(core->getInStateFeatureManager().kveGetProcessor(), core->getKveProcessor());
    EXPECT_EQ(core->outStateFeatureManagerForTesting().kveGetProcessor(), core->getKveProcessor());
    EXPECT_EQ(core->keypointDetectorForTesting().kveGetProcessor(), core->getKveProcessor());
    EXPECT_EQ(kve_host_live_sessions(), 1u);
    core.reset();
    EXPECT_EQ(kve_host_live_sessions(), 0u);
}

TEST_F(SensorFusionCoreKveOn, LevelsBelowOctavesViewTheClientsPyramid) {
    ASSERT_TRUE(initCore(kKveOn));
    const KVE::KveProcessor& client = *core->getKveProcessor();
    VIO::TrackingStatus status = SFCoreTest::sentinelStatus();
    for (int i = 0; i < 2; ++i) {
        {
            KveTest::IdleLogCapture log;
            frame(status);
            EXPECT_EQ(log.countEnding("calling runZbfcConverter()"), 1);
            EXPECT_EQ(log.count("Left image PL0 - W(64) H(48)"), 1);
            EXPECT_EQ(log.count("Left image PL1 - W(32) H(24)"), 1);
            EXPECT_EQ(log.count("Left image PL2 - W(16) H(12)"), 1);
        }
        const VIO::ImgPyramids& pyramids = core->getPyramids();
        for (uint32_t c = 0; c < pyramids.numImgPyramids(); ++c) {
            const VIO::ImgPyramid& pyramid = *pyramids.getImgPyramidPtr(int(c));
            ASSERT_EQ(pyramid.numLevels(), 4u);
            EXPECT_TRUE(pyramid.hasBorrowedLevels());
            for (uint32_t l = 0; l < 3; ++l) {
                const AR::CV::Image8 accelerator = client.getPyramidImg(c, l);
                const AR::CV::Image8& level = pyramid.level(l);
                EXPECT_EQ(level.pixels(), accelerator.pixels()) << c << " " << l;
                EXPECT_FALSE(level.isOwner());
                EXPECT_EQ(level.size(), accelerator.size());
            }
            // The frame reached the accelerator's memory: the checker pattern of
            // the test frames, and level 1 its 2x2 means (uniform 4x4 squares).
            const AR::CV::Image8 top = client.getPyramidImg(c, 0);
            const AR::CV::Image8 next = client.getPyramidImg(c, 1);
            for (int y = 0; y < 48; y += 5) {
                for (int x = 0; x < 64; x += 3) {
                    const int expected = 120 + ((x / 4 + y / 4) % 2) * checker;
                    EXPECT_EQ(int(top.at(x, y)), expected) << x << " " << y;
                    EXPECT_EQ(int(next.at(x / 2, y / 2)), expected) << x << " " << y;
                }
            }
            // Level 3 lies past the accelerator's octaves: built in software.
            EXPECT_TRUE(pyramid.level(3).isOwner());
            EXPECT_EQ(pyramid.level(3).size(), AR::CV::PixelPos(8, 6));
        }
    }
}

TEST_F(SensorFusionCoreKveOn, FrameWithoutLeftImageKeepsTheViews) {
    ASSERT_TRUE(initCore(kKveOn));
    const KVE::KveProcessor& client = *core->getKveProcessor();
    VIO::TrackingStatus status = SFCoreTest::sentinelStatus();
    {
        KveTest::IdleLogCapture log;
        frame(status);
        frame(status, 64, false);
        frame(status);
    }
    const VIO::ImgPyramid& left = *core->getPyramids().getImgPyramidPtr(0);
    for (uint32_t l = 0; l < 3; ++l) EXPECT_EQ(left.level(l).pixels(), client.getPyramidImg(0, l).pixels()) << l;
    EXPECT_EQ(int(client.getPyramidImg(0, 0).at(4, 0)), 120 + checker);
}

// The accelerator reads a frame's levels while the next frame is coming in: the
// next frame's pixels go into those buffers only after every conversion of the
// previous frame has ended.
TEST_F(SensorFusionCoreKveOn, NextFrameWaitsForThePreviousConversions) {
    // The filter is kept from starting (the jittering accelerometer's variance
    // never passes a quasi-static bound of 1e-6): a tracking frame would wait
    // for its own held conversions.
    accelJitter = 0.1f;
    ASSERT_TRUE(initCore(std::string(kKveOn) + "<Reset quasiStatAccStdThreshold=\"1e-6\"/>"));
    VIO::TrackingStatus status = SFCoreTest::sentinelStatus();
    frame(status);
    std::vector<std::string> lines;
    {
        KveTest::IdleLogCapture log;
        kve_host_hold_worker(1);
        frame(status, 64, true, 90);
        // The held conversions go on once the next frame has come to the wait
        // for them (its line just before the wait).
        std::thread release([&log] {
            EXPECT_TRUE(VkTest::becomesTrueWithin(VkTest::kReturnLimit, [&log] {
                return log.count("SensorFusionCore::updateWithNewFrame(): calling mPyramids.setImages()") >= 2;
            }));
            kve_host_hold_worker(0);
        });
        frame(status, 64, true, 60);
        release.join();
        // The last frame's own conversions may still be running.
        kve_host_wait_idle();
        lines = log.lines();
    }
    // Six conversions a frame (two cameras, three octaves): the held frame's six
    // callbacks come before the next frame copies its pixels in. A callback's
    // first line is written before it signals the waiting frame, its "signal is
    // set" line after, so only the first is ordered with the copy.
    int callbacks = 0;
    int signalled = 0;
    int copies = 0;
    for (const std::string& line : lines) {
        if (line.find("kvedownscaler_async_cb() - pSessionUserData") != std::string::npos) ++callbacks;
        if (line.find("kvedownscaler_async_cb() - synchronizer signal is set") != std::string::npos) ++signalled;
        if (line.find("Left image PL0") != std::string::npos && ++copies == 2) {
            EXPECT_EQ(callbacks, 6);
        }
    }
    EXPECT_EQ(copies, 2);
    EXPECT_EQ(callbacks, 12);
    EXPECT_EQ(signalled, 12);
}

TEST_F(SensorFusionCoreKveOn, FailingClientFailsInit) {
    kve_host_fail_call(KVE_HOST_CREATE_SESSION, 0, -1);
    KveTest::IdleLogCapture log(AR::Common::Logger::LEVEL_DEBUG);
    EXPECT_FALSE(initCore(kKveOn));
    EXPECT_EQ(log.countEnding("KveProcessor.init - entering"), 1);
    EXPECT_EQ(log.countEnding("KveProcessor.init failed despite being enabled!"), 1);
    EXPECT_EQ(log.count("KveProcessor.init success!"), 0);
    EXPECT_EQ(log.asserts("false"), 1);
    EXPECT_EQ(core->getKveProcessor(), nullptr);
    EXPECT_EQ(core->getInStateFeatureManager().kveGetProcessor(), nullptr);
    EXPECT_EQ(kve_host_live_sessions(), 0u);
}

}  // namespace
