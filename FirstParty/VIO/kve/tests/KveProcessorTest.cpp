// The vision-accelerator client against the host accelerator: sessions and
// handles per camera and level, pyramid views, conversions and their waits,
// Harris corners with mask and border filtering, asynchronous detections, the
// refusals at init and every failure path.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "AR/CV/Image/Image.h"
#include "KVE/KveProcessor.h"
#include "VIO/common/SensorFusionParameters.h"
#include "KveTestSupport.h"
#include "VkTest/LogCapture.h"
#include "kve.h"

namespace {

using KVE::KveProcessor;
using KVE::KveProcessorConfig;

// Gives the same value for the same coordinates, so two clients filled alike must detect the same
// corners. The two waves supply smooth gradients and the 15-step blocks, 7 by 5 pixels, supply
// hard edges. The sum stays between 128 - 60 - 50 - 15 = 3 and 128 + 60 + 50 + 15 = 253, so the
// clamp guards the cast if an amplitude is raised.
uint8_t texture(int x, int y) {
    const double v = 128.0 + 60.0 * std::sin(x * 0.37 + std::cos(y * 0.21) * 2.0) +
                     50.0 * std::cos(y * 0.29 - x * 0.11) + ((x / 7 + y / 5) % 3 == 0 ? 15.0 : -15.0);
    return uint8_t(std::max(0.0, std::min(255.0, v)));
}

// Fills every level of every camera's linear pyramid with the texture (level
// coordinates scaled, so the levels differ) and converts them.
void fillPyramids(KveProcessor& client, size_t cameras, int levels) {
    // Writes pixels only; the tests start the conversion themselves with runZbfcConverter(), which
    // lets them arm a failure or start a log capture in between.
    for (size_t c = 0; c < cameras; ++c) {
        for (int l = 0; l < levels; ++l) {
            // The view does not own its pixels, so writing through it fills the client's own
            // pyramid. Level 2 pixel (10, 5) takes texture(40, 20) for camera 0 and texture(43,
            // 20) for camera 1, which keeps the two cameras' images different.
            AR::CV::Image8 view = client.getPyramidImg(c, size_t(l));
            for (int y = 0; y < view.size().getItem(1); ++y)
                for (int x = 0; x < view.size().getItem(0); ++x)
                    view.at(x, y) = texture((x << l) + int(c) * 3, y << l);
        }
    }
}

// Leak check around each test. Clients are locals of the test bodies, so they are destroyed before
// TearDown() runs, and a session, handle or memory block still live by then was not released by
// its client.
class KveProcessorTest : public ::testing::Test {
protected:
    void SetUp() override { kve_host_reset(); }
    void TearDown() override {
        // Callbacks run on the host accelerator's worker thread, so it has to be idle before the
        // live counts are read. The reset comes last, after those counts have been checked.
        kve_host_wait_idle();
        EXPECT_EQ(kve_host_live_sessions(), 0u);
        EXPECT_EQ(kve_host_live_handles(), 0u);
        EXPECT_EQ(kve_host_live_blocks(), 0u);
        kve_host_reset();
    }
    KveProcessorConfig config;
    const AR::Math::Vec2I size = AR::Math::Vec2I(640, 480);
};

TEST_F(KveProcessorTest, DefaultConfigurationLeavesTheAcceleratorOff) {
    VIO::SensorFusionParameters params;
    EXPECT_FALSE(params.KveConfig.enable);
    EXPECT_EQ(params.KveConfig.ScalerParams.octaves, 3);
    EXPECT_TRUE(params.KveConfig.bUseDownScaler);
    EXPECT_EQ(kve_host_call_count(KVE_HOST_CREATE_SESSION), 0u);
}

TEST_F(KveProcessorTest, HandlesPerCameraAndLevel) {
    struct Case {
        bool stereo;
        bool async;
        unsigned scalers;
        unsigned handles;
    };
    // Handles are the scalers plus 3 for NCC and 2 for feature points. Asynchronous scaling takes
    // one scaler per camera and level: 2 x 3 = 6 in stereo, 3 with one camera. Synchronous scaling
    // shares a single scaler, even in stereo, so that case ends at 1 + 3 + 2 = 6 handles.
    const Case cases[] = {{true, true, 6, 6 + 3 + 2}, {false, true, 3, 3 + 3 + 2}, {true, false, 1, 1 + 3 + 2}};
    for (const Case& c : cases) {
        // Call counts add up across clients. Without this reset the second case would see 6 + 3 =
        // 9 scaler inits instead of 3.
        kve_host_reset();
        config.ScalerParams.bAsyncEnable = c.async;
        {
            KveProcessor client;
            ASSERT_TRUE(client.init(c.stereo, config, size));
            EXPECT_EQ(kve_host_call_count(KVE_HOST_INIT_SCALEDOWN), c.scalers);
            EXPECT_EQ(kve_host_live_handles(), c.handles);
            EXPECT_EQ(kve_host_call_count(KVE_HOST_INIT_NCC), 3u);
            EXPECT_EQ(kve_host_call_count(KVE_HOST_INIT_FEATURE_POINT), 2u);
            // One conversion per camera and level, each completion called once.
            fillPyramids(client, c.stereo ? 2 : 1, 3);
            ASSERT_TRUE(client.runZbfcConverter());
            // Asynchronous completions arrive after runZbfcConverter() has returned, so the
            // callback count is final only once the host is idle.
            kve_host_wait_idle();
            const unsigned conversions = c.stereo ? 6 : 3;
            EXPECT_EQ(kve_host_callback_count(), c.async ? conversions : 0u);
            EXPECT_EQ(kve_host_call_count(KVE_HOST_SCALEDOWN_ASYNC), c.async ? conversions : 0u);
            EXPECT_EQ(kve_host_call_count(KVE_HOST_SCALEDOWN_SYNC), c.async ? 0u : conversions);
            // With a session open, even a null buffer of size 0 is accepted. BuffersNeedASession
            // makes the same calls without init() and gets false.
            EXPECT_TRUE(client.registerBuffer(0, nullptr, 0));
            EXPECT_TRUE(client.deregisterBuffer(0, nullptr, 0));
        }
        // The inner block has ended, so the client's destructor has run and everything counted
        // above must be gone.
        EXPECT_EQ(kve_host_live_blocks(), 0u);
        EXPECT_EQ(kve_host_live_handles(), 0u);
    }
}

TEST_F(KveProcessorTest, PyramidViewsAreHalvedLevelsInAcceleratorMemory) {
    config.ScalerParams.ratio = 0.7f;
    // Declared before the client, so it is destroyed after it and the capture still covers the
    // client's release.
    KveTest::IdleLogCapture log;
    KveProcessor client;
    ASSERT_TRUE(client.init(false, config, size));
    // The ratio is reported once per pyramid and camera, and the levels are halved anyway.
    EXPECT_EQ(log.asserts("0.5f == mConfig.ScalerParams.ratio"), 2);
    const int widths[3] = {640, 320, 160};
    for (int l = 0; l < 3; ++l) {
        AR::CV::Image8 view = client.getPyramidImg(0, size_t(l));
        EXPECT_EQ(view.size().getItem(0), widths[l]);
        EXPECT_EQ(view.size().getItem(1), widths[l] * 3 / 4);
        EXPECT_FALSE(view.isOwner());
        // Rows are padded to a multiple of 128 bytes: level 2 is 160 pixels wide and therefore
        // needs a stride of at least 256. Code that walks the pixels must use the stride, not the
        // width.
        EXPECT_EQ(int(view.getStride()) % 128, 0);
        EXPECT_GE(view.bufferSize().getItem(0), widths[l]);
    }
    // The configuration keeps the requested 0.7 although the levels were halved, so getConfig()
    // does not tell the ratio in use.
    EXPECT_EQ(client.getConfig().ScalerParams.ratio, 0.7f);
    log.clear();
    // The client was set up for one camera, so index 1 is the first invalid one, just as level 3
    // is below with three octaves. Both calls report an assertion and return an image with null
    // pixels, which a caller has to check for.
    AR::CV::Image8 none = client.getPyramidImg(1, 0);
    EXPECT_EQ(none.pixels(), nullptr);
    EXPECT_EQ(log.asserts("camera < impl->mNumCameras"), 1);
    AR::CV::Image8 deep = client.getPyramidImg(0, 3);
    EXPECT_EQ(deep.pixels(), nullptr);
    EXPECT_EQ(log.asserts("level < pyramid.nOctaves"), 1);
}

TEST_F(KveProcessorTest, RefusedConfigurations) {
    struct Case {
        const char* name;
        int octaves;
        int hcdStart;
        bool useDownScaler;
        const char* error;
    };
    // Each row departs in one setting from the accepted combination of 3 octaves, start level 2
    // and the down scaler on. Start levels 0 and 1 lie in the pyramid but are unsupported, while 3
    // is past its last level, hence the different message.
    const Case cases[] = {
        {"octaves 4", 4, 2, true, "ERROR: KveProcessor::PImpl::setupPyramids() - configured octaves out of range [0, 3] : 4"},
        {"start level 1", 3, 1, true, "ERROR: configured StartLevel not supported (only 2) : 1"},
        {"start level 0", 3, 0, true, "ERROR: configured StartLevel not supported (only 2) : 0"},
        {"start level 3", 3, 3, true, "ERROR: configured StartLevel out of range [0, 3] : 3"},
        {"pyramid scaler", 3, 2, false, "ERROR: KVE pyramid scaler init failed"},
    };
    for (const Case& c : cases) {
        KveProcessorConfig cfg;
        cfg.ScalerParams.octaves = c.octaves;
        cfg.HcdParams.StartLevel = c.hcdStart;
        cfg.bUseDownScaler = c.useDownScaler;
        KveTest::IdleLogCapture log;
        {
            KveProcessor client;
            EXPECT_FALSE(client.init(true, cfg, size)) << c.name;
            // Counted inside the block, before the destructor adds its own messages. Exactly one
            // match means the refusal is reported once.
            EXPECT_EQ(log.countExactly(std::string("AR ") + c.error), 1) << c.name;
        }
        EXPECT_EQ(kve_host_live_blocks(), 0u) << c.name;
        EXPECT_EQ(kve_host_live_sessions(), 0u) << c.name;
    }
}

TEST_F(KveProcessorTest, EveryInitFailureEndsInitAndReleasesAll) {
    struct Case {
        kve_host_op_t op;
        unsigned skip;
        const char* error;
    };
    // skip is the number of calls that succeed before the failing one, counted over the whole init
    // of a stereo client. The first 2 x 3 = 6 allocations serve the linear pyramids, so skipping 6
    // hits the ZBFC pyramids; 13 lands in KveNcc::init() and 17 in KveHcd::init(). An allocation
    // added to an early stage shifts all later rows. The scaler row fails the fifth of six
    // handles, the NCC row the third of three, the feature point row the second of two.
    const Case cases[] = {
        {KVE_HOST_CREATE_SESSION, 0, "ERROR: kveCreateSession failed"},
        {KVE_HOST_MEM_ALLOC, 0, "ERROR: KveProcessor::PImpl::setupPyramids() - kveMemAlloc for image[0] failed"},
        {KVE_HOST_MEM_ALLOC, 6, "ERROR: KVE ZBFC pyramids setup failed"},
        {KVE_HOST_INIT_SCALEDOWN, 4, "ERROR: kveInitScaledown() failed"},
        {KVE_HOST_INIT_NCC, 2, "ERROR: kveInitNcc() failed"},
        {KVE_HOST_MEM_ALLOC, 13, "ERROR: KveNcc::init() - kveMemAlloc failed"},
        {KVE_HOST_INIT_FEATURE_POINT, 1, "ERROR: kveInitFeaturePoint() failed"},
        {KVE_HOST_MEM_ALLOC, 17, "ERROR: KveHcd::init() - kveMemAlloc for mOutput.pFeaturePoints pPeak8x8 or pZone failed"},
        {KVE_HOST_START_SESSION, 0, "ERROR: kveStartSession failed. Result(-1)"},
    };
    for (const Case& c : cases) {
        kve_host_reset();
        kve_host_fail_call(c.op, c.skip, -1);
        KveTest::IdleLogCapture log;
        {
            KveProcessor client;
            EXPECT_FALSE(client.init(true, config, size)) << c.error;
            EXPECT_EQ(log.countExactly(std::string("AR ") + c.error), 1) << c.error;
        }
        EXPECT_EQ(kve_host_live_blocks(), 0u) << c.error;
        EXPECT_EQ(kve_host_live_handles(), 0u) << c.error;
        EXPECT_EQ(kve_host_live_sessions(), 0u) << c.error;
        // Without a session the destructor returns early. The capture was opened outside the
        // block, so it has recorded that message.
        if (c.op == KVE_HOST_CREATE_SESSION) {
            EXPECT_EQ(log.countExactly("AR VERBOSE: KveProcessor::~KveProcessor() - session handle is null, return"), 1);
        }
    }
}

TEST_F(KveProcessorTest, BuffersNeedASession) {
    KveTest::IdleLogCapture log;
    KveProcessor client;
    EXPECT_FALSE(client.registerBuffer(0, nullptr, 0));
    EXPECT_FALSE(client.deregisterBuffer(0, nullptr, 0));
    EXPECT_EQ(log.countExactly("AR ERROR: KveProcessor::registerBuffer() failed"), 1);
    EXPECT_EQ(log.countExactly("AR ERROR: KveProcessor::deregisterBuffer() failed - impl or session handle is null"), 1);
    EXPECT_EQ(kve_host_call_count(KVE_HOST_MEM_ALLOC), 0u);
}

TEST_F(KveProcessorTest, ReleaseErrorsAreLoggedAndReleasingGoesOn) {
    KveTest::IdleLogCapture log;
    {
        KveProcessor client;
        ASSERT_TRUE(client.init(false, config, size));
        // Armed after init() has succeeded, so the failure strikes in the destructor at the end of
        // this block. The HCD release must still reach its end, and TearDown() confirms that
        // nothing stays live.
        kve_host_fail_call(KVE_HOST_STOP_SESSION, 0, -4);
    }
    EXPECT_EQ(log.countExactly("AR ERROR: kveStopsession failed"), 1);
    EXPECT_EQ(log.countExactly("AR VERBOSE: mHcdProcessor.deinit - end"), 1);
}

class KveHcdTest : public KveProcessorTest {
protected:
    // Entries of the host accelerator's next detection.
    static void setEntries(const std::vector<kveFeaturePoint>& entries, uint32_t maxScore) {
        kve_host_set_feature_points(entries.data(), uint32_t(entries.size()), maxScore);
    }
};

TEST_F(KveHcdTest, CornersAreFilteredByScoreLevelAndMaskAndScaledByFour) {
    config.HcdParams.bAsyncEnable = false;
    KveProcessor client;
    ASSERT_TRUE(client.init(false, config, size));
    fillPyramids(client, 1, 3);
    ASSERT_TRUE(client.runZbfcConverter());
    // A quarter-size mask: level 2 is 160 x 120.
    AR::CV::Image8 mask;
    ASSERT_TRUE(mask.allocPixels(AR::CV::PixelPos(160, 120), AR::Common::MEMORY_ALIGNMENT_16));
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 160; ++x) mask.at(x, y) = 0;
    mask.at(30, 31) = 255;
    // The third value is the raw score. It is multiplied by 4 on the way out, so 5 becomes 20 and
    // 3 becomes 12, while positions stay in level coordinates. Four of the six entries are
    // dropped; (159, 119) is the last pixel of the level and must survive.
    setEntries({{10, 11, 5, 0},
                {20, 20, 0, 0},   // empty entry
                {160, 10, 7, 0},  // beyond the level's width
                {10, 120, 7, 0},  // beyond its height
                {30, 31, 9, 0},   // under a set mask pixel
                {159, 119, 3, 0}},
               1000);
    AR::CV::FASTHarris::KeypointVector keypoints;
    // An existing keypoint shows that runHcd() appends to the vector and returns the number of new
    // corners: it returns 2 while the size becomes 3.
    keypoints.push_back(AR::CV::FASTHarris::Keypoint(AR::Math::Vec2I(1, 1), 1, AR::Math::Vec2S(0, 0)));
    EXPECT_EQ(client.runHcd(2, keypoints, &mask, false, 0), 2);
    ASSERT_EQ(keypoints.size(), 3u);
    EXPECT_EQ(keypoints[1].pos, AR::Math::Vec2I(10, 11));
    EXPECT_EQ(keypoints[1].score, 20);
    EXPECT_EQ(keypoints[1].cell, AR::Math::Vec2S(short(0xFFFF), short(0xFFFF)));
    EXPECT_EQ(keypoints[2].pos, AR::Math::Vec2I(159, 119));
    EXPECT_EQ(keypoints[2].score, 12);
    EXPECT_EQ(kve_host_call_count(KVE_HOST_FEATURE_POINT_SYNC), 1u);

