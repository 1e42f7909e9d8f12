// The slice-map tracker's start-up and frame pipeline over a mapping side of
// the test's own: its defaults, its bridge and relocator, the refused
// start-ups, the slots it does not support, the re-alignment rule and the
// frames it skips or refuses.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <thread>

#include "AR/Common/ConfigNode.h"
#include "AR/Math/Rotation.h"
#include "AR/Math/SO3.h"
#include "TrackerInterface/HeadTrackerFactory.h"
#include "Tracker3_5CoreTestSupport.h"
#include "VIO/common/DebugDataBuffer.h"
#include "VIO/trackers/TrackerCoreSteps.h"
#include "VIO/common/VIOUtil.h"
#include "VIO/common/WarmStartParameters.h"
#include "VkTest/ImuSample.h"
#include "VkTest/LogCapture.h"
#include "VkTest/TempDir.h"
#include "VkTest/BoundedWait.h"
#include "SLAM/Mapper/LoopCloser/LoopCloser.h"
#include "SLAM/map/SourceAnchor.h"

namespace {

using namespace Tracker3_5Test;

// Times are in nanoseconds: a first frame at 2 s, frames 50 ms apart and IMU pairs 5 ms apart, so
// each frame after the first brings ten new pairs. The sample counts expected further down follow
// from these ratios, so changing one period changes them too.
constexpr int64_t kFirstFrame = 2000000000;
constexpr int64_t kFramePeriod = 50000000;
constexpr int64_t kImuPeriod = 5000000;
// With this setting the post-track hand-over runs on the thread that delivers the frame. A test
// can then read the mapping side's records as soon as the frame call returns, and no second thread
// logs.
const char* const kSynchronous = "<SliceMapping synchronousPostTrack=\"true\"/>";
const char* const kRelocatorOn = "<SliceMapping enabled=\"true\"/><Relocator enabled=\"true\"/>";

// Makes a checkerboard of 4-pixel squares with values 100 and 160: pixel (0,0) is 100, (4,0) is
// 160 and (4,4) is 100 again. The pattern does not depend on the stamp, so successive frames show
// a camera at rest. The caller owns the image.
std::unique_ptr<AR::CV::Image8> makeImage(int w, int h, int64_t stamp) {
    std::unique_ptr<AR::CV::Image8> image(new AR::CV::Image8());
    // EXPECT and not ASSERT, because an ASSERT macro returns without a value and cannot be used in
    // a function that returns one.
    EXPECT_TRUE(image->allocPixels(AR::CV::PixelPos(w, h), AR::Common::MEMORY_ALIGNMENT_16));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) image->at(x, y) = uint8_t(100 + ((x / 4 + y / 4) % 2) * 60);
    image->setDataTimestamp(AR::Common::TimeStamp::fromNanoSeconds(uint64_t(stamp)));
    return image;
}

// Holds what a tracker needs around it: a temporary working directory for the files it writes, a
// mapping side, the status that frames fill and the IMU clock. Tests create their tracker as a
// local, so it is destroyed before the mapping it points to.
class Tracker3_5CoreTest : public ::testing::Test {
protected:
    // IMU pairs up to the frame time (at rest, or turning at gyroX with the
    // accelerometer shaken by +-shake), then one frame of the given size.
    bool frame(VIO::Tracker3_5Core& core, int64_t t, int w = 64, int h = 48, float gyroX = 0.0f, float shake = 0.0f) {
        // The clock is a member and goes on where the last frame stopped, so no pair is sent
        // twice. The first frame at 2.0 s gets the pairs from 1.8 s to 2.0 s inclusive, 41 of
        // them; a frame at 2.05 s gets ten.
        for (; imuTime <= t; imuTime += kImuPeriod) {
            VIO::HRpose pose;
            // The sign changes with every sample, so a shake of 0.5 makes the vertical
            // accelerometer reading jump between 9.31 and 10.31 while its mean stays near gravity.
            const float jolt = (imuTime / kImuPeriod) % 2 ? shake : -shake;
            core.imuUpdate_int(VkTest::imuSample(imuTime, 1, gyroX, 0.0f, 0.0f),
                               VkTest::imuSample(imuTime, 0, 0.0f, 0.0f, 9.81f + jolt), pose);
        }
        // The image vector is given a bare pointer, so this local keeps the pixels alive until the
        // camera update has returned.
        std::unique_ptr<AR::CV::Image8> image = makeImage(w, h, t);
        VIO::ImgPtrVector images(1);
        images.addImage(0, image.get());
        return core.cameraUpdate_int(images, status);
    }

