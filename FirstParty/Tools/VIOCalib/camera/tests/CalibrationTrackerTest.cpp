// The calibration tool as the tracker factory makes it: frame intake (skipped and
// counted frames, swapped cameras), the capture monitor over rendered captures, the
// IMU limits, the output directories and the IMU thread running beside the camera
// thread to the end of the capture.
#include "VIOCalib/camera/CalibrationMain.h"
#include "VIOCalib/imu/OptimizableIMUParams.h"
#include "VIOCalib/frontend/SaveCalibration.h"

#include "AR/Common/ConfigNode.h"
#include "PoseFileCheck.h"
#include "SyntheticCapture.h"
#include "TrackerInterface/HeadTrackerFactory.h"
#include "VkTest/LogCapture.h"
#include "VkTest/TempDir.h"
#include "VkTest/BoundedWait.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using VIOCalib::DetectPatternsInImageStreamAndCalibrate;

// The run's first check: these captures bring no IMU samples.
const char* const kRunMessage = "ERROR: Only 0 IMU measurements. Many more expected.";

// Puts attributes into the VIOCalib tag itself and children inside that element after Save. The
// output goes to "out" with the debug directory nested in it as "out/dev", and spreadsheets go to
// "csv" beside it. ValidateTimestamps is a sibling of VIOCalib and is disabled for these generated
// streams.
std::string configXml(const std::string& dir, const std::string& attributes, const std::string& children = "") {
    return "<Config><VIOCalib enabled=\"true\" " + attributes + "><Save calibrationSaveDir=\"" + dir +
           "/out\" calibrationCSVDir=\"" + dir + "/csv\" debugSaveDir=\"" + dir + "/out/dev\"/>" + children +
           "</VIOCalib><ValidateTimestamps enabled=\"false\"/></Config>";
}

// Makes the tool from XML through the tracker factory and feeds it through the general tracker
// interface. A refused configuration leaves both pointers null, so tests check them before calling
// frame or imu.
struct Tool {
    explicit Tool(const std::string& xml) {
        EXPECT_TRUE(root.setFromXMLString(xml.c_str()));
        tracker.reset(TrackerInterface::HeadTrackerFactory::create(root, second, nullptr));
        // A cast of a null pointer gives null, so tool is null when the factory refused the
        // configuration and also when it made some other tracker.
        tool = dynamic_cast<DetectPatternsInImageStreamAndCalibrate*>(tracker.get());
    }

    // The position in the list is the camera index. The images stay with the caller, who keeps
    // them alive during the call. The result is that of cameraUpdate, and callers check it
    // themselves.
    bool frame(const std::vector<const AR::CV::Image8*>& images) {
        VIO::ImgPtrVector frame(uint32_t(images.size()));
        for (size_t c = 0; c < images.size(); ++c) frame.addImage(int(c), images[c]);
        VIO::TrackingStatus status;
        const bool result = tracker->cameraUpdate(frame, status);
        // The three qualities must be 1 after each update, also for frames that were skipped or
        // refused.
        EXPECT_EQ(1.0f, status.pose_quality);
        EXPECT_EQ(1.0f, status.sensor_quality);
        EXPECT_EQ(1.0f, status.camera_quality);
        return result;
    }
    // The interface asks for a pose to fill in; the tests here look at the returned acceptance
    // alone.
    bool imu(const VIOCalibTest::IMUPair& pair) {
        VIO::HRpose pose;
        return tracker->imuUpdate(pair.gyro, pair.accel, pose);
    }

    // Both nodes are declared before the tracker that is created from them, so they are destroyed
    // after it.
    AR::Common::ConfigNode root;
    AR::Common::ConfigNode second;
    std::unique_ptr<TrackerInterface::HeadTrackerInterface> tracker;
    // The same object as tracker, seen as its concrete type; tracker owns it.
    DetectPatternsInImageStreamAndCalibrate* tool = nullptr;
};

// A still or moving target seen by a 640 x 480 camera (model 2) 1.25 m away.
VIOCalibTest::CaptureSettings captureSettings(int numCameras = 1) {
    VIOCalibTest::CaptureSettings s;
    s.numCameras = numCameras;
    s.model = 2;
    s.focal = 500.0f;
    s.height = 480;
    s.distance = 1.25;
    // A view the detector takes all along the motion.
    s.tiltX = 0.25;
    s.tiltY = -0.15;
    // At 30 frames per second this gives 9 frames of rest, 18 of motion and, with endRestSeconds
    // below, 9 more at rest. Tests that count frames calculate with these figures, so a change
    // here moves their bounds.
    s.motion.restSeconds = 0.3;
    s.motion.motionSeconds = 0.6;
    s.motion.rampSeconds = 0.2;
    s.motion.positionAmplitude = VkSequence::Vec3(0.05, 0.04, 0.03);
    s.motion.angleAmplitude = VkSequence::Vec3(0.04, 0.05, 0.06);
    s.endRestSeconds = 0.3;
    return s;
}

