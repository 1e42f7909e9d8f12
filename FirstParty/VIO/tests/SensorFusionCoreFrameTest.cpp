// The frame pipeline of the default tracker: refusals, the first frame, the
// keyframe and detection rules, and the tracking-state machine with a mapper
// and a relocator of the test's own.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "AR/Common/ConfigNode.h"
#include "VIO/SensorFusionCore.h"
#include "VIO/SlidingWindowManager.h"
#include "VkTest/LogCapture.h"
#include "VkTest/TempDir.h"

namespace {

using AR::Common::ConfigNode;
using AR::CV::Image8;

// Both cameras are 64 x 48 without distortion, and the second carries a rig offset of 0.1. The
// sizes must agree with the images built in frame(), since a left image of another size is
// refused.
const char* const kCameras =
    "<Camera id=\"0\" name=\"left\"><Calibration size=\"64 48\" focal_length=\"40 40\" principal_point=\"32 24\" "
    "radial_distortion_8=\"0 0 0 0 0 0 0 0\"/></Camera>"
    "<Camera id=\"1\" name=\"right\"><Calibration size=\"64 48\" focal_length=\"40 40\" principal_point=\"32 24\" "
    "radial_distortion_8=\"0 0 0 0 0 0 0 0\"/><Rig stereoRig=\"0.1 0 0 0 0 0\"/></Camera>";
const char* const kStateinit = "<SFConfig><Stateinit tbc=\"0 0 0\" ombc=\"0 0 0\" aBias=\"0.01 0 0\"/></SFConfig>";
// All times are in nanoseconds: the first frame at 1 s, then one frame every 33 ms and one IMU
// pair every 5 ms.
const int64_t kFirstFrame = 1000000000;
const int64_t kFramePeriod = 33000000;
const int64_t kImuPeriod = 5000000;

// Opens the two update entry points to the tests, so the fixture can hand over IMU pairs and
// frames by direct calls and look at the core's state after each one.
class TestCore : public VIO::SensorFusionCore {
public:
    using VIO::SensorFusionCore::cameraUpdate_int;
    using VIO::SensorFusionCore::imuUpdate_int;
};

// Uses EXPECT because the fatal ASSERT macros only work in functions returning void. A parse error
// is recorded with its XML and the node is still returned.
std::unique_ptr<ConfigNode> parse(const std::string& xml) {
    std::unique_ptr<ConfigNode> node(new ConfigNode());
    EXPECT_TRUE(node->setFromXMLString(xml.c_str())) << xml;
    return node;
}

// Draws a checkerboard of 4 x 4 pixel blocks in value and value + 40, so 120 and 160 by default; a
// value above 215 would wrap in uint8_t. The pattern does not depend on the stamp, so successive
// frames look like a camera at rest.
std::unique_ptr<Image8> makeImage(int w, int h, int64_t stamp, uint8_t value = 120) {
    std::unique_ptr<Image8> image(new Image8());
    EXPECT_TRUE(image->allocPixels(AR::CV::PixelPos(w, h), AR::Common::MEMORY_ALIGNMENT_16));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) image->at(x, y) = uint8_t(value + ((x / 4 + y / 4) % 2) * 40);
    image->setDataTimestamp(AR::Common::TimeStamp::fromNanoSeconds(uint64_t(stamp)));
    return image;
}

// Gives each field a recognisable value, so a test can tell whether the core wrote the caller's
// status. A pose_quality still at 0.25 and bits still at 8 mean that it was left alone.
VIO::TrackingStatus sentinelStatus() {
    VIO::TrackingStatus s;
    s.pose_quality = 0.25f;
    s.sensor_quality = 0.5f;
    s.camera_quality = 0.75f;
    s.failStatus.bits = 8;
    s.pose.translation() = AR::Math::Vec3F(7.0f, 8.0f, 9.0f);
    return s;
}