    VkTest::TempDir dir;
    // Declared after the directory and therefore destroyed before it: the working directory is
    // left before the directory itself goes away.
    VkTest::ScopedWorkingDir inDir{dir.dir()};
    TestMapping mapping;
    VIO::TrackingStatus status;
    // Starts 200 ms ahead of the first frame, so that the filter has a stretch of IMU data to
    // start from when that frame arrives.
    int64_t imuTime = kFirstFrame - 200000000;
};

// Checks the values a start-up without any filter settings ends with, then the objects that
// start-up made. The expected variances are written as squares of standard deviations: 0.02f *
// 0.02f stands for a deviation of 0.02, a variance of 0.0004.
TEST_F(Tracker3_5CoreTest, StartsWithTheSliceMapDefaultsABridgeAndNoRelocator) {
    std::unique_ptr<VIO::Tracker3_5Core> core = start(&mapping, "", true);
    ASSERT_TRUE(core);
    const VIO::SensorFusionParameters& p = core->getParameters();
    EXPECT_EQ(1.0f, p.Measurementnoise.varPixelNoise);
    EXPECT_FALSE(p.Pseudomeasurements.useGravityUpdate);
    EXPECT_FALSE(p.Autocal.estimateGravity);
    EXPECT_FLOAT_EQ(2e-4f * 2e-4f, p.Processnoise.aBias);
    EXPECT_EQ(0.0002f, p.Processnoise.varAccelNoise.getItem(2));
    EXPECT_EQ(0.0f, p.Processnoise.varGyroNoise.getItem(0));
    EXPECT_EQ(29.0f, p.Processnoise.gyroMeasurementRange);
    EXPECT_EQ(79.0f, p.Processnoise.accelMeasurementRange);
    EXPECT_FLOAT_EQ(0.02f * 0.02f, p.Initialuncertainty.wbias.getItem(1));
    EXPECT_FLOAT_EQ(0.1f * 0.1f, p.Initialuncertainty.Vsb);
    EXPECT_FLOAT_EQ(0.0005f * 0.0005f, p.Initialuncertainty.Kg.getItem(0));
    EXPECT_FLOAT_EQ(0.002f * 0.002f, p.Initialuncertainty.Ka.getItem(0));
    EXPECT_FALSE(p.StereoCfg.useStereoTrack);
    EXPECT_TRUE(p.StereoCfg.useStereoUpdate);
    EXPECT_EQ(90, p.StereoCfg.minScoreForAcceptSAD);
    EXPECT_EQ(5, p.StereoCfg.minScoreDiffForAccept);
    EXPECT_EQ(0, int(p.StereoCfg.matchingMeasure));
    // Fields the slice map leaves at the record's own defaults.
    EXPECT_EQ(10, p.Stateinit.minNumInitFeat);
    EXPECT_FLOAT_EQ(0.033f, p.Stateinit.windowInitIMUAverage);

    EXPECT_TRUE(core->hasMapperBridge());
    EXPECT_FALSE(core->hasRelocator());
    EXPECT_EQ(1, mapping.inits.load());
    // The mapping side must be started with the same pixel noise variance as the filter, which was
    // checked to be 1 above.
    EXPECT_EQ(1.0f, mapping.initIn.pixelNoiseVariance);
    EXPECT_TRUE(core->isInitialized());
    EXPECT_FALSE(core->isFilterBootstrapped());

    // The right camera: tracked at every level, but no map features selected in it.
    ASSERT_EQ(2u, core->getTasks().size());
    EXPECT_EQ(0, core->getTasks()[1].trackInState);
    EXPECT_EQ(core->getTasks()[0].numLevels, core->getTasks()[1].numLevels);

    // The relative name resolves inside the fixture's temporary directory. The whole file is
    // compared while the tracker is still alive, so the header has to be written out by start-up
    // itself, and no data row may follow it before the first frame.
    std::ifstream sysTime("vioSysTime.txt");
    const std::string text((std::istreambuf_iterator<char>(sysTime)), std::istreambuf_iterator<char>());
    EXPECT_EQ(
        "systime(nanosec), position x, y, z, velocity x, y, z, gravity x, y, z, orientation[1..3], velocity_cov[1..9], "
        "translation_cov[1..9]\n",
        text);
}