// A uniform grey image with no target in it, carrying the given time. It lets a test exercise the
// frame intake without a detection.
AR::CV::Image8 blank(int w, int h, const AR::Common::TimeStamp& t) {
    AR::CV::Image8 im;
    im.allocPixels(AR::CV::PixelPos(w, h), AR::Common::MEMORY_ALIGNMENT_16);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) im.at(x, y) = 128;
    im.setDataTimestamp(t);
    return im;
}

// Converts to whole nanoseconds and cuts off any remainder: 1.0 becomes 1000000000.
AR::Common::TimeStamp seconds(double s) { return AR::Common::TimeStamp::fromNanoSeconds(uint64_t(s * 1e9)); }

TEST(CalibrationTrackerTest, FactoryMakesTheToolAndRefusesBadSkipFrames) {
    VkTest::TempDir dir;
    {
        // The inner scope ends this tool before the refused ones are made for the same
        // directories.
        Tool made(configXml(dir.dir(), ""));
        ASSERT_NE(nullptr, made.tool);
        EXPECT_TRUE(made.tool->isInit());
        EXPECT_EQ(0, made.tool->getCaptureState());
    }
    for (const char* value : {"0", "-2"}) {
        // The refusal is logged while Tool is being constructed, so the capture must exist first.
        VkTest::LogCapture log;
        Tool refused(configXml(dir.dir(), std::string("skipFrames=\"") + value + "\""));
        EXPECT_EQ(nullptr, refused.tracker.get()) << value;
        EXPECT_EQ(1, log.countEnding(std::string("ERROR: VIOCalib.skipFrames is ") + value + "; it must be at least 1"));
    }
}

TEST(CalibrationTrackerTest, SkippedFramesReturnTrueWithoutDetection) {
    VkTest::TempDir dir;
    // With 3, detection runs on frames 0, 3 and 6 of the seven; frames 1, 2, 4 and 5 are skipped.
    Tool t(configXml(dir.dir(), "skipFrames=\"3\""));
    ASSERT_NE(nullptr, t.tool);
    // Built from the tool's own pattern settings, so the rendered target is the one its detectors
    // look for.
    const VIOCalibTest::SyntheticCapture capture(captureSettings(), t.tool->getConfig().DotPattern);
    const std::vector<AR::CV::Image8> images = capture.renderFrames(0, 7);
    for (int k = 0; k < 7; ++k) EXPECT_TRUE(t.frame({&images[size_t(k)]})) << k;
    const auto& patterns = t.tool->getCalibrationData().patterns;
    ASSERT_EQ(3u, patterns.size());
    EXPECT_EQ(capture.frameTime(0), patterns.begin()[0].first);
    EXPECT_EQ(capture.frameTime(3), patterns.begin()[1].first);
    EXPECT_EQ(capture.frameTime(6), patterns.begin()[2].first);
    // Skipped frames count as well: seven were handed over and three were searched.
    EXPECT_EQ(7u, t.tool->getFrameCount());
}

TEST(CalibrationTrackerTest, FramesFromMaxFramesOnAreRefused) {
    VkTest::TempDir dir;
    Tool t(configXml(dir.dir(), "maxFrames=\"100\""));
    ASSERT_NE(nullptr, t.tool);
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_ERROR);
    // Frames 0 to 99 are accepted, 100 to 102 refused.
    for (int k = 0; k < 103; ++k) {
        const AR::CV::Image8 im = blank(64, 48, seconds(1.0 + k / 30.0));
        EXPECT_EQ(k < 100, t.frame({&im})) << k;
    }
    // Frames refused for the limit still raise the counter. That differs from a capture that is
    // done, where FinishOnRequestRunsOnce finds the counter unchanged.
    EXPECT_EQ(103u, t.tool->getFrameCount());
}