// A mapper that offers a fixed number of map features and tracks a fixed number of them.
class FakeMapper : public VIO::IVIOMapper {
public:
    // Together with tracked this sets the share of map features found per frame: 3 of 10 is 0.3,
    // below the 0.5 average a relocated pose needs.
    int offered = 10;
    int tracked = 3;
    bool sourceMap = true;
    int postTracks = 0;
    int preintegratorResets = 0;
    int resets = 0;
    // Owns the offered features, while offeredFeatures holds plain pointers to them. Since each
    // one is allocated separately, growing the pool does not move them.
    std::vector<std::unique_ptr<VIO::InStateFeature>> pool;
    VIO::FeatureBasePtrVector features;
    VIO::FeatureBasePtrVector offeredFeatures;
    AR::Common::Vector<VIO::MapPointIdVector> idsPerImage;

    bool init(const VIO::SensorFusionParameters&, const VIO::FullStereoCameraCalibration&, VIO::StateManager&,
              const ConfigNode&) override {
        return true;
    }
    void reset() override { ++resets; }
    void preTrack(const VIO::ImgPyramids&, const VIO::SE3Pose&, VIO::KPI::Stats&) override {}
    VIO::FeatureBasePtrVector& getFeaturesToTrack(const VIO::InStateFeatureVector&, const VIO::OutStateFeaturePtrVector&,
                                                  int, const VIO::ImgPyramids&,
                                                  const AR::Common::Vector<VIO::TaskPerCamera>&,
                                                  VIO::KPI::Stats&) override {
        while (int(pool.size()) < offered) pool.emplace_back(new VIO::InStateFeature());
        // The list is rebuilt on each call while the pool only grows, so the same features are
        // offered again in every frame. The returned reference is to a member and its contents
        // change with the next call.
        offeredFeatures.clear();
        for (int i = 0; i < offered; ++i) offeredFeatures.push_back(pool[size_t(i)].get());
        return offeredFeatures;
    }
    VIO::FeatureBasePtrVector& getFeatures() override { return features; }
    const VIO::FeatureBasePtrVector& getSelectedFeatures() const override { return features; }
    void addFeatures(const VIO::InStateFeatureVector&, VIO::KPI::Stats&) override {}
    void addIMUMeasurements(const SensorMeasurement&, const SensorMeasurement&) override {}
    void postTrack(const VIO::ImgPyramids&, VIO::Results&, const VIO::InStateFeatureVector&,
                   const VIO::OutStateFeaturePtrVector&, const VIO::MapPointIdVector&,
                   const VIO::MapPointVector&) override {
        ++postTracks;
    }
    void setupMeasurement(const VIO::ImgPyramids&, const VIO::SE3Pose&) override {}
    // Both overloads ignore the frame and return the preset number. The trackability score
    // therefore depends on the test's settings and not on what the tracker finds in the images.
    int countTracked(const VIO::FrameId&) const override { return tracked; }
    int countTracked(const VIO::ImgPyramids&) const override { return tracked; }
    int relocate(const VIO::ImgPyramids&, VIO::SE3Pose&) override { return 1; }
    bool isSourceMapInitialized() const override { return sourceMap; }
    const AR::Common::Vector<VIO::MapPointIdVector>& getTrackedMapPointIdsPerImage() const override {
        return idsPerImage;
    }
    void resetIMUPreintegrator() override { ++preintegratorResets; }
    TrackerInterface::AnchorList getAnchorData() const override { return TrackerInterface::AnchorList(); }
    bool getPointCloud(VIO::PointCloud& cloud, const VIO::M3x3&) const override {
        cloud.count = 0;
        return true;
    }
};

// A relocator whose answer is set by its public fields. The defaults describe an accepted
// relocation with 40 inliers, and a test changes only the field it is about, such as the result,
// the inliers or the keyframe count.
class FakeRelocator : public VIO::IVIORelocator {
public:
    int result = 0;
    int inliers = 40;
    float ratio = 0.5f;
    int keyframes = 10;
    int calls = 0;
    VIO::SE3Pose pose;