    // A mask that does not cover the level is never read outside: such corners are dropped.
    AR::CV::Image8 small;
    ASSERT_TRUE(small.allocPixels(AR::CV::PixelPos(32, 32), AR::Common::MEMORY_ALIGNMENT_16));
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) small.at(x, y) = 0;
    // Against a 32 x 32 mask, (10, 11) is inside and kept, (40, 11) is too far right and (10, 40)
    // too far down. The last two each raise an assertion, which gives the count of 2 below.
    setEntries({{10, 11, 5, 0}, {40, 11, 5, 0}, {10, 40, 5, 0}}, 1000);
    KveTest::IdleLogCapture log;
    keypoints.clear();
    EXPECT_EQ(client.runHcd(2, keypoints, &small, false, 0), 1);
    EXPECT_EQ(log.asserts("mask position inside the mask"), 2);
    // Without a mask nothing is masked.
    setEntries({{30, 31, 9, 0}}, 1000);
    EXPECT_EQ(client.runHcd(2, keypoints, nullptr, false, 0), 1);
}

// No entries are set here, so the host detects on the converted texture itself. The bounds are
// therefore loose, except for the rules on border, score multiple and shift.
TEST_F(KveHcdTest, RealDetectionFindsCornersAndAdaptsItsShift) {
    config.HcdParams.bAsyncEnable = false;
    config.ScalerParams.bAsyncEnable = false;
    KveProcessor client;
    ASSERT_TRUE(client.init(false, config, size));
    fillPyramids(client, 1, 3);
    ASSERT_TRUE(client.runZbfcConverter());
    AR::CV::FASTHarris::KeypointVector keypoints;
    const int n = client.runHcd(2, keypoints, nullptr, false, 0);
    EXPECT_GT(n, 20);
    for (const auto& k : keypoints) {
        // Corners keep 2 pixels away from the left and right edges of the 160-pixel level, so x
        // runs from 2 to 157.
        EXPECT_GE(k.pos.getItem(0), 2);
        EXPECT_LT(k.pos.getItem(0), 158);
        EXPECT_EQ(k.score % 4, 0);
        EXPECT_GT(k.score, 0);
    }
    // The second run uses the shift made from the first run's maximum: all scores below 32768 x 4.
    keypoints.clear();
    EXPECT_GT(client.runHcd(2, keypoints, nullptr, false, 0), 0);
    int best = 0;
    for (const auto& k : keypoints) best = std::max(best, k.score);
    EXPECT_LT(best, 32768 * 4);
    // The image is unchanged, so the shift derived from the first run fits the second exactly: the
    // strongest raw score lands in 16384 to 32767, which is 65536 to 131068 after the factor of 4.
    // A first run has no earlier maximum to adapt to, so this holds from the second run on.
    EXPECT_GE(best, 16384 * 4);
}