TEST(CalibrationTrackerTest, SwappedCamerasStoreUnderTheDetectorsCamera) {
    struct Case {
        const char* swap;
        unsigned expectedCamera;
    };
    // The target is in image 1 in both cases. Without the swap its detection is stored under
    // camera 1, with the swap under camera 0.
    for (const Case& c : {Case{"false", 1u}, Case{"true", 0u}}) {
        VkTest::TempDir dir;
        Tool t(configXml(dir.dir(), "", std::string("<Camera swap=\"") + c.swap + "\"/>"));
        ASSERT_NE(nullptr, t.tool);
        const VIOCalibTest::SyntheticCapture capture(captureSettings(), t.tool->getConfig().DotPattern);
        const AR::CV::Image8 target = capture.render(0, 0).image;
        // Both images of a frame carry the same time, here that of the rendered one.
        const AR::CV::Image8 empty = blank(640, 480, target.getDataTimestamp());
        EXPECT_TRUE(t.frame({&empty, &target}));
        const auto& patterns = t.tool->getCalibrationData().patterns;
        // One camera seeing the target is enough for the frame to be stored, and the camera
        // without a detection gets no entry.
        ASSERT_EQ(1u, patterns.size()) << c.swap;
        ASSERT_EQ(1u, patterns.begin()->second.size());
        EXPECT_EQ(c.expectedCamera, patterns.begin()->second.begin()->first) << c.swap;
    }
}

// While the capture waits for motion, still detections are kept in a window of five, so a long
// wait does not fill the store. The eight frames used all lie in the 9 frames of rest at the
// beginning.
TEST(CalibrationTrackerTest, StillTargetKeepsTheNewestFive) {
    VkTest::TempDir dir;
    Tool t(configXml(dir.dir(), "minMotionDurationSeconds=\"0.2\""));
    ASSERT_NE(nullptr, t.tool);
    const VIOCalibTest::SyntheticCapture capture(captureSettings(), t.tool->getConfig().DotPattern);
    const std::vector<AR::CV::Image8> images = capture.renderFrames(0, 8);
    for (int k = 0; k < 8; ++k) {
        EXPECT_TRUE(t.frame({&images[size_t(k)]}));
        // The sizes run 1, 2, 3, 4, 5, 5, 5, 5.
        EXPECT_EQ(std::min(k + 1, 5), int(t.tool->getCalibrationData().patterns.size())) << k;
    }
    // After frames 0 to 7 the window holds 3 to 7, so the oldest entry is frame 3.
    EXPECT_EQ(capture.frameTime(3), t.tool->getCalibrationData().patterns.begin()->first);
    EXPECT_EQ(DetectPatternsInImageStreamAndCalibrate::WAITING_FOR_MOTION, t.tool->getCaptureState());
}

// Still, moving, still: the update that completes five still detections takes the
// state from moving to done and runs the calibration once; later frames are refused.
TEST(CalibrationTrackerTest, MotionThenStillEndsTheCaptureInOneUpdate) {
    VkTest::TempDir dir;
    Tool t(configXml(dir.dir(), "minMotionDurationSeconds=\"0.3\""));
    ASSERT_NE(nullptr, t.tool);
    const VIOCalibTest::SyntheticCapture capture(captureSettings(), t.tool->getConfig().DotPattern);
    const int n = capture.numFrames();
    const std::vector<AR::CV::Image8> images = capture.renderFrames(0, n);
    VkTest::LogCapture log;
    // -1 means not seen yet; both variables keep the first frame at which the state was observed.
    int doneAt = -1;
    int movingFrom = -1;
    for (int k = 0; k < n; ++k) {
        // The state is read on both sides of the update to show that the step from moving to done
        // happens within a single call.
        const uint8_t before = t.tool->getCaptureState();
        const bool result = t.frame({&images[size_t(k)]});
        const uint8_t after = t.tool->getCaptureState();
        if (after == DetectPatternsInImageStreamAndCalibrate::MOVING && movingFrom < 0) movingFrom = k;
        if (doneAt < 0 && after == DetectPatternsInImageStreamAndCalibrate::DONE) {
            doneAt = k;
            EXPECT_EQ(DetectPatternsInImageStreamAndCalibrate::MOVING, before);
            // This update returns true although the calibration that it starts fails for lack of
            // IMU samples: the result tells that the frame was taken, not that the calibration
            // succeeded.
            EXPECT_TRUE(result);
        } else if (doneAt >= 0) {
            EXPECT_FALSE(result) << k;
        }
    }
    // 0.3 * 30 gives 9, so the two bounds below allow the motion to be noticed from frame 9 to
    // frame 16. The first frames of the ramp move the target too little to count.
    const int restFrames = int(0.3 * 30);
    EXPECT_GT(movingFrom, restFrames - 1);
    EXPECT_LT(movingFrom, restFrames + 8);
    // The five still detections of the end rest.
    const int endRestStart = int(std::ceil((0.3 + 0.6) * 30));
    EXPECT_GE(doneAt, endRestStart + 3);
    EXPECT_LE(doneAt, endRestStart + 4);
    EXPECT_EQ(1, log.countEnding(kRunMessage));
    // The capture has ended already, so this call returns true without another run, and the
    // message count stays at one.
    EXPECT_TRUE(t.tool->finishCalibration());
    EXPECT_EQ(1, log.countEnding(kRunMessage));
}