TEST_F(Tracker3_5CoreTest, AConfiguredValueOverridesTheSliceMapDefault) {
    // The last argument is a run of attributes, not an element. Both of its values are the
    // opposite of the defaults, and the noise differs from the default 1, so a default written
    // over the configuration would show.
    std::unique_ptr<VIO::Tracker3_5Core> core =
        start(&mapping, "<Measurementnoise varPixelNoise=\"2.5\"/>", true, nullptr,
              " useStereoTrack=\"true\" useStereoUpdate=\"false\"");
    ASSERT_TRUE(core);
    EXPECT_EQ(2.5f, core->getParameters().Measurementnoise.varPixelNoise);
    ASSERT_EQ(2u, core->getTasks().size());
    // The counterpart of the default case, where this is 0: turning stereo tracking on makes the
    // right camera's task take part in the state.
    EXPECT_EQ(1, core->getTasks()[1].trackInState);
}

// Each way a start-up can be refused must give no tracker and exactly one message. The first two
// rows share a message, since a mapping side that fails and a bridge without its exchange block
// are reported alike.
TEST_F(Tracker3_5CoreTest, RefusedStartUps) {
    struct Case {
        const char* name;
        bool failInit;
        bool failMapperData;
        bool relocator;
        bool relocatorInitOk;
        const char* message;
    };
    const Case cases[] = {
        {"mapping side that does not start", true, false, false, true,
         "Mapper initialization failed (likely allocation failure)"},
        {"bridge without its exchange block", false, true, false, true,
         "Mapper initialization failed (likely allocation failure)"},
        {"relocator that does not start", false, false, true, false, "Relocator initialization failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh mapping side for each row, so the failure flags of one do not reach the next. It
        // is declared before the tracker and so outlives it.
        TestMapping m;
        m.failInit = c.failInit;
        m.failMapperData = c.failMapperData;
        std::shared_ptr<TestRelocator> relocator;
        if (c.relocator) {
            relocator = std::make_shared<TestRelocator>();
            relocator->initOk = c.relocatorInitOk;
        }
        // Capturing starts before the tracker is created, because the message is logged during the
        // start-up, and starts anew for each row so that the count of 1 belongs to that row.
        VkTest::LogCapture log;
        std::unique_ptr<VIO::Tracker3_5Core> core = start(&m, c.relocator ? kRelocatorOn : "", false, relocator);
        EXPECT_FALSE(core);
        EXPECT_EQ(1, log.count(c.message));
    }
}

TEST_F(Tracker3_5CoreTest, ARelocatorWhenEnabled) {
    auto relocator = std::make_shared<TestRelocator>();
    std::unique_ptr<VIO::Tracker3_5Core> core = start(&mapping, kRelocatorOn, false, relocator);
    ASSERT_TRUE(core);
    EXPECT_TRUE(core->hasRelocator());
    EXPECT_EQ(1, relocator->inits);
}

// Through the factory the tracker maps through its own mapping side: the
// loop closer on and fed by the relocator's loop detector, anchors in its map.
TEST_F(Tracker3_5CoreTest, TheFactoryMakesTheSliceMapTrackerOverItsOwnMappingSide) {
    const TrackerInterface::HeadTrackerFactory::Creators creators =
        TrackerInterface::HeadTrackerFactory::defaultCreators();
    ASSERT_NE(nullptr, creators.tracker3_5);
    std::unique_ptr<ConfigNode> first = parse(sfConfig(std::string(kRelocatorOn) + "<Logging level=\"4\"/>", false));
    std::unique_ptr<ConfigNode> second = parse(device(false));
    VkTest::LogCapture log;
    std::unique_ptr<TrackerInterface::HeadTrackerInterface> t(creators.tracker3_5(*first, *second, nullptr));
    ASSERT_NE(nullptr, t.get());
    EXPECT_EQ(1, log.count("VIO::Tracker3_5Core compiled for float"));
    VIO::Tracker3_5Core* core = dynamic_cast<VIO::Tracker3_5Core*>(t.get());
    ASSERT_NE(nullptr, core);
    VIOMap::SimplifiedVIOMapping& own = core->getOwnMapping();
    // The mapping in use has to be the very object the tracker owns, so the addresses are
    // compared.
    EXPECT_EQ(&own, core->getMapping());
    ASSERT_NE(nullptr, own.getMapper());
    EXPECT_TRUE(own.getConfig().Mapper.AsynchronousMapperTaskManager.LoopCloser.enabled);
    EXPECT_TRUE(core->hasRelocator());
    ASSERT_TRUE(own.getLoopDetector());
    const SLAM::Mapper::AsynchronousMapperTaskManager::TaskVector& tasks =
        own.getMapper()->getAsynchronousTaskManager().getTasks();
    // The task list holds base pointers, so the loop closer is found by its class type; that check
    // is what makes the downcast below valid. The pointer stays null if no such task was made.
    const SLAM::Mapper::LoopCloser* loopCloser = nullptr;
    for (SLAM::Mapper::AsynchronousMapperTask* task : tasks) {
        if (task->isOfType(SLAM::Mapper::LoopCloser::getClassType())) {
            loopCloser = static_cast<const SLAM::Mapper::LoopCloser*>(task);
        }
    }
    ASSERT_NE(nullptr, loopCloser);
    // Compares identity: the loop closer must use the detector held by the mapping side, not a
    // second one of its own.
    EXPECT_EQ(own.getLoopDetector().get(), loopCloser->getLoopDetector());
    // The relocator logs this line from its own thread, which may not have run yet when the
    // factory returns, so the test polls for it up to a limit.
    EXPECT_TRUE(VkTest::becomesTrueWithin(VkTest::kReturnLimit, [&] {
        return log.countStartingWith("AR DEBUG: SLAMRelocator::work()  started.  priority: ") == 1;
    }));

    // Anchors go to the map by map commands.
    const int anchor = t->addAnchor(AR::Math::SE3<float>());
    EXPECT_NE(int(SLAM::SourceAnchor::InvalidId.get()), anchor);
    // Reads the count under the source map's mutex, since commands change the map from another
    // thread. The lock is taken and released on each poll; holding it between polls would keep the
    // mapper from applying the command being waited for.
    const auto anchorsInMap = [&own] {
        own.getMapper()->getSourceMapMutex().lock();
        const uint32_t n = own.getCurrentSourceMap()->getAnchors().size();
        own.getMapper()->getSourceMapMutex().unlock();
        return n;
    };
    // The identifier comes back at once but the map changes later. Waiting for the count of 1 also
    // matters for the removal: without it, the wait for 0 could succeed before the anchor had ever
    // arrived.
    EXPECT_TRUE(VkTest::becomesTrueWithin(VkTest::kReturnLimit, [&] { return anchorsInMap() == 1; }));
    t->removeAnchor(unsigned(anchor));
    EXPECT_TRUE(VkTest::becomesTrueWithin(VkTest::kReturnLimit, [&] { return anchorsInMap() == 0; }));
    // The tracker is destroyed before the asserts are counted, so any raised while its threads
    // shut down are included.
    t.reset();
    EXPECT_EQ(0, log.allAsserts());
}

// Stereo mapping is refused with the loop closer forced on: no map, no JSON
// log of the mapping side, no tracker.
TEST_F(Tracker3_5CoreTest, StereoMappingFailsStartUpWithoutAMap) {
    std::string config = sfConfig("<Logging logToJSON=\"true\" JSONfilename=\"run.json\"/>", true);
    // The mapper section goes in front of the last closing Config tag, which makes it a sibling of
    // the sensor fusion section and not a part of it.
    config.insert(config.rfind("</Config>"), "<Vesko><SLAM><Mapper><Stereo enabled=\"true\"/></Mapper></SLAM></Vesko>");
    std::unique_ptr<ConfigNode> first = parse(config);
    std::unique_ptr<ConfigNode> second = parse(device(true));
    VkTest::LogCapture log;
    // With a null mapping the tracker uses its own mapping side, the one that reads the stereo
    // setting and refuses it.
    std::unique_ptr<VIO::Tracker3_5Core> core(VIO::Tracker3_5Core::createMethod(*first, *second, nullptr, nullptr));
    EXPECT_EQ(nullptr, core.get());
    EXPECT_EQ(1, log.countEnding("ERROR: One or more of the following tasks is not supported for stereo: LoopCloser "
                                 "(enabled = 1), MapPointsDensifier (enabled = 1)"));
    EXPECT_EQ(1, log.countEnding("ERROR: Mapper initialization failed (likely allocation failure)"));
    EXPECT_EQ(1, log.count("!loopCloser && !densifier"));
    // The name looked for is the configured run.json with Mapper put before the extension. The
    // file must not exist, so the refusal has to come before the mapping side opens its log.
    EXPECT_FALSE(std::ifstream("runMapper.json").good());
}

TEST_F(Tracker3_5CoreTest, OverrideConfigErrors) {
    VkTest::LogCapture log;
    // No post-track thread: the logger's level, which an override sets, is
    // read by every logging thread without a lock.
    std::unique_ptr<VIO::Tracker3_5Core> core = start(&mapping, kSynchronous, false);
    ASSERT_TRUE(core);
    struct Case {
        const char* xml;
        bool result;
        const char* message;
    };
    // The rows fail at successive stages: no string, XML that does not parse, and XML that parses
    // but holds a level that is no number. The valid row comes last and shows that the refused
    // ones leave the tracker able to take an override.
    const Case cases[] = {
        {nullptr, false, " - NULL pointer"},
        {"<Config><SFConfig>", false, "Failed to parse config string"},
        {"<Config><SFConfig><Logging level=\"high\"/></SFConfig></Config>", false,
         "Failed to override mParameters configuration"},
        {"<Config><SFConfig><Logging level=\"3\"/></SFConfig></Config>", true, nullptr},
    };
    for (const Case& c : cases) {
        // Cleared for every row, so that a message left by an earlier one cannot satisfy the
        // count.
        log.clear();
        EXPECT_EQ(c.result, core->overrideConfig(c.xml)) << (c.xml ? c.xml : "null");
        if (c.message) {
            EXPECT_EQ(1, log.count(c.message)) << (c.xml ? c.xml : "null");
        }
    }
}

TEST_F(Tracker3_5CoreTest, WarmStartAndDebugDataSlotsAnswerFalseTouchingNothing) {
    std::unique_ptr<VIO::Tracker3_5Core> core = start(&mapping, "", false);
    ASSERT_TRUE(core);
    TrackerInterface::HeadTrackerInterface& slots = *core;
    VIO::WarmStartParams warmStart;
    unsigned char* raw = reinterpret_cast<unsigned char*>(&warmStart);
    // Every byte gets a known pattern, so a write to any field is seen, even one that would store
    // a zero or a default.
    for (size_t i = 0; i < sizeof(warmStart); ++i) raw[i] = 0x5a;
    EXPECT_FALSE(slots.getWarmstartParamsFromTracker(&warmStart));
    for (size_t i = 0; i < sizeof(warmStart); ++i) EXPECT_EQ(0x5a, raw[i]) << i;

    char bytes[64];
    std::memset(bytes, 0x25, sizeof(bytes));
    VIO::DebugDataBuffer request;
    request.buffer = bytes;
    request.size = int32_t(sizeof(bytes));
    request.mask = 0xffffffffu;
    // The request is copied so that both halves can be checked after the call: the record with its
    // pointer, size and mask, and the 64 bytes the pointer leads to.
    const VIO::DebugDataBuffer requestBefore = request;
    EXPECT_FALSE(slots.writeDebugData(request));
    EXPECT_EQ(0, std::memcmp(&requestBefore, &request, sizeof(request)));
    for (char b : bytes) EXPECT_EQ(0x25, b);
}

TEST(Tracker3_5CoreRealignment, TriggeredAboveATenthOfADegreeOrFiveMillimetres) {
    struct Case {
        double angle;        // rad, about an oblique axis
        double translation;  // m, along an oblique axis
        bool realign;
    };
    // A tenth of a degree is about 1.745e-3 rad, so 1.7e-3 lies just below the limit and 1.8e-3
    // just above. The second row keeps the small angle and exceeds 5 mm, the third has no
    // translation at all: either limit is enough by itself.
    const Case cases[] = {
        {1.7e-3, 0.0049, false},
        {1.7e-3, 0.006, true},
        {1.8e-3, 0.0, true},
        {0.0, 0.0, false},
    };
    // Both vectors have length 1, so scaling them gives exactly the angle and distance of the row.
    // A 6 mm move has components of 4, 2 and -4 mm, each below 5 mm: the rule must measure the
    // length, not the components.
    const AR::Math::Vec3F axis(1.0f / 3.0f, -2.0f / 3.0f, 2.0f / 3.0f);
    const AR::Math::Vec3F direction(2.0f / 3.0f, 1.0f / 3.0f, -2.0f / 3.0f);
    for (const Case& c : cases) {
        VIO::SE3Pose delta;
        const AR::Math::Vec3F r = axis * float(c.angle);
        static_cast<VIO::M3x3&>(delta.rotation()) = AR::Math::SO3<float>::exp(r);
        delta.translation() = direction * float(c.translation);
        EXPECT_EQ(c.realign, VIO::shouldRealignToMap(delta)) << c.angle << " rad, " << c.translation << " m";
    }
}

TEST(Tracker3_5CoreSlowFrames, A120MillisecondFrameCountsInBothCounters) {
    // The counters belong to the process and other tests may have raised them, so the test
    // compares against the values found at the start.
    const int over30 = VIO::framesOver30ms();
    const int over100 = VIO::framesOver100ms();
    VkTest::LogCapture log;
    VIO::countSlowFrame(120.0f);
    // Exactly 30 ms counts in neither counter, which fixes the lower limit as exclusive. The 120
    // ms frame accounts for the single increment of both.
    VIO::countSlowFrame(30.0f);
    EXPECT_EQ(over30 + 1, VIO::framesOver30ms());
    EXPECT_EQ(over100 + 1, VIO::framesOver100ms());
    EXPECT_EQ(1, log.count("time update total too long : 120.000000"));
}

TEST_F(Tracker3_5CoreTest, AFrameBeforeInitIsSkippedWithoutFailure) {
    // Built directly, without the start-up that the other tests go through. A frame then returns
    // true and leaves a log line, so a caller cannot take the return value as proof that the frame
    // was processed.
    VIO::Tracker3_5Core core(&mapping);
    VkTest::LogCapture log;
    EXPECT_TRUE(frame(core, kFirstFrame));
    EXPECT_EQ(1, log.count("predict() called without initializing Tracker3_5Core"));
    EXPECT_FALSE(core.isFilterBootstrapped());
}

TEST_F(Tracker3_5CoreTest, AFrameOfTheWrongSizeFails) {
    VkTest::LogCapture log;
    std::unique_ptr<VIO::Tracker3_5Core> core = start(&mapping, "", false);
    ASSERT_TRUE(core);
    // Two columns short of the calibrated 64. Unlike a frame before start-up this one returns
    // false, and nothing may reach the mapping side.
    EXPECT_FALSE(frame(*core, kFirstFrame, 62, 48));
    EXPECT_EQ(1, log.count("Input frame size does not match calibration size. Input 62 48, calibration 64 48"));
    EXPECT_FALSE(core->isFilterBootstrapped());
    EXPECT_TRUE(mapping.takeRecords().empty());
}

TEST_F(Tracker3_5CoreTest, ARefusedBootstrapIsNoFailureAndDropsTheBufferedImu) {
    VkTest::LogCapture log;
    std::unique_ptr<VIO::Tracker3_5Core> core =
        start(&mapping, "<Reset quasiStatCheck=\"true\" imageMotionCheck=\"false\"/>", false);
    ASSERT_TRUE(core);
    // Turning at 1 rad/s and shaken: the readings vary beyond the quasi-static test's bounds.
    EXPECT_TRUE(frame(*core, kFirstFrame, 64, 48, 1.0f, 0.5f));
    EXPECT_EQ(1, log.count("Tracker3_5Core::bootstrapFilter): cannot initialize filter while rotating"));
    EXPECT_FALSE(core->isFilterBootstrapped());
    ASSERT_NE(nullptr, core->getMapperBridge());
    EXPECT_TRUE(core->getMapperBridge()->isIMUReset());
    // The 41 pairs sent ahead of the frame are gone from the bridge, so a later start does not
    // integrate readings from the refused stretch.
    EXPECT_EQ(0u, core->getMapperBridge()->getIMUMeasurements().size());
    EXPECT_TRUE(mapping.takeRecords().empty());
}

// With the image motion check the first frame only takes the checker's
// reference: a tracker lost while walking on does not restart there.
TEST_F(Tracker3_5CoreTest, TheImageMotionCheckRefusesTheFirstFrame) {
    VkTest::LogCapture log;
    // The quasi-static check is off and the IMU is at rest, so the refusal can come from the image
    // check alone.
    std::unique_ptr<VIO::Tracker3_5Core> core =
        start(&mapping, "<Reset quasiStatCheck=\"false\" imageMotionCheck=\"true\"/>", false);
    ASSERT_TRUE(core);
    EXPECT_TRUE(frame(*core, kFirstFrame));
    EXPECT_EQ(1, log.count("Tracker3_5Core::bootstrapFilter): cannot initialize filter while moving"));
    EXPECT_FALSE(core->isFilterBootstrapped());
}

TEST_F(Tracker3_5CoreTest, ABootstrappedFrameWithoutMapFillsTheStatus) {
    std::unique_ptr<VIO::Tracker3_5Core> core = start(
        &mapping, "<Reset quasiStatCheck=\"false\" imageMotionCheck=\"false\"/><SliceMapping synchronousPostTrack=\"true\"/>",
        false);
    ASSERT_TRUE(core);
    // Values a fresh result would not contain, put in beforehand: if the frame left a field
    // untouched, the comparisons below would find the old value.
    status.pose_quality = 0.25f;
    status.failStatus.bits = 8;
    status.pose.translation() = AR::Math::Vec3F(7.0f, 8.0f, 9.0f);
    EXPECT_TRUE(frame(*core, kFirstFrame));
    EXPECT_TRUE(core->isFilterBootstrapped());
    EXPECT_TRUE(frame(*core, kFirstFrame + kFramePeriod));

    // Nothing tried: no evidence either way, not NaN.
    EXPECT_EQ(0, core->getKPI().getStats().mapTriedTrackL);
    // The share of good features has the number tried as its divisor; with none tried, a plain
    // division would be 0/0.
    EXPECT_EQ(0.0f, core->getResetState().percGoodFeatures);
    // Without a relocator the map is small; the score is the tracker's own.
    const VIO::Results& r = core->getResults();
    EXPECT_EQ(r.trackingStatus.pose_quality, status.pose_quality);
    EXPECT_FALSE(std::isnan(status.pose_quality));
    EXPECT_EQ(r.trackingStatus.failStatus.bits, status.failStatus.bits);
    EXPECT_EQ(0u, status.failStatus.bits & 16u);
    // The filter's body pose, in the frame of its high-rate pose (this filter
    // does not estimate gravity, and gives that pose without the gravity
    // alignment): at rest the body stays where the filter started.
    const VIO::State::NavigationStates& nav = core->getStateManager().getState().getNavStates();
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_NEAR(nav.Tsb.getItem(i), status.pose.translation().getItem(i), 1e-6f) << i;
        for (size_t j = 0; j < 3; ++j)
            EXPECT_NEAR(nav.Rsb.getItem(i, j), status.pose.rotation().getItem(i, j), 1e-5f) << i << j;
    }
    EXPECT_EQ(1.0f, status.camera_quality);
    EXPECT_EQ(1.0f, status.sensor_quality);

    // No inliers: no pose measurement, but the IRLS camera pose (the body-to-camera
    // transform of the identity body pose) is still stored, and the update timed.
    const VIO::KPI::Stats& stats = core->getKPI().getStats();
    EXPECT_EQ(0, stats.inliersUsedForUpdateL);
    EXPECT_GE(stats.ekfPoseUpdate, 0.0f);
    // The camera pose is the inverse of the camera's mounting on the body. For a rotation R and
    // translation t the inverse is the transposed R with -(transposed R * t), which is what the
    // loop expects of the stored pose.
    const VIO::M3x3 Rcb = nav.Ombc.T();
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_NEAR(-(Rcb * nav.Tbc).getItem(i), r.irlsCameraPose.translation().getItem(i), 1e-6f) << i;
        for (size_t j = 0; j < 3; ++j)
            EXPECT_NEAR(Rcb.getItem(i, j), r.irlsCameraPose.rotation().getItem(i, j), 1e-6f) << i << j;
    }
    EXPECT_EQ(r.irlsCameraPose.translation(), core->getMapperBridge()->lastCameraPose.translation());

    // Both frames were handed over on the camera path, each with its IMU pairs.
    const std::vector<PostTrackRecord> records = mapping.takeRecords();
    // Read without waiting, because the synchronous setting has finished the hand-over inside each
    // frame call. The second record covers 50 ms, ten pairs, and counts gyroscope and
    // accelerometer samples separately: 20.
    ASSERT_EQ(2u, records.size());
    EXPECT_EQ(kFirstFrame + kFramePeriod, records[1].frameTimestamp);
    EXPECT_EQ(2u * uint32_t(kFramePeriod / kImuPeriod), records[1].numImuSamples);
}