TEST_F(KveHcdTest, AsyncDetectionIsCollectedWithoutANewRun) {
    // A copy, so that the fixture's config stays asynchronous for the second client. The
    // synchronous result for the same images and camera is the reference for the asynchronous one.
    KveProcessorConfig syncConfig = config;
    syncConfig.HcdParams.bAsyncEnable = false;
    KveProcessor reference;
    ASSERT_TRUE(reference.init(true, syncConfig, size));
    fillPyramids(reference, 2, 3);
    ASSERT_TRUE(reference.runZbfcConverter());
    AR::CV::FASTHarris::KeypointVector expected;
    ASSERT_GT(reference.runHcd(2, expected, nullptr, false, 1), 0);

    KveProcessor client;
    ASSERT_TRUE(client.init(true, config, size));
    fillPyramids(client, 2, 3);
    ASSERT_TRUE(client.runZbfcConverter());
    // Clears the reference client's synchronous detection from the call counts, so the zero
    // expected below concerns the second client alone.
    kve_host_reset();
    KveTest::IdleLogCapture log;
    client.runHcdAsync(2, 1);
    AR::CV::FASTHarris::KeypointVector keypoints;
    // The fourth argument set to true collects the detection started by runHcdAsync(): it waits
    // for completion and reads the results without submitting another run.
    EXPECT_EQ(client.runHcd(2, keypoints, nullptr, true, 1), int(expected.size()));
    EXPECT_EQ(kve_host_call_count(KVE_HOST_FEATURE_POINT_ASYNC), 1u);
    EXPECT_EQ(kve_host_call_count(KVE_HOST_FEATURE_POINT_SYNC), 0u);
    ASSERT_EQ(keypoints.size(), expected.size());
    for (uint32_t i = 0; i < keypoints.size(); ++i) {
        EXPECT_EQ(keypoints[i].pos, expected[i].pos);
        EXPECT_EQ(keypoints[i].score, expected[i].score);
    }
    EXPECT_EQ(log.countExactly("AR INFO: KveHcd::run() - wait here till HCD is done..."), 1);
    kve_host_wait_idle();  // the callback logs after it has signalled
    EXPECT_EQ(log.countExactly("AR INFO: kveHcd_async_cb() - synchronizer signal is set"), 1);
    // Once for the start and the collection together: the detection waits for its input level, and
    // collecting does not wait for the conversion again. The capture began with the host idle, so
    // the message appears even when the conversion has already finished.
    EXPECT_EQ(log.countExactly("AR INFO: KveProcessor::runHcd() - wait here till DS/ZBFC is done..."), 1);
    // A second collection reads the same results: the mark stays set.
    keypoints.clear();
    EXPECT_EQ(client.runHcd(2, keypoints, nullptr, true, 1), int(expected.size()));
    EXPECT_EQ(kve_host_call_count(KVE_HOST_FEATURE_POINT_ASYNC), 1u);
    // Not asynchronous from the caller's side: a new synchronous run.
    keypoints.clear();
    client.runHcd(2, keypoints, nullptr, false, 1);
    // With false as the fourth argument the detection runs synchronously, even though this client
    // is configured for asynchronous HCD.
    EXPECT_EQ(kve_host_call_count(KVE_HOST_FEATURE_POINT_SYNC), 1u);
}