// A request ends the capture from any point, even with no frame seen. The first call runs the
// calibration and returns its failure, the second returns true because the capture is done, and
// the single message proves that nothing ran again.
TEST(CalibrationTrackerTest, FinishOnRequestRunsOnce) {
    VkTest::TempDir dir;
    Tool t(configXml(dir.dir(), ""));
    ASSERT_NE(nullptr, t.tool);
    VkTest::LogCapture log;
    EXPECT_FALSE(t.tool->finishCalibration());
    // Done means that the run has taken place, whatever its result.
    EXPECT_EQ(DetectPatternsInImageStreamAndCalibrate::DONE, t.tool->getCaptureState());
    EXPECT_TRUE(t.tool->finishCalibration());
    EXPECT_EQ(1, log.countEnding(kRunMessage));
    const AR::CV::Image8 im = blank(64, 48, seconds(1.0));
    EXPECT_FALSE(t.frame({&im}));
    // A frame that arrives after the end is turned away before it is counted.
    EXPECT_EQ(0u, t.tool->getFrameCount());
}

// The apex dot decides the place; a detection without it is at no place.
TEST(CalibrationTrackerTest, SamePlaceByTheApexDot) {
    VkTest::TempDir dir;
    Tool t(configXml(dir.dir(), ""));
    ASSERT_NE(nullptr, t.tool);
    const VIOCalib::DotPatternSpec spec(t.tool->getConfig().DotPattern);
    // Makes a detection whose one assigned dot is the apex, at index (17, 13), so the outcome of
    // samePlace depends on that dot's image position alone. The lambda holds spec by reference.
    auto apexAt = [&spec](float x, float y) {
        VIOCalib::Detected2DCalibPattern d(spec);
        d[AR::Math::Vec2I(17, 13)].assignDot(
            VIOCalib::DotPtr(new VIOCalib::DetectedDot(VIO::V2(x, y), 20.0f, VIO::M2x2(0.1f, 0.0f, 0.0f, 0.1f))));
        return d;
    };
    const VIOCalib::Detected2DCalibPattern empty(spec);
    // 1.9 pixels apart is still the same place, while 2.0 in the next check is not: the limit
    // itself is excluded.
    EXPECT_TRUE(t.tool->samePlace(apexAt(100.0f, 100.0f), apexAt(101.9f, 100.0f)));
    EXPECT_FALSE(t.tool->samePlace(apexAt(100.0f, 100.0f), apexAt(102.0f, 100.0f)));
    EXPECT_FALSE(t.tool->samePlace(apexAt(100.0f, 100.0f), empty));
    // Two detections without an apex do not match each other either, so missing dots cannot pass
    // for a target at rest.
    EXPECT_FALSE(t.tool->samePlace(empty, empty));

    VIOCalib::Detected2DCalibPatterns a, b, c;
    a.insert(std::make_pair(1u, apexAt(50.0f, 50.0f)));
    b.insert(std::make_pair(0u, apexAt(10.0f, 10.0f)));
    b.insert(std::make_pair(1u, apexAt(50.5f, 50.0f)));
    c.insert(std::make_pair(0u, apexAt(10.0f, 10.0f)));
    // The frames are compared by the cameras they share: a and b have camera 1 in common, 0.5
    // pixels apart. In a and c no camera is shared, so they are not at the same place, although
    // each has a valid detection.
    EXPECT_TRUE(t.tool->samePlace(a, b));
    EXPECT_FALSE(t.tool->samePlace(a, c));
    EXPECT_FALSE(t.tool->samePlace(a, VIOCalib::Detected2DCalibPatterns()));
}

// Builds a gyro and an accelerometer sample for one moment: s is in seconds, the first three
// values are the acceleration, the last three the angular rate.
VIOCalibTest::IMUPair pair(double s, float ax, float ay, float az, float wx, float wy, float wz) {
    VIOCalibTest::IMUPair p;
    p.gyro = AR::Common::SensorMeasurement<float>();
    p.accel = AR::Common::SensorMeasurement<float>();
    // Both samples get exactly the same time, cut to whole nanoseconds.
    p.gyro.timestamp = p.accel.timestamp = int64_t(s * 1e9);
    p.gyro.type = AR::Common::SENSOR_GYRO;
    p.accel.type = AR::Common::SENSOR_ACCELEROMETER;
    const float a[3] = {ax, ay, az}, w[3] = {wx, wy, wz};
    for (int i = 0; i < 3; ++i) {
        p.accel.data[i] = a[i];
        p.gyro.data[i] = w[i];
    }
    return p;
}