    bool init(const VIO::SensorFusionParameters&, const VIO::FullStereoCameraCalibration&,
              const ConfigNode&) override {
        return true;
    }
    int relocate(const VIO::ImgPyramids& p, float& r, VIO::SE3Pose& out, VIO::MapPointIdVector& ids,
                 VIO::MapPointVector& points) override {
        // Forwards to the asynchronous variant, so both entry points give the same answer and add
        // one to calls.
        return relocateAsync(p, r, out, ids, points);
    }
    int relocateAsync(const VIO::ImgPyramids&, float& r, VIO::SE3Pose& out, VIO::MapPointIdVector& ids,
                      VIO::MapPointVector& points) override {
        ++calls;
        // Any result other than 0 returns before the outputs are touched, so the caller's ratio,
        // pose, ids and points stay as they were.
        if (result != 0) return result;
        r = ratio;
        out = pose;
        // Ids and points grow together and stay paired by index. The interface returns no separate
        // inlier count, so the length of these lists is what carries it.
        for (int i = 0; i < inliers; ++i) {
            ids.push_back(i);
            points.push_back(VIO::V3(0.0f, 0.0f, 1.0f));
        }
        return 0;
    }
    int getNumKeyframes() const override { return keyframes; }
    void* getRelocatorFeatureDatabase() override { return nullptr; }
    void* getLoopDetector() override { return nullptr; }
    void markMapPoints(AR::Common::Vector<std::pair<int32_t, bool>>&) const override {}
};

class SensorFusionCoreFrameTest : public ::testing::Test {
protected:
    // Builds a fresh core with the given XML placed inside SFConfig and sets both clocks back, so
    // a test may call it once per table row. It must run before frame(), as core is null until
    // then. The IMU clock starts 100 ms before the first frame.
    void startCore(const std::string& sfConfig = std::string()) {
        core.reset(new TestCore());
        std::unique_ptr<ConfigNode> a = parse("<Config><SFConfig>" + sfConfig + "</SFConfig></Config>");
        std::unique_ptr<ConfigNode> b = parse("<DeviceConfiguration>" + std::string(kStateinit) + kCameras +
                                              "</DeviceConfiguration>");
        ASSERT_TRUE(core->init(*a, *b, nullptr));
        imuTime = kFirstFrame - 100000000;
        frameTime = kFirstFrame;
    }

    // IMU pairs at rest up to 10 ms past the frame, then the frame.
    bool frame(VIO::TrackingStatus& status, int width = 64, bool withLeft = true) {
        // imuTime carries over between calls, so no pair is sent twice. The first frame is
        // preceded by 23 pairs, from 900 ms to 1010 ms; the second, at 1033 ms, needs only 6 more,
        // from 1015 ms to 1040 ms.
        for (; imuTime <= frameTime + 10000000; imuTime += kImuPeriod) {
            AR::Common::SensorMeasurement<float> gyro = {}, accel = {};
            gyro.timestamp = imuTime;
            accel.timestamp = imuTime;
            // An accelerometer at rest measures the reaction to gravity, here along z, while the
            // gyro data stay zero.
            accel.data[2] = 9.81f;
            gyro.type = 1;
            VIO::HRpose pose;
            core->imuUpdate_int(gyro, accel, pose);
        }
        // The image list is given raw pointers, so these owners have to live until
        // cameraUpdate_int returns. Only the left image takes the requested width.
        std::unique_ptr<Image8> left = makeImage(width, 48, frameTime), right = makeImage(64, 48, frameTime);
        VIO::ImgPtrVector images(2);
        if (withLeft) images.addImage(0, left.get());
        images.addImage(1, right.get());
        const bool processed = core->cameraUpdate_int(images, status);
        // Advances even when the frame was refused, so the next frame has a later stamp either
        // way.
        frameTime += kFramePeriod;
        return processed;
    }