TEST_F(KveHcdTest, FailedAsynchronousRunsReleaseTheirReaders) {
    KveProcessor client;
    ASSERT_TRUE(client.init(false, config, size));
    fillPyramids(client, 1, 3);
    AR::CV::FASTHarris::KeypointVector keypoints;
    KveTest::IdleLogCapture log;

    // Nothing started yet: a collection fails instead of waiting for ever.
    EXPECT_EQ(client.runHcd(2, keypoints, nullptr, true, 0), 0);
    EXPECT_EQ(log.countExactly("AR ERROR: KveProcessor - DS/ZBFC conversion of camera 0 level 2 failed"), 1);

    // A conversion that completes in error: its level's readers fail.
    kve_host_fail_call(KVE_HOST_SCALEDOWN_COMPLETION, 2, -8);
    // Still succeeds, because the armed error strikes at completion and not at the start. Two
    // completions pass first, so with one camera it is level 2 that fails.
    ASSERT_TRUE(client.runZbfcConverter());
    EXPECT_EQ(client.runHcd(2, keypoints, nullptr, false, 0), 0);
    EXPECT_EQ(log.countExactly("AR ERROR: kvedownscaler_async_cb(): KVE returned error(-8)/nullptr"), 1);
    KVE::Patch patches[1];
    AR::Math::Vec2I positions[1] = {AR::Math::Vec2I(40, 40)};
    EXPECT_EQ(client.runNcc(2, patches, positions, 85.0f, 1, 0).numGood, 0);
    // Level 1 converted well.
    EXPECT_EQ(client.runNcc(1, patches, positions, 85.0f, 1, 0).matches.size(), 1u);
    client.runHcdAsync(2, 0);
    EXPECT_EQ(client.runHcd(2, keypoints, nullptr, true, 0), 0);
    // Since the input level had failed, runHcdAsync() submitted nothing, and the collection after
    // it returned 0 instead of waiting for a completion that would never come.
    EXPECT_EQ(kve_host_call_count(KVE_HOST_FEATURE_POINT_ASYNC), 0u);

    // A conversion that cannot start.
    kve_host_fail_call(KVE_HOST_SCALEDOWN_ASYNC, 1, -3);
    log.clear();
    // Level 0 starts and level 1 is refused, so the call itself returns false. A reader of level 1
    // must then get 0 corners at once rather than block.
    EXPECT_FALSE(client.runZbfcConverter());
    EXPECT_EQ(log.countExactly("AR ERROR: runSingleOutput() failed with error code -3"), 1);
    EXPECT_EQ(client.runHcd(1, keypoints, nullptr, false, 0), 0);

    // A detection that completes in error, and one that cannot start.
    ASSERT_TRUE(client.runZbfcConverter());
    kve_host_fail_call(KVE_HOST_FEATURE_POINT_COMPLETION, 0, -9);
    client.runHcdAsync(2, 0);
    EXPECT_EQ(client.runHcd(2, keypoints, nullptr, true, 0), 0);
    EXPECT_EQ(log.countExactly("AR ERROR: kveHcd_async_cb(): KVE returned error(-9)/nullptr"), 1);
    kve_host_fail_call(KVE_HOST_FEATURE_POINT_ASYNC, 0, -2);
    client.runHcdAsync(2, 0);
    EXPECT_EQ(log.countExactly("AR ERROR: kveFeaturePoint_Async() returned error -2"), 1);
    // A refused start must not leave an older detection to be collected, so this returns 0 as
    // well.
    EXPECT_EQ(client.runHcd(2, keypoints, nullptr, true, 0), 0);
    // A failing synchronous detection.
    kve_host_fail_call(KVE_HOST_FEATURE_POINT_SYNC, 0, -5);
    EXPECT_EQ(client.runHcd(2, keypoints, nullptr, false, 0), 0);
    EXPECT_EQ(log.countExactly("AR ERROR: kveFeaturePoint_Sync() failed with error code -5"), 1);
    // And a good one again afterwards.
    EXPECT_GT(client.runHcd(2, keypoints, nullptr, false, 0), 0);
    EXPECT_EQ(keypoints.size() > 0, true);
}