TEST(CalibrationTrackerTest, IMULimitsAreInclusiveWithExactReasons) {
    VkTest::TempDir dir;
    // Accelerations from 9.5 to 10.0 in magnitude pass, and rates up to 2. The values 9.75, 0.25,
    // 9.5 and 10 are exact in binary, so the cases on the limit do not hang on rounding.
    Tool t(configXml(dir.dir(), "", "<IMU gravity=\"9.75\"/><Validation maxAccelThreshold=\"0.25\" maxGyroThreshold=\"2\"/>"));
    ASSERT_NE(nullptr, t.tool);
    struct Case {
        VIOCalibTest::IMUPair pair;
        bool accepted;
        const char* reason;
    };
    // The first two cases sit on the upper and lower limit. The third reaches both limits at once:
    // (6, 0, 8) has the length 10 and the rate is 2. The last has an acceleration of exactly 9.75,
    // so the rate of 2.01 alone causes the refusal.
    const Case cases[] = {
        {pair(1.000, 10.0f, 0, 0, 0, 0, 0), true, ""},
        {pair(1.005, 0, 9.5f, 0, 0, 0, 0), true, ""},
        {pair(1.010, 6.0f, 0, 8.0f, 2.0f, 0, 0), true, ""},
        {pair(1.015, 10.001f, 0, 0, 0, 0, 0), false,
         "IMU measurement (10.001,0,0) is further than 0.25 from 9.75. Check your firmware build. Relax this check "
         "for very aggressive acceleration."},
        {pair(1.020, 0, -9.49f, 0, 0, 0, 0), false,
         "IMU measurement (0,-9.49,0) is further than 0.25 from 9.75. Check your firmware build. Relax this check "
         "for very aggressive acceleration."},
        {pair(1.025, 0, 9.75f, 0, 0, 0, 2.01f), false,
         "IMU measurement |(0,0,2.01)| is greater than 2. Check your firmware build. Relax this check for very "
         "aggressive acceleration."},
    };
    std::string reasons;
    uint32_t stored = 0;
    for (const Case& c : cases) {
        // A new capture for each case, so a count of one refers to this pair and not to earlier
        // ones.
        VkTest::LogCapture log;
        EXPECT_EQ(c.accepted, t.imu(c.pair)) << c.reason;
        if (c.accepted) {
            // Refused pairs must leave the store as it was, which the comparison after this branch
            // checks.
            ++stored;
        } else {
            reasons += std::string(c.reason) + "\n";
            EXPECT_EQ(1, log.countEnding(std::string("ERROR: ") + c.reason));
        }
        EXPECT_EQ(stored, t.tool->getNumIMUMeasurements());
    }
    // The report gathers one line per refusal, in the order in which the pairs came.
    EXPECT_EQ(reasons, t.tool->getReport().getFailureReasons().c_str());
}

TEST(CalibrationTrackerTest, DirectoryFailuresAreLogged) {
    VkTest::TempDir dir;
    {
        VkTest::LogCapture log;
        // "x" is not a number, so reading the configuration fails before any tool exists.
        Tool t(configXml(dir.dir(), "skipFrames=\"x\""));
        EXPECT_EQ(nullptr, t.tracker.get());
        EXPECT_EQ(1, log.countEnding("ERROR: Initialize calibration config from file failed"));
    }
    {
        // The parent folder is missing: the directory cannot be made.
        const std::string missing = dir.path("missing") + "/out";
        VkTest::LogCapture log;
        // Written out here because the save directory must lie below a folder that does not exist,
        // while the spreadsheet directory remains possible to make. The attempt is logged first
        // and its error after it, each with the full path.
        const std::string xml = "<Config><VIOCalib enabled=\"true\"><Save calibrationSaveDir=\"" + missing +
                                "\" calibrationCSVDir=\"" + dir.path("csv") + "\"/></VIOCalib></Config>";
        Tool t(xml);
        EXPECT_EQ(nullptr, t.tracker.get());
        EXPECT_EQ(1, log.countEnding("DEBUG: Creating " + missing));
        EXPECT_EQ(1, log.countEnding("DEBUG: Error creating " + missing));
    }
    {
        // A ready configuration whose target cannot be built.
        AR::Common::ConfigNode root;
        ASSERT_TRUE(root.setFromXMLString(configXml(dir.dir(), "").c_str()));
        VIOCalib::CalibConfig config(root);
        // The configuration was read without error and is changed afterwards, so the failure
        // arises when the tool sets up its pattern.
        config.DotPattern.apexDotIndexY = 1;
        VkTest::LogCapture log;
        // Constructed directly and not through the factory, so the half-made object can be
        // inspected: a failed setup shows in isInit, where the factory would hand back a null
        // pointer.
        DetectPatternsInImageStreamAndCalibrate tool(root, config, "direct");
        EXPECT_FALSE(tool.isInit());
        EXPECT_EQ(1, log.countEnding("ERROR: Setup dot pattern from calibration file failed"));
    }
}