// The mapping side holds the frame inside its condition until released.
class HeldConditionMapping : public TestMapping {
public:
    void getMapperCondition(const Attr_GetMapperCondition_In& in, Attr_GetMapperCondition_Out& out) override {
        std::unique_lock<std::mutex> guard(gate);
        inside = true;
        changed.notify_all();
        // Waiting gives up the mutex, so isInside and release can take it meanwhile. The predicate
        // handles spurious wake-ups and returns at once when nothing is held.
        changed.wait(guard, [this] { return !holding; });
        inside = false;
        // Unlocked before the base class is called, so its work does not run under this class's
        // mutex.
        guard.unlock();
        TestMapping::getMapperCondition(in, out);
    }
    void hold() {
        std::lock_guard<std::mutex> guard(gate);
        holding = true;
    }
    void release() {
        std::lock_guard<std::mutex> guard(gate);
        holding = false;
        changed.notify_all();
    }
    bool isInside() {
        std::lock_guard<std::mutex> guard(gate);
        return inside;
    }

private:
    // Guards both flags below, which the camera thread and the test's thread share.
    std::mutex gate;
    std::condition_variable changed;
    bool holding = false;
    bool inside = false;
};

TEST_F(Tracker3_5CoreTest, AnImuUpdateDoesNotWaitForTheFramesKeyframeDecision) {
    HeldConditionMapping held;
    // The synchronous setting is essential here: it puts the mapping side's condition on the
    // camera thread, so holding the condition holds the frame itself.
    std::unique_ptr<VIO::Tracker3_5Core> core = start(
        &held, std::string("<Reset quasiStatCheck=\"false\" imageMotionCheck=\"false\"/>") + kSynchronous, false);
    ASSERT_TRUE(core);
    ASSERT_TRUE(frame(*core, kFirstFrame));
    ASSERT_TRUE(core->isFilterBootstrapped());

    // Set after the first frame, which runs on this thread: held earlier, that call would wait for
    // a release that could not come.
    held.hold();
    const int64_t t = kFirstFrame + kFramePeriod;
    // This thread now advances the fixture's IMU clock and fills its status, so the test leaves
    // both alone until the join.
    std::thread camera([&] { frame(*core, t); });
    ASSERT_TRUE(VkTest::becomesTrueWithin(VkTest::kReturnLimit, [&] { return held.isInside(); }));
    // The frame is inside the bridge's post-track; the IMU path goes on.
    std::atomic<bool> stored(false);
    std::thread imu([&] {
        VIO::HRpose pose;
        // Sent straight to the tracker, stamped 1 microsecond after the frame, because the
        // fixture's helper would use the clock that belongs to the camera thread.
        core->imuUpdate_int(VkTest::imuSample(t + 1000, 1, 0.0f, 0.0f, 0.0f),
                            VkTest::imuSample(t + 1000, 0, 0.0f, 0.0f, 9.81f), pose);
        stored = true;
    });
    EXPECT_TRUE(VkTest::becomesTrueWithin(VkTest::kReturnLimit, [&] { return stored.load(); }));
    // Shows that the pair was stored during the hold, not after the frame had moved on.
    EXPECT_TRUE(held.isInside());
    // The release has to precede the joins, as the camera thread cannot end while it is held.
    held.release();
    camera.join();
    imu.join();

    // The pair came before the frame's hand-over read the buffer: it went with the frame.
    const std::vector<PostTrackRecord> records = held.takeRecords();
    ASSERT_EQ(2u, records.size());
    EXPECT_EQ(t, records[1].frameTimestamp);
    // Ten pairs from the frame's 50 ms give 20 samples, and the pair sent during the hold adds
    // two: 22. Although stamped later than the frame, it leaves with it, which is why the buffer
    // is empty afterwards.
    EXPECT_EQ(2u * uint32_t(kFramePeriod / kImuPeriod) + 2u, records[1].numImuSamples);
    EXPECT_TRUE(core->getMapperBridge()->getIMUMeasurements().empty());
}

}  // namespace