TEST_F(KveHcdTest, SynchronousConversionsAreNeverWaitedFor) {
    config.ScalerParams.bAsyncEnable = false;
    KveProcessor client;
    ASSERT_TRUE(client.init(true, config, size));
    fillPyramids(client, 2, 3);
    KveTest::IdleLogCapture log;
    ASSERT_TRUE(client.runZbfcConverter());
    AR::CV::FASTHarris::KeypointVector keypoints;
    EXPECT_GT(client.runHcd(2, keypoints, nullptr, false, 1), 0);
    EXPECT_EQ(log.count("wait here till DS/ZBFC is done"), 0);
    // Two cameras with three levels give six synchronous conversions, all through the one scaler
    // handle counted below. They are finished when runZbfcConverter() returns, so readers have
    // nothing to wait for.
    EXPECT_EQ(log.countExactly("AR INFO: kveScaledown_Sync"), 6);
    EXPECT_EQ(kve_host_call_count(KVE_HOST_INIT_SCALEDOWN), 1u);
}

TEST_F(KveHcdTest, OutOfRangeCallsAreReportedAndDoNothing) {
    KveProcessor client;
    ASSERT_TRUE(client.init(false, config, size));
    KveTest::IdleLogCapture log;
    AR::CV::FASTHarris::KeypointVector keypoints;
    EXPECT_EQ(client.runHcd(2, keypoints, nullptr, false, 1), 0);
    EXPECT_EQ(client.runHcd(3, keypoints, nullptr, false, 0), 0);
    client.runHcdAsync(-1, 0);
    // One report for each bad call: camera 1 of a one-camera client, level 3 of three, and level
    // -1, which the same condition refuses. No conversion was ever started here, so the range
    // check has to come before any wait or submission.
    EXPECT_EQ(log.asserts("camIdx < mNumCameras && nScale < nOctaves"), 3);
    EXPECT_EQ(kve_host_call_count(KVE_HOST_FEATURE_POINT_SYNC), 0u);
}

}  // namespace