// Making the tool clears its own earlier results from the debug directory. The files below show
// the limits: an unfamiliar name, the contents of a subfolder, the save directory above and
// symbolic links are left alone.
TEST(CalibrationTrackerTest, DebugDirectoryKeepsForeignFilesAndFolders) {
    VkTest::TempDir dir;
    const std::string dev = dir.path("out/dev");
    ASSERT_EQ(0, mkdir(dir.path("out").c_str(), 0750));
    ASSERT_EQ(0, mkdir(dev.c_str(), 0750));
    ASSERT_EQ(0, mkdir((dev + "/results").c_str(), 0750));
    ASSERT_TRUE(VkTest::TempDir::write(dir.path("out/keep.txt"), "mine"));
    ASSERT_TRUE(VkTest::TempDir::write(dev + "/notes.txt", "mine"));
    // The extension is one the tool uses for its images, so this file survives because the
    // clearing does not go down into folders.
    ASSERT_TRUE(VkTest::TempDir::write(dev + "/results/a.pgm", "mine"));
    ASSERT_TRUE(VkTest::TempDir::write(dir.path("elsewhere.pgm"), "mine"));
    // The link has an image name too, but it points out of the directory. Both the link and the
    // file behind it must survive.
    ASSERT_EQ(0, symlink(dir.path("elsewhere.pgm").c_str(), (dev + "/link.pgm").c_str()));
    // Names as earlier runs would have left them, one for each kind of output that is to be
    // removed.
    const char* toolFiles[] = {"Time=1.000s Cam 0  0 Threshold.pgm", "failureReport.log", "VIOCalibPoses.json",
                               "ModelSelectionResults.csv",       "device_calibration.xml",
                               "device_calibration-model3.xml",    "gs1mp_640x400_cam_config.xml"};
    for (const char* name : toolFiles) ASSERT_TRUE(VkTest::TempDir::write(dev + "/" + name, "old"));

    // The clearing happens while the tool is created; no frame or calibration is needed for it.
    Tool t(configXml(dir.dir(), ""));
    ASSERT_NE(nullptr, t.tool);
    for (const char* name : toolFiles) EXPECT_FALSE(VkTest::TempDir::exists(dev + "/" + name)) << name;
    EXPECT_EQ("mine", VkTest::TempDir::read(dev + "/notes.txt"));
    EXPECT_EQ("mine", VkTest::TempDir::read(dev + "/results/a.pgm"));
    EXPECT_EQ("mine", VkTest::TempDir::read(dir.path("out/keep.txt")));
    EXPECT_EQ("mine", VkTest::TempDir::read(dir.path("elsewhere.pgm")));
    struct stat info;
    // lstat looks at the link itself. stat would follow it and report on the file in the parent
    // folder, which the line above has already checked.
    EXPECT_EQ(0, lstat((dev + "/link.pgm").c_str(), &info));
}