    // The order of these two members matters: inDir is built from dir, and as members are
    // destroyed in reverse, it goes before the directory does.
    VkTest::TempDir dir;
    VkTest::ScopedWorkingDir inDir{dir.dir()};
    std::unique_ptr<TestCore> core;
    int64_t imuTime = 0;
    int64_t frameTime = 0;
};

TEST_F(SensorFusionCoreFrameTest, RefusedFrames) {
    VkTest::LogCapture log;
    TestCore uninitialised;
    VIO::TrackingStatus status = sentinelStatus();
    std::unique_ptr<Image8> left = makeImage(64, 48, kFirstFrame);
    VIO::ImgPtrVector images(1);
    images.addImage(0, left.get());
    // An uninitialised core logs an error yet returns true, unlike the wrong size and the missing
    // left image below, which return false.
    EXPECT_TRUE(uninitialised.cameraUpdate_int(images, status));
    EXPECT_EQ(1, log.countEnding("ERROR: predict() called without initializing SensorFusionCore"));

    startCore();
    log.clear();
    EXPECT_FALSE(frame(status, 60));
    EXPECT_EQ(1, log.countEnding(
                     "ERROR: Input frame size does not match calibration size. Input 60 48, calibration 64 48"));
    EXPECT_FALSE(frame(status, 64, false));
    EXPECT_EQ(1, log.countEnding("WARNING: Left frame missing--no update"));
    // The same status went through all three refusals, so the values from sentinelStatus show that
    // none of them wrote it.
    EXPECT_EQ(0.25f, status.pose_quality);
    EXPECT_EQ(8u, status.failStatus.bits);
}

TEST_F(SensorFusionCoreFrameTest, FirstFramesGoToTheBootstrapAndLeaveTheStatus) {
    VkTest::LogCapture quiet(AR::Common::Logger::LEVEL_OFF);
    startCore();
    std::unique_ptr<FakeMapper> mapper(new FakeMapper());
    // The core takes ownership in the next line. The raw pointer keeps the counters readable for
    // as long as the core holds this mapper.
    FakeMapper* m = mapper.get();
    core->setMapperForTesting(std::move(mapper));
    for (int i = 0; i < 3; ++i) {
        VIO::TrackingStatus status = sentinelStatus();
        EXPECT_TRUE(frame(status)) << i;
        EXPECT_EQ(0.25f, status.pose_quality) << i;
        EXPECT_EQ(8u, status.failStatus.bits) << i;
        EXPECT_EQ(AR::Math::Vec3F(7.0f, 8.0f, 9.0f), status.pose.translation()) << i;
    }
    // Three frames were counted, and the frame time is that of the last: 1000 ms + 2 * 33 ms =
    // 1066 ms. Each frame reset the preintegrator once and none got as far as postTrack, as the
    // state is still uninitialised.
    EXPECT_EQ(3, core->getFrameTime().mFrameIdx);
    EXPECT_EQ(kFirstFrame + 2 * kFramePeriod, core->getFrameTime().mFrameTime);
    EXPECT_EQ(3, m->preintegratorResets);
    EXPECT_EQ(0, m->postTracks);
    EXPECT_EQ(VIO::VIOSTATE_UNINITIALIZED, core->getVIOState());
}

