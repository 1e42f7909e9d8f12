// Start-up of the default tracker from its two configuration texts: the
// failures with their messages, the task list, the files it writes and the
// slots it answers without a map.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "AR/Common/ConfigNode.h"
#include "TrackerInterface/HeadTrackerFactory.h"
#include "VIO/rig/CalibrationResult.h"
#include "VIO/trackers/SensorFusionCore.h"
#include "VkTest/BoundedWait.h"
#include "VkTest/LogCapture.h"
#include "VkTest/TempDir.h"

namespace {

using AR::Common::ConfigNode;

// Other tests hang on these numbers: the pixel noise bound in the failure table is 0.005 * 400 *
// 400 = 800, taken from the smaller of the two focal lengths, and the start-up log line is matched
// with 400.000 and 401.000 in that order.
const char* const kCamera0 =
    "<Camera id=\"0\" name=\"left\"><Calibration size=\"640 480\" focal_length=\"400 401\" "
    "principal_point=\"320 240\" radial_distortion_8=\"0 0 0 0 0 0 0 0\"/></Camera>";
// The right camera repeats the left one's calibration and adds the Rig element. Tests append it
// after kStateinit and kCamera0 to form the body of a complete stereo device.
const char* const kCamera1 =
    "<Camera id=\"1\" name=\"right\"><Calibration size=\"640 480\" focal_length=\"400 401\" "
    "principal_point=\"320 240\" radial_distortion_8=\"0 0 0 0 0 0 0 0\"/><Rig stereoRig=\"0.1 0 0 0 0 0\"/>"
    "</Camera>";
// The left camera of a tracker configuration that carries its own calibration.
const char* const kProfile =
    "<HmdDeviceProfile><DeviceParameters><Device name=\"hmd-7\"/>"
    "<Camera><Calibration size=\"640 480\" focal_length=\"410 411\" principal_point=\"319.5 239.5\" "
    "radial_distortion=\"0 0 0 0 0 0 0 0\"/></Camera></DeviceParameters></HmdDeviceProfile>";
// The bias must not be all 0: without an aBias, start-up counts the IMU calibration as absent and
// refuses to start (case "aBias all 0"). The three tbc values differ, so reading them back also
// shows that their order is kept.
const char* const kStateinit = "<SFConfig><Stateinit tbc=\"0.01 0.02 0.03\" ombc=\"0 0 0\" aBias=\"0.1 0 0\"/></SFConfig>";

// A text that does not parse marks the test as failed and prints itself, but the node is still
// returned and the test goes on. ASSERT_TRUE cannot be used here because the function returns a
// value.
std::unique_ptr<ConfigNode> parse(const std::string& xml) {
    std::unique_ptr<ConfigNode> node(new ConfigNode());
    EXPECT_TRUE(node->setFromXMLString(xml.c_str())) << xml;
    return node;
}

// The argument lands after the closed SFConfig tag, so it can hold child elements only. The text
// starts with the 8 characters of "<Config>", and the case "profile in both" relies on that when
// it inserts its element at position 8.
std::string sfConfig(const std::string& attributesAndChildren) {
    return "<Config><SFConfig>" + attributesAndChildren + "</SFConfig></Config>";
}

// The attributes follow the element name directly, so they must start with a space. The default
// id, unit-7, is read back later from the parameters and from the calibration record.
std::string device(const std::string& body, const std::string& attributes = " deviceUID=\"unit-7\"") {
    return "<DeviceConfiguration" + attributes + ">" + body + "</DeviceConfiguration>";
}

// Owns the tracker, which is null after a refused start. The cast in core() is unchecked and holds
// because start() makes its trackers with SensorFusionCore::createMethod; on a null tracker it
// gives null, so tests assert the tracker first.
struct Started {
    std::unique_ptr<TrackerInterface::HeadTrackerInterface> tracker;
    VIO::SensorFusionCore* core() const { return static_cast<VIO::SensorFusionCore*>(tracker.get()); }
};

// The first text is the tracker configuration and the second the device configuration. Both parsed
// nodes are destroyed on return, so the tests look at a tracker that has outlived its
// configuration nodes.
Started start(const std::string& first, const std::string& second) {
    Started s;
    std::unique_ptr<ConfigNode> a = parse(first);
    std::unique_ptr<ConfigNode> b = parse(second);
    s.tracker.reset(VIO::SensorFusionCore::createMethod(*a, *b, nullptr));
    return s;
}

// The tracker writes vioSysTime.txt into the working directory, so each test runs inside a
// temporary directory of its own.
class SensorFusionCoreStartupTest : public ::testing::Test {
protected:
    VkTest::TempDir dir;
    // Must stay declared after dir: its initializer reads dir, and members are destroyed in
    // reverse order, so the working directory guard ends before the directory object does.
    // Trackers are locals of the test bodies and are gone before either.
    VkTest::ScopedWorkingDir inDir{dir.dir()};
};

// Each case breaks one of the two texts, then checks three things: no tracker comes back, the
// expected message ends exactly one log line, and the number of asserts is exact.
TEST_F(SensorFusionCoreStartupTest, FailuresWithTheirMessages) {
    struct Case {
        const char* name;
        std::string first;
        std::string second;
        // Null where the case has no message to check and only the assert count tells about the
        // failure.
        const char* message;
        // An exact count, not a minimum. A missing tbc raises 1 assert, an unparsable optional key
        // 2, and several refusals log an error without any assert, so an extra check on one of
        // these paths changes the table.
        int asserts;
    };
    // A complete, valid device body, for the cases whose fault lies in the tracker configuration.
    const std::string stereo = std::string(kStateinit) + kCamera0 + kCamera1;
    const Case cases[] = {
        {"unparsable SFConfig value", sfConfig("<Stereo useStereoVIO=\"maybe\"/>"), device(stereo), nullptr, 1},
        {"no tbc", sfConfig(""),
         device("<SFConfig><Stateinit ombc=\"0 0 0\" aBias=\"0.1 0 0\"/></SFConfig>" + std::string(kCamera0) +
                kCamera1),
         "ERROR: Failed to load device configuration", 1},
        {"no ombc", sfConfig(""),
         device("<SFConfig><Stateinit tbc=\"0 0 0\" aBias=\"0.1 0 0\"/></SFConfig>" + std::string(kCamera0) +
                kCamera1),
         "ERROR: Failed to load device configuration", 1},
        {"unparsable optional key", sfConfig(""),
         device("<SFConfig><Stateinit tbc=\"0 0 0\" ombc=\"0 0 0\" ka=\"x\"/></SFConfig>" + std::string(kCamera0) +
                kCamera1),
         "ERROR: Failed to load device configuration", 2},
        {"aBias all 0", sfConfig(""),
         device("<SFConfig><Stateinit tbc=\"0 0 0\" ombc=\"0 0 0\"/></SFConfig>" + std::string(kCamera0) + kCamera1),
         "ERROR: No IMU calibration loaded, and estimateOmbc disabled. If no IMU calibration is available then "
         "estimateOmbc/estimateTbc (Autocal) must be enabled.",
         0},
        // The device calibration refuses a stereo rig of one camera itself.
        {"stereo device with one camera", sfConfig(""), device(std::string(kStateinit) + kCamera0),
         "ERROR: Failed to load device configuration", 1},
        // The tracker configuration's rig keeps the left camera when the right one is missing.
        {"stereo profile with one camera", "<Config>" + std::string(kProfile) + "<SFConfig/></Config>",
         "<DeviceConfiguration/>",
         "ERROR: Number of cameras loaded doesn't match config (num cameras found=1, useStereoVIO=1", 1},
        {"relocator without slice mapping", sfConfig("<Relocator enabled=\"true\"/>"), device(stereo),
         "ERROR: Relocator.enabled should not be set to true when SliceMappingCfg.enabled is false", 1},
        {"profile in both", sfConfig("") .insert(8, "<HmdDeviceProfile/>"), device(stereo),
         "ERROR: Camera calibration may be present in both device config and Sensor Fusion config "
         "(HmdDeviceProfile tag found in Sensor Fusion config)",
         1},
        // 0.005 of the smaller focal length, 400, squared.
        {"pixel noise beyond the cameras' bound", sfConfig("<Measurementnoise varPixelNoise=\"800\"/>"), device(stereo),
         "ERROR: Measurementnoise.varPixelNoise 800 must be below 800, 0.005 of camera 0's focal length 400 squared: "
         "every measurement's covariance would break its bound",
         0},
        // The tracker-side relocator refuses its configuration.
        {"slice mapping with an unparsable relocator key",
         "<Config><SFConfig><SliceMapping enabled=\"true\"/><Relocator enabled=\"true\"/></SFConfig>"
         "<Vesko><Relocator><PoseEstimator minInliers=\"many\"/></Relocator></Vesko></Config>",
         device(stereo), "ERROR: Relocator initialization failed", 0},
        // The bridge refuses its configuration: its client fails, and so does the tracker.
        {"slice mapping with an unparsable SLAM key",
         "<Config><SFConfig><SliceMapping enabled=\"true\"/></SFConfig>"
         "<Vesko><SLAM><Mapper><Stereo enabled=\"maybe\"/></Mapper></SLAM></Vesko></Config>",
         device(stereo), "ERROR: Mapper initialization failed (likely allocation failure)", 0},
    };
    for (const Case& c : cases) {
        // A new capture for each case keeps the counts apart. It is declared before the tracker so
        // that it is destroyed after it.
        VkTest::LogCapture log;
        Started s = start(c.first, c.second);
        // The checks in this loop are EXPECTs, so one wrong case does not hide the ones after it;
        // the case name tells which one failed.
        EXPECT_EQ(nullptr, s.tracker.get()) << c.name;
        if (c.message) {
            EXPECT_EQ(1, log.countEnding(c.message)) << c.name;
        }
        EXPECT_EQ(c.asserts, log.asserts("0")) << c.name;
    }
}

// The bound itself is already refused: with focal length 400 it is 800, so 799 starts, while 800
// starts only when one of the two settings below takes the pixel noise out of the check.
TEST_F(SensorFusionCoreStartupTest, PixelNoiseBelowTheCamerasBoundOrNotUndistortedStarts) {
    const std::string stereo = std::string(kStateinit) + kCamera0 + kCamera1;
    const char* const cases[] = {
        "<Measurementnoise varPixelNoise=\"799\"/>",
        // Without the covariance's undistortion nothing asserts the bound.
        "<Measurementnoise varPixelNoise=\"800\" useUndistortFeatMeasCov=\"false\"/>",
        // The adaptive covariance takes the match's, not the pixel noise.
        "<Measurementnoise varPixelNoise=\"800\" useAdaptCompFeatMeasCov=\"true\"/>",
    };
    for (const char* c : cases) {
        VkTest::LogCapture log;
        Started s = start(sfConfig(c), device(stereo));
        EXPECT_NE(nullptr, s.tracker.get()) << c;
        // The searched words are part of the refusal's message, so a tracker that starts but still
        // logs the complaint fails here too.
        EXPECT_EQ(0, log.count("covariance would break its bound")) << c;
    }
}

TEST_F(SensorFusionCoreStartupTest, CalibrationFromTheTrackerConfiguration) {
    VkTest::LogCapture log;
    // Stereo has to be off: the profile holds one camera, and the same profile with stereo left on
    // is refused in the failure table.
    Started s = start("<Config>" + std::string(kProfile) + "<SFConfig><Stereo useStereoVIO=\"false\"/></SFConfig></Config>",
                      "<DeviceConfiguration/>");
    ASSERT_NE(nullptr, s.tracker.get());
    // This line is logged as an error although the start succeeds, so an ERROR line alone does not
    // mean a failed start.
    EXPECT_EQ(1, log.countEnding("ERROR: Empty device config; loading calibration from single config node"));
    EXPECT_EQ(1u, s.core()->getCameras().size());
    // 410 is the profile's focal length along x. The device cameras of this file have 400, so the
    // value shows which text the calibration came from.
    EXPECT_EQ(410.0f, s.core()->getCameras()[0].getIntrinsics().focalLength.getItem(0));
    EXPECT_FALSE(s.core()->hasMapper());
    EXPECT_FALSE(s.core()->hasRelocator());
    EXPECT_EQ(0, log.allAsserts());
}

TEST_F(SensorFusionCoreStartupTest, SliceMappingGivesTheTrackerItsSLAMMapper) {
    VkTest::LogCapture log;
    Started s = start(sfConfig("<SliceMapping enabled=\"true\"/><Logging level=\"4\"/>"),
                      device(std::string(kStateinit) + kCamera0 + kCamera1));
    ASSERT_NE(nullptr, s.tracker.get());
    EXPECT_TRUE(s.core()->hasMapper());
    EXPECT_FALSE(s.core()->hasRelocator());
    EXPECT_EQ(0, log.count("not available"));
    EXPECT_EQ(0, log.count("Mapper initialization failed"));
    // The post-track thread runs beside the bridge's mapper.
    EXPECT_TRUE(VkTest::becomesTrueWithin(VkTest::kReturnLimit, [&] {
        return log.count("SLAMMapper::PostTrackHandler::work()  started.") == 1;
    }));
    // The tracker is destroyed before the asserts are counted, so asserts raised while its threads
    // shut down count as well.
    s.tracker.reset();
    EXPECT_EQ(0, log.allAsserts());
}

// With the relocator as well: its thread starts, and the mapper's relocator
// sync task feeds its database (the tracker relocalises against it, see the
// relocation end-to-end test).
TEST_F(SensorFusionCoreStartupTest, SliceMappingWithTheRelocatorStartsItsThread) {
    VkTest::LogCapture log;
    Started s = start(sfConfig("<SliceMapping enabled=\"true\"/><Relocator enabled=\"true\"/><Logging level=\"4\"/>"),
                      device(std::string(kStateinit) + kCamera0 + kCamera1));
    ASSERT_NE(nullptr, s.tracker.get());
    EXPECT_TRUE(s.core()->hasMapper());
    EXPECT_TRUE(s.core()->hasRelocator());
    // The thread logs its start in its own time, hence the bounded wait. Only the beginning of the
    // line is compared, because the priority that follows may differ between machines.
    EXPECT_TRUE(VkTest::becomesTrueWithin(VkTest::kReturnLimit, [&] {
        return log.countStartingWith("AR DEBUG: SLAMRelocator::work()  started.  priority: ") == 1;
    }));
    // Ends the relocator and mapper threads while the log still captures, so the count below
    // covers the shutdown.
    s.tracker.reset();
    EXPECT_EQ(0, log.allAsserts());
}

// The other kind of mapper: Mapping instead of SliceMapping. It also brings no relocator, and its
// point cloud slot already answers before any frame has arrived.
TEST_F(SensorFusionCoreStartupTest, MapFeaturesGiveTheTrackerItsFeatureMapper) {
    VkTest::LogCapture log;
    Started s = start(sfConfig("<Mapping enabled=\"true\"/>"), device(std::string(kStateinit) + kCamera0 + kCamera1));
    ASSERT_NE(nullptr, s.tracker.get());
    EXPECT_TRUE(s.core()->hasMapper());
    EXPECT_FALSE(s.core()->hasRelocator());
    VIO::MapPoint points[4];
    VIO::PointCloud cloud;
    cloud.points = points;
    cloud.capacity = 4;
    // Goes in as 3 and must come back as 0, which shows that an empty map writes the count and
    // does not just leave the record as it was.
    cloud.count = 3;
    EXPECT_TRUE(s.tracker->getPointCloud(cloud));
    EXPECT_EQ(0, cloud.count);
    EXPECT_EQ(0, cloud.revision);
    EXPECT_EQ(0, log.allAsserts());
}

// More cameras than needed are no error: with stereo off, a device of two cameras starts with one.
// The reverse, stereo with a single camera, is refused.
TEST_F(SensorFusionCoreStartupTest, MonoTakesTheFirstDeviceCamera) {
    VkTest::LogCapture quiet(AR::Common::Logger::LEVEL_OFF);
    Started s = start(sfConfig("<Stereo useStereoVIO=\"false\"/>"), device(std::string(kStateinit) + kCamera0 + kCamera1));
    ASSERT_NE(nullptr, s.tracker.get());
    EXPECT_EQ(1u, s.core()->getCameras().size());
}

// Checks how the stereo switches and level settings become one task per camera. A camera that
// neither tracks nor detects keeps its task, with a single pyramid level and all three flags 0.
TEST_F(SensorFusionCoreStartupTest, TaskListFromTheStereoSwitches) {
    struct Case {
        const char* name;
        std::string stereo;
        std::string levels;
        int cameras;
        // The level counts are expected for both cameras. The three flags at the end of the struct
        // are for the second camera only, because the first one has all of them set in every case.
        int leftLevels;
        int rightLevels;
        uint8_t trackIn, trackOut, detect;
    };
    // The last row, traced: 3 tracking levels and 1 detection level give max(3, 1 + 1, 1) = 3. The
    // row before has 2 detection levels, and 2 + 1 = 3 decides. In the idle row only the floor of
    // 1 is left for the right camera.
    const Case cases[] = {
        {"defaults", "", "", 2, 4, 4, 1, 1, 1},
        {"second camera idle", "<Stereo useStereoTrack=\"false\" useStereoOutstateTrack=\"false\"/><gn useStereo=\"false\"/>", "", 2, 4, 1, 0,
         0, 0},
        {"out-of-state only", "<Stereo useStereoTrack=\"false\"/>", "", 2, 4, 4, 0, 1, 1},
        // max(tracking levels, detection levels + 1, 1).
        {"detection levels plus one", "", "<Keypointdetector numDetectionLevels=\"2\"/>", 2, 3, 3, 1, 1, 1},
        {"tracking levels", "", "<Tracker numTrackingLevels=\"3\"/><Keypointdetector numDetectionLevels=\"1\"/>", 2,
         3, 3, 1, 1, 1},
    };
    for (const Case& c : cases) {
        VkTest::LogCapture quiet(AR::Common::Logger::LEVEL_OFF);
        Started s = start(sfConfig(c.stereo + c.levels), device(std::string(kStateinit) + kCamera0 + kCamera1));
        ASSERT_NE(nullptr, s.tracker.get()) << c.name;
        const VIO::TaskPerCameraVector& tasks = s.core()->getTasks();
        ASSERT_EQ(uint32_t(c.cameras), tasks.size()) << c.name;
        EXPECT_EQ(0, tasks[0].cameraIdx);
        EXPECT_EQ(c.leftLevels, tasks[0].numLevels) << c.name;
        // Holds when the three flags add up to 3, so with flags of 0 or 1 all of them are set: the
        // stereo switches do not touch the first camera.
        EXPECT_EQ(1, tasks[0].trackInState + tasks[0].trackOutState + tasks[0].detectKeypoints - 2);
        EXPECT_EQ(1, tasks[1].cameraIdx);
        EXPECT_EQ(c.rightLevels, tasks[1].numLevels) << c.name;
        EXPECT_EQ(c.trackIn, tasks[1].trackInState) << c.name;
        EXPECT_EQ(c.trackOut, tasks[1].trackOutState) << c.name;
        EXPECT_EQ(c.detect, tasks[1].detectKeypoints) << c.name;
    }
    VkTest::LogCapture quiet(AR::Common::Logger::LEVEL_OFF);
    // The single-camera device that the failure table refuses is accepted once stereo is off, and
    // it yields one task.
    Started mono = start(sfConfig("<Stereo useStereoVIO=\"false\"/>"), device(std::string(kStateinit) + kCamera0));
    ASSERT_NE(nullptr, mono.tracker.get());
    ASSERT_EQ(1u, mono.core()->getTasks().size());
}

TEST_F(SensorFusionCoreStartupTest, StartWritesTheTimeFileHeaderOnly) {
    VkTest::LogCapture log;
    // Level 5 so that the camera lines show.
    Started s = start(sfConfig("<Logging level=\"5\"/>"), device(std::string(kStateinit) + kCamera0 + kCamera1));
    ASSERT_NE(nullptr, s.tracker.get());
    EXPECT_TRUE(s.core()->isInitialized());
    // Starting loads the configuration and cameras only. The filter's state vector is a separate
    // step and is still unset here, as no measurement has been given.
    EXPECT_FALSE(s.core()->isStateVectorInitialized());
    EXPECT_EQ(VIO::VIOSTATE_UNINITIALIZED, s.core()->getVIOState());
    // The whole file is compared, so a data row written during start-up would fail this. The
    // tracker is still alive, so the header must have reached the disk without waiting for the
    // file to be closed at destruction.
    EXPECT_EQ("systime(nanosec), position x, y, z, velocity x, y, z, gravity x, y, z, orientation[1..3], "
              "velocity_cov[1..9], translation_cov[1..9]\n",
              VkTest::TempDir::read(dir.path("vioSysTime.txt")));
    EXPECT_EQ(1, log.countEnding("DEBUG: VIO::SensorFusionCore compiled for float"));
    EXPECT_EQ(1, log.count("INFO: Camera calibration provided to library:' (camera id: 0, size: 640 480, pp: 320.000 "
                           "240.000, fl: 400.000 401.000, dist_mode: 0, undist_quality: 2)"));
    // The matched text carries no camera id, so it is found once for each of the two cameras.
    EXPECT_EQ(2, log.count("INFO: Camera distortion provided to library:' (0.000 0.000"));
    EXPECT_EQ(0, log.allAsserts());
    // The device values replace the "SFConfig" ones.
    const VIO::SensorFusionParameters& p = s.core()->getParameters();
    EXPECT_EQ(AR::Math::Vec3F(0.01f, 0.02f, 0.03f), p.Stateinit.tbc);
    EXPECT_EQ("unit-7", std::string(p.deviceId.c_str()));
    // A second init fails at the camera check.
    log.clear();
    std::unique_ptr<ConfigNode> a = parse(sfConfig(""));
    std::unique_ptr<ConfigNode> b = parse(device(std::string(kStateinit) + kCamera0 + kCamera1));
    // Both texts are valid and started a tracker above, so the refusal comes from the cameras that
    // the core already holds, not from the configuration.
    EXPECT_FALSE(s.core()->init(*a, *b, nullptr));
    EXPECT_EQ(1, log.countEnding("ERROR: Cameras already loaded (num cameras=2)"));
}

TEST_F(SensorFusionCoreStartupTest, SlotsWithoutAMap) {
    VkTest::LogCapture quiet(AR::Common::Logger::LEVEL_OFF);
    {
        // No camera yet: no calibration, and the record is left alone.
        VIO::SensorFusionCore unstarted;
        VIO::CalibrationResult untouched;
        // A marker: the failing call must leave the caller's record as it was.
        untouched.name = "kept";
        EXPECT_FALSE(unstarted.getCalibrationData(untouched));
        EXPECT_EQ("kept", std::string(untouched.name.c_str()));
    }
    Started s = start(sfConfig(""), device(std::string(kStateinit) + kCamera0 + kCamera1));
    ASSERT_NE(nullptr, s.tracker.get());
    // With no mapper the anchor and point cloud slots still answer: adding gives id 0, removing an
    // id that was never added does nothing the test can see, and the list stays empty.
    EXPECT_EQ(0, s.tracker->addAnchor(AR::Math::SE3<float>()));
    s.tracker->removeAnchor(3);
    EXPECT_EQ(0u, s.tracker->getAnchorData().size());
    VIO::PointCloud cloud;
    // Both fields start with values of their own to tell them apart afterwards: the count is
    // overwritten with 0, while the revision stays 12.
    cloud.revision = 12;
    cloud.count = 5;
    EXPECT_TRUE(s.tracker->getPointCloud(cloud));
    EXPECT_EQ(0, cloud.count);
    EXPECT_EQ(12, cloud.revision);

    VIO::CalibrationResult calibration;
    ASSERT_TRUE(s.tracker->getCalibrationData(calibration));
    EXPECT_EQ("unit-7", std::string(calibration.name.c_str()));
    EXPECT_EQ(2u, calibration.getCameraCalibration().size());
    // The record joins both parts of the device text: 0.1 is the first aBias value and 0.03 below
    // is the third tbc value of kStateinit.
    EXPECT_EQ(0.1f, calibration.getImuCalibration().accelBias[0]);
    EXPECT_EQ(0.03f, calibration.getImuCalibration().camToImuTranslation[2]);
}

TEST_F(SensorFusionCoreStartupTest, FactoryMakesTheDefaultTracker) {
    VkTest::LogCapture quiet(AR::Common::Logger::LEVEL_OFF);
    // The creators are set through a static call, not on an object of this test, so the list is
    // set here and does not depend on what ran earlier in the process.
    TrackerInterface::HeadTrackerFactory::setCreators(TrackerInterface::HeadTrackerFactory::defaultCreators());
    std::unique_ptr<ConfigNode> a = parse(sfConfig(""));
    std::unique_ptr<ConfigNode> b = parse(device(std::string(kStateinit) + kCamera0 + kCamera1));
    std::unique_ptr<TrackerInterface::HeadTrackerInterface> tracker(
        TrackerInterface::HeadTrackerFactory::create(*a, *b, nullptr));
    ASSERT_NE(nullptr, tracker.get());
    EXPECT_NE(nullptr, dynamic_cast<VIO::SensorFusionCore*>(tracker.get()));
    // Present but unparsable switches still make none.
    std::unique_ptr<ConfigNode> bad = parse("<Config><Tracker3_5 enabled=\"perhaps\"/><SFConfig/></Config>");
    // The valid device node is used again, so the null result is due to the first text alone. An
    // unreadable switch makes the factory give up; it does not fall back to the default tracker.
    EXPECT_EQ(nullptr, TrackerInterface::HeadTrackerFactory::create(*bad, *b, nullptr));
}

}  // namespace