// IMU pairs arrive on their own thread while frames run to the end of the capture;
// from the stop on, pairs are dropped and the store no longer changes.
TEST(CalibrationTrackerTest, IMUThreadBesideCameraThroughTheEnd) {
    VkTest::TempDir dir;
    Tool t(configXml(dir.dir(), "minMotionDurationSeconds=\"0.3\""));
    ASSERT_NE(nullptr, t.tool);
    const VIOCalibTest::SyntheticCapture capture(captureSettings(), t.tool->getConfig().DotPattern);
    const int n = capture.numFrames();
    // Rendered before the thread starts, so the camera loop below only hands over finished images.
    const std::vector<AR::CV::Image8> images = capture.renderFrames(0, n);
    // The logger's settings change only while no other thread logs.
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_ERROR);
    // These three are shared between the threads and are therefore atomic.
    std::atomic<bool> stop(false);
    std::atomic<int> acceptedAfterDone(0);
    std::atomic<int> calls(0);
    // The thread uses local variables by reference, so it must be joined before this function
    // returns. For that reason the checks between here and the join are EXPECT: a failing ASSERT
    // would leave the function with the thread still running.
    std::thread imuThread([&]() {
        for (int k = 0; !stop.load(); ++k) {
            // The state is read before the pair is offered. Read afterwards, it could be done for
            // a pair that was rightly accepted just before the end, and that pair would be counted
            // as an error.
            const bool doneBefore = t.tool->getCaptureState() == DetectPatternsInImageStreamAndCalibrate::DONE;
            // Capture time advances by 5 ms with each pair, regardless of how fast the thread
            // really runs.
            const bool accepted = t.imu(capture.imu(k * 0.005));
            if (doneBefore && accepted) ++acceptedAfterDone;
            ++calls;
            std::this_thread::yield();
        }
    });
    // The frames begin once the IMU thread runs: on a loaded host its start
    // has come after a short capture had already ended.
    EXPECT_TRUE(
        VkTest::becomesTrueWithin(VkTest::kReturnLimit, [&] { return t.tool->getNumIMUMeasurements() > 0; }));
    // The results are not checked, because frames after the end of the capture are refused.
    for (int k = 0; k < n; ++k) t.frame({&images[size_t(k)]});
    // The capture is done by now, so this number has to be final even though the other thread is
    // still offering pairs.
    const uint32_t storedAtEnd = t.tool->getNumIMUMeasurements();
    // The IMU thread goes on offering pairs after the capture has ended.
    const int callsAtEnd = calls.load();
    // At least 100 further calls make the comparison of the store meaningful: without them it
    // could hold merely because nobody offered a pair.
    EXPECT_TRUE(VkTest::becomesTrueWithin(VkTest::kReturnLimit, [&] { return calls.load() >= callsAtEnd + 100; }));
    stop.store(true);
    // After the join no pair is in progress, so the state, the store and the counters can be
    // compared without a race.
    imuThread.join();
    EXPECT_EQ(DetectPatternsInImageStreamAndCalibrate::DONE, t.tool->getCaptureState());
    EXPECT_EQ(storedAtEnd, t.tool->getNumIMUMeasurements());
    EXPECT_EQ(0, acceptedAfterDone.load());
    EXPECT_GT(storedAtEnd, 0u);
    // No sample was refused, and the run found them (this short capture then fails
    // the motion checks).
    const std::string reasons = t.tool->getReport().getFailureReasons().c_str();
    // This text would occur in the reason for a refused pair, which begins with "IMU measurement
    // (" or "IMU measurement |(".
    EXPECT_EQ(std::string::npos, reasons.find("IMU measurement")) << reasons;
    EXPECT_EQ(std::string::npos, reasons.find("IMU measurements. Many more expected.")) << reasons;
}

// The run's first check comes before the detectors' statistics: with one IMU pair
// nothing of them is written; with two the statistics go to the report and the
// detection file, and the run goes on.
TEST(CalibrationTrackerTest, RunNeedsMoreThanOneIMUPair) {
    for (int pairs : {1, 2}) {
        VkTest::TempDir dir;
        Tool t(configXml(dir.dir(), ""));
        ASSERT_NE(nullptr, t.tool);
        // A single blank frame gives the detectors something to count, with no target found; that
        // is the "Detected 0" message expected below.
        const AR::CV::Image8 im = blank(64, 48, seconds(1.0));
        EXPECT_TRUE(t.frame({&im}));
        // A magnitude of 9.79 with no rotation passes the intake limits, so the number stored
        // equals the number offered.
        for (int k = 0; k < pairs; ++k) EXPECT_TRUE(t.imu(pair(1.0 + 0.005 * k, 0, 9.79f, 0, 0, 0, 0)));
        VkTest::LogCapture log(AR::Common::Logger::LEVEL_DEBUG);
        // Both runs fail, with one pair and with two; the test tells them apart by how far they
        // got.
        EXPECT_FALSE(t.tool->finishCalibration());
        const std::string reasons = t.tool->getReport().getFailureReasons().c_str();
        const std::string report = t.tool->getReport().getReport().c_str();
        const bool statsWritten = VkTest::TempDir::exists(dir.path("csv/DetectionResults.csv"));
        if (pairs == 1) {
            EXPECT_EQ("Only 1 IMU measurements. Many more expected.\n", reasons);
            // The two headings follow each other with just blank lines between them, so the
            // detection section is empty. With two pairs the same text must be absent.
            EXPECT_NE(std::string::npos, report.find("***Pattern detection***\n\n\n***Pattern selection***"));
            EXPECT_FALSE(statsWritten);
            EXPECT_EQ(0, log.count("calibration targets."));
        } else {
            EXPECT_EQ(std::string::npos, reasons.find("IMU measurements. Many more expected."));
            EXPECT_EQ(std::string::npos, report.find("***Pattern detection***\n\n\n***Pattern selection***"));
            EXPECT_TRUE(statsWritten);
            EXPECT_EQ(1, log.countEnding("DEBUG: Detected 0 calibration targets."));
        }
        // The failure report holds the reasons.
        const std::string failure = VkTest::TempDir::read(dir.path("out/dev/failureReport.log"));
        // Compares the first reason alone, cut at its newline: with one pair that is the IMU
        // count, with two whatever stopped the run later.
        EXPECT_NE(std::string::npos, failure.find("Fail reason: " + reasons.substr(0, reasons.find('\n'))));
    }
}