TEST_F(SensorFusionCoreFrameTest, KeyframeRules) {
    struct Case {
        const char* name;
        std::string config;
        bool lastFrameWasKeyframe;
        bool expected;
    };
    // With a minimum of 0 the feature count can't be too low, so the rows using it reach the
    // motion rules. A threshold of 0 in turn lets the moved and rotated rows pass although no
    // frame is ever fed in.
    const std::string enough = "<Features minInState=\"0\"/>";
    const Case cases[] = {
        {"too few features", "", false, true},
        {"too few, right after a keyframe", "", true, true},
        {"too few, right after a keyframe, no consecutive keyframes", "<Features consecutiveFramesVIOKFs=\"false\"/>",
         true, false},
        {"enough features, moved", enough + "<Keyframeselection minTranslation=\"0\"/>", false, true},
        {"enough features, moved right after a keyframe", enough + "<Keyframeselection minTranslation=\"0\"/>", true,
         false},
        {"enough features, rotated", enough + "<Keyframeselection minRotation=\"0\"/>", false, true},
        {"enough features, still", enough, false, false},
    };
    for (const Case& c : cases) {
        VkTest::LogCapture quiet(AR::Common::Logger::LEVEL_OFF);
        startCore(c.config);
        core->setTrackingStateForTesting(VIO::VIOSTATE_TRACKING, true);
        // No pose in the window yet: always a keyframe.
        EXPECT_TRUE(core->checkForNewKeyframe()) << c.name;
        // Puts a first pose into the window. Without it checkForNewKeyframe would return true for
        // every row, as just seen, and the table would not be tested.
        VIO::SlidingWindowManager(core->stateManagerForTesting()).appendIMUState();
        // The frame clock is at -1 before any frame.
        core->setLastKeyframeForTesting(c.lastFrameWasKeyframe ? -2 : 5);
        // With the clock at -1, a last keyframe of -2 is the frame directly before, while 5 is
        // not. Being right after a keyframe suppresses one in the moved row, but with too few
        // features it does so only when consecutive keyframes are switched off.
        EXPECT_EQ(c.expected, core->checkForNewKeyframe()) << c.name;
    }
    VkTest::LogCapture log;
    startCore();
    EXPECT_FALSE(core->checkForNewKeyframe());
    EXPECT_EQ(1, log.countEnding("ERROR: checkForNewKeyframe return false because !mStateVectorInitialized"));
}

TEST_F(SensorFusionCoreFrameTest, DetectionRules) {
    struct Case {
        int option;
        bool newKeyframe;
        std::string extra;
        bool expected;
    };
    const std::string enough = "<Features minInState=\"0\"/>";
    // Option 0 detects on every frame, option 1 only on keyframes, and option 3 not even on a
    // keyframe. Option 2 depends on the in-state features, so it appears with and without the
    // minimum of 0.
    const Case cases[] = {
        {0, false, "", true},     {0, true, "", true},      {1, false, "", false},     {1, true, "", true},
        // Option 2 with too few in-state features: always.
        {2, true, "", true},      {2, false, "", true},
        // Option 2 with enough: only on frames that are not keyframes.
        {2, true, enough, false}, {2, false, enough, true}, {3, true, "", false},
    };
    for (const Case& c : cases) {
        VkTest::LogCapture quiet(AR::Common::Logger::LEVEL_OFF);
        startCore("<Keypointdetector frequencyOption=\"" + std::to_string(c.option) + "\"/>" + c.extra);
        core->setNewKeyframeForTesting(c.newKeyframe);
        EXPECT_EQ(c.expected, core->checkForCornerDetection()) << c.option << c.newKeyframe << c.extra;
    }
    // As many out-of-state features as allowed: no detection whatever the option.
    VkTest::LogCapture quiet(AR::Common::Logger::LEVEL_OFF);
    // Option 0 would always detect, so a false result can only come from the limit of 2. One
    // feature is still below it, the second reaches it.
    startCore("<Keypointdetector frequencyOption=\"0\"/><Features maxOutState=\"2\"/>");
    VIO::OutStateFeature a, b;
    core->outStateFeaturesForTesting().push_back(&a);
    EXPECT_TRUE(core->checkForCornerDetection());
    core->outStateFeaturesForTesting().push_back(&b);
    EXPECT_FALSE(core->checkForCornerDetection());
    // The core holds pointers to two locals that end with this test body, while the fixture
    // destroys the core later. Clearing the list keeps it from holding dangling pointers.
    core->outStateFeaturesForTesting().clear();
}