// The motion-capture mode localises the camera with a stored calibration and
// writes only the pose file.
TEST(CalibrationTrackerTest, MocapModeWritesThePosesOfEveryDetection) {
    VkTest::TempDir dir;
    const std::string stored = dir.path("stored.xml");
    const std::string missing = dir.path("missing.xml");
    // The missing file comes first and shows the failure; the second pass writes the stored
    // calibration and goes through to the pose file.
    for (const std::string& file : {missing, stored}) {
        // The tool is made before either file exists and is accepted nevertheless. The calibration
        // is loaded during finishCalibration, so the stored file just has to be there by then.
        Tool t(configXml(dir.dir(), "mocapModeCalibrationFile=\"" + file + "\""));
        ASSERT_NE(nullptr, t.tool);
        const VIOCalibTest::SyntheticCapture capture(captureSettings(), t.tool->getConfig().DotPattern);
        if (file == stored) {
            // The true camera as a device calibration.
            VIOCalib::CalibConfig saving = t.tool->getConfig();
            // Saved to the top of the temporary directory and not to "out", because a check below
            // requires that the mode itself writes no device calibration there.
            saving.Save.calibrationSaveDir = dir.dir().c_str();
            saving.Save.debugSaveDir = saving.Save.calibrationSaveDir;
            saving.Save.calibrationResultsCSV = "";
            VIOCalib::ImageConfigs configs;
            // One entry for the single camera, with the size of the rendered images.
            configs.push_back(VIOCalib::ImageConfig());
            configs[0].width = 640;
            configs[0].height = 480;
            VIOCalib::CalibrationReport scratch("stored");
            VIOCalib::SaveCalibration::saveCalibration(configs, saving, VIOCalib::IMUParams(), scratch, capture.rig());
            // The saving chooses its own file name, so the result is moved to the name that the
            // tool was configured with.
            ASSERT_EQ(0, std::rename(dir.path("device_calibration.xml").c_str(), stored.c_str()));
        }
        // Frames 10 to 15 lie just after the 9 frames of rest. The target is moving there, so the
        // detections are not reduced to the newest five as they would be at rest.
        const std::vector<AR::CV::Image8> images = capture.renderFrames(10, 6);
        for (const AR::CV::Image8& im : images) EXPECT_TRUE(t.frame({&im}));
        // Two pairs are the fewest that pass the first check of the run.
        for (int k = 0; k < 2; ++k) EXPECT_TRUE(t.imu(capture.imu(0.3 + 0.005 * k)));
        // Taken before the run, so the times and their number can be compared with the log message
        // and the pose file.
        std::vector<uint64_t> times;
        for (const auto& frame : t.tool->getCalibrationData().patterns) times.push_back(frame.first.getAsNanoSeconds());
        // The detector may miss up to two of the six moving frames.
        ASSERT_GE(times.size(), 4u);
        VkTest::LogCapture log(AR::Common::Logger::LEVEL_DEBUG);
        const bool ok = t.tool->finishCalibration();
        EXPECT_EQ(1, log.countEnding("DEBUG: MocapMode: Loading calibration from " + file +
                                     " and localising camera w.r.t " + std::to_string(times.size()) + " targets."));
        const std::string reasons = t.tool->getReport().getFailureReasons().c_str();
        if (file == missing) {
            EXPECT_FALSE(ok);
            EXPECT_EQ("Failed to load " + missing + "\n", reasons);
            EXPECT_FALSE(VkTest::TempDir::exists(dir.path("out/dev/VIOCalibPoses.json")));
            // With no calibration loaded there are no poses to compare, so the rest of the checks
            // apply to the stored file alone.
            continue;
        }
        EXPECT_TRUE(ok) << reasons;
        EXPECT_EQ("", reasons);
        EXPECT_FALSE(VkTest::TempDir::exists(dir.path("out/device_calibration.xml")));
        // The times found in the pose file must equal the detection times in number and order, so
        // a pose that is missing or extra fails here.
        EXPECT_EQ(times, VIOCalibTest::checkPoseFile(dir.path("out/dev/VIOCalibPoses.json"), capture));
    }
}

}  // namespace