TEST_F(SensorFusionCoreFrameTest, RelocatedPoseFailsWithThreeOfTenTracked) {
    VkTest::LogCapture log;
    startCore("<Logging level=\"5\"/>");
    std::unique_ptr<FakeMapper> mapper(new FakeMapper());
    FakeMapper* m = mapper.get();
    std::shared_ptr<FakeRelocator> relocator(new FakeRelocator());
    relocator->pose.translation() = AR::Math::Vec3F(0.5f, 0.0f, 0.0f);
    core->setMapperForTesting(std::move(mapper));
    core->setRelocatorForTesting(relocator);
    // Starts in the relocation state with the filter uninitialised, so the first frame already
    // asks the relocator. The steps below share one core and one status, and each relies on the
    // state the one before it left.
    core->setTrackingStateForTesting(VIO::VIOSTATE_ACTIVATE_RELOCATOR, false);

    // Not ready yet: the state stays and the caller's status is not written.
    relocator->result = 2;
    VIO::TrackingStatus status = sentinelStatus();
    EXPECT_TRUE(frame(status));
    EXPECT_EQ(VIO::VIOSTATE_ACTIVATE_RELOCATOR, core->getVIOState());
    EXPECT_EQ(0.25f, status.pose_quality);
    EXPECT_EQ(1, log.count("DEBUG: updateRelocator returned FAILED/AGAIN"));

    // Too few inliers: rejected.
    relocator->result = 0;
    // The relocator itself reports success here. The core turns the pose down because 30 inliers
    // are too few, whereas 40 are enough in the next step.
    relocator->inliers = 30;
    EXPECT_TRUE(frame(status));
    EXPECT_EQ(VIO::VIOSTATE_ACTIVATE_RELOCATOR, core->getVIOState());

    // Accepted: relocated and restarted in the same frame, the status written with IN_RECOVERY.
    relocator->inliers = 40;
    EXPECT_TRUE(frame(status));
    EXPECT_EQ(1, log.count("DEBUG: updateRelocator returned SUCCESS"));
    EXPECT_EQ(1, log.countEnding("INFO: VIOState = VIOSTATE_TESTING_RELOCATED_POSE"));
    EXPECT_EQ(VIO::VIOSTATE_TESTING_RELOCATED_POSE, core->getVIOState());
    EXPECT_TRUE(core->isStateVectorInitialized());
    EXPECT_EQ(16u, status.failStatus.bits & 16u);
    EXPECT_EQ(0.0f, status.pose_quality);
    // The accepted relocation resets the mapper once. The two earlier attempts did not, or the
    // count would be higher.
    EXPECT_EQ(1, m->resets);

    // Five frames each tracking 3 of 10 offered: 1.5 < 0.5 * 5.
    for (int i = 0; i < 5; ++i) {
        // Each frame adds 3 / 10 = 0.3 to the score, which makes 1.5 after five. The state must
        // hold during all five, because the verdict only falls on the sixth frame.
        EXPECT_TRUE(frame(status)) << i;
        EXPECT_EQ(VIO::VIOSTATE_TESTING_RELOCATED_POSE, core->getVIOState()) << i;
    }
    EXPECT_EQ(1, log.count("INFO: numFramesTestedRelocatedPose = 5, relocatedPoseTrackabilityScore = 1.500000"));
    // The average needed is 0.5 per frame, or 2.5 in total, so 1.5 fails. The core goes back to
    // asking the relocator and drops the filter state.
    EXPECT_TRUE(frame(status));
    EXPECT_EQ(1, log.countEnding("DEBUG: Relocate failed"));
    EXPECT_EQ(VIO::VIOSTATE_ACTIVATE_RELOCATOR, core->getVIOState());
    EXPECT_FALSE(core->isStateVectorInitialized());
    EXPECT_EQ(0, log.asserts("mResults.trackingStatus.pose_quality == 0.f"));
}

TEST_F(SensorFusionCoreFrameTest, RelocatedPosePassesWithEnoughTracked) {
    VkTest::LogCapture log;
    startCore();
    std::unique_ptr<FakeMapper> mapper(new FakeMapper());
    // 6 of 10 gives 0.6 per frame and 3.0 after five, above the 2.5 needed.
    mapper->tracked = 6;
    std::shared_ptr<FakeRelocator> relocator(new FakeRelocator());
    core->setMapperForTesting(std::move(mapper));
    core->setRelocatorForTesting(relocator);
    core->setTrackingStateForTesting(VIO::VIOSTATE_ACTIVATE_RELOCATOR, false);
    VIO::TrackingStatus status;
    // Seven frames are needed: one to relocate, five to collect the score and one to decide.
    for (int i = 0; i < 7; ++i) EXPECT_TRUE(frame(status)) << i;
    EXPECT_EQ(1, log.countEnding("DEBUG: Relocate succeeded"));
    EXPECT_EQ(VIO::VIOSTATE_TRACKING, core->getVIOState());
    EXPECT_EQ(0u, status.failStatus.bits & 16u);
}

TEST_F(SensorFusionCoreFrameTest, LostTrackingRelocatesOrResetsTheMap) {
    struct Case {
        const char* name;
        int keyframes;
        int32_t state;
        int smallMapResets;
        int relocations;
    };
    // The keyframe count decides what happens after tracking is lost. With 10 the map is worth
    // relocating in, so the state changes and a relocation is counted; with 4 the map is reset and
    // the state stays at tracking. In both cases the filter ends uninitialised.
    const Case cases[] = {
        {"large map", 10, VIO::VIOSTATE_ACTIVATE_RELOCATOR, 0, 1},
        {"small map", 4, VIO::VIOSTATE_TRACKING, 1, 0},
    };
    for (const Case& c : cases) {
        VkTest::LogCapture log;
        // One frame without tracked features takes the tracking score to 0.
        startCore("<Reset numFramesZeroMeas=\"1\"/>");
        std::unique_ptr<FakeMapper> mapper(new FakeMapper());
        std::shared_ptr<FakeRelocator> relocator(new FakeRelocator());
        relocator->keyframes = c.keyframes;
        core->setMapperForTesting(std::move(mapper));
        core->setRelocatorForTesting(relocator);
        core->setTrackingStateForTesting(VIO::VIOSTATE_TRACKING, true);
        VIO::TrackingStatus status;
        EXPECT_TRUE(frame(status)) << c.name;
        EXPECT_EQ(c.state, core->getVIOState()) << c.name;
        EXPECT_EQ(c.smallMapResets, core->getResetState().numSmallMapResets) << c.name;
        EXPECT_EQ(c.relocations, core->getResetState().numRelocations) << c.name;
        EXPECT_FALSE(core->isStateVectorInitialized()) << c.name;
        EXPECT_EQ(0.0f, status.pose_quality) << c.name;
    }
}

TEST_F(SensorFusionCoreFrameTest, WithoutARelocatorTheStateStaysAndTheFilterResets) {
    VkTest::LogCapture log;
    startCore("<Reset numFramesZeroMeas=\"1\"/>");
    // No relocator is set, so there is nothing to switch to when tracking is lost. The filter
    // reset is counted in numResets, and the recovery bit 16 stays clear because no relocation was
    // started.
    core->setTrackingStateForTesting(VIO::VIOSTATE_TRACKING, true);
    VIO::TrackingStatus status;
    EXPECT_TRUE(frame(status));
    EXPECT_EQ(VIO::VIOSTATE_TRACKING, core->getVIOState());
    EXPECT_EQ(1, core->getResetState().numResets);
    EXPECT_EQ(1, log.count("DEBUG: RESET-START 1 t="));
    // Too few features tracked with a low pose score: bit 0.
    EXPECT_EQ(1u, status.failStatus.bits & 1u);
    EXPECT_EQ(0u, status.failStatus.bits & 16u);
}

}  // namespace
