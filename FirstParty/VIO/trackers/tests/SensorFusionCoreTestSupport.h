// Test support of the default tracker: a core with its frame operations in
// reach, small stereo configurations, frames of IMU pairs at rest and a
// textured image pair, and a mapper and relocator of the test's own.
#ifndef VIO_TESTS_SENSORFUSIONCORETESTSUPPORT_H
#define VIO_TESTS_SENSORFUSIONCORETESTSUPPORT_H

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "AR/Common/ConfigNode.h"
#include "VIO/trackers/SensorFusionCore.h"
#include "VkTest/ImuSample.h"
#include "VkTest/TempDir.h"

namespace SFCoreTest {

using AR::Common::ConfigNode;
using AR::CV::Image8;

// The size matches the 64 by 48 images that frame() makes by default. With focal length 40 the
// start-up bound on varPixelNoise is only 0.005 * 40 * 40 = 8, so a test that raises the noise
// reaches it early.
inline const char* const kCameras =
    "<Camera id=\"0\" name=\"left\"><Calibration size=\"64 48\" focal_length=\"40 40\" principal_point=\"32 24\" "
    "radial_distortion_8=\"0 0 0 0 0 0 0 0\"/></Camera>"
    "<Camera id=\"1\" name=\"right\"><Calibration size=\"64 48\" focal_length=\"40 40\" principal_point=\"32 24\" "
    "radial_distortion_8=\"0 0 0 0 0 0 0 0\"/><Rig stereoRig=\"0.1 0 0 0 0 0\"/></Camera>";
// The bias is small but not 0, because start-up refuses an all-0 bias as a missing IMU
// calibration.
inline const char* const kStateinit = "<SFConfig><Stateinit tbc=\"0 0 0\" ombc=\"0 0 0\" aBias=\"0.01 0 0\"/></SFConfig>";
constexpr int64_t kFirstFrame = 1000000000;
constexpr int64_t kFramePeriod = 33000000;
// 33 ms is not a multiple of 5 ms, so the number of IMU pairs between two frames varies between 6
// and 7.
constexpr int64_t kImuPeriod = 5000000;

// Only makes the inherited frame operations callable from tests; it overrides nothing, so the
// tests run the tracker's own code.
class TestCore : public VIO::SensorFusionCore {
public:
    using VIO::SensorFusionCore::cameraUpdate_int;
    using VIO::SensorFusionCore::imuUpdate_int;
    using VIO::SensorFusionCore::testForStationary;
    using VIO::SensorFusionCore::testForStationaryByDirectPatchMatch;
};

inline std::unique_ptr<ConfigNode> parse(const std::string& xml) {
    std::unique_ptr<ConfigNode> node(new ConfigNode());
    EXPECT_TRUE(node->setFromXMLString(xml.c_str())) << xml;
    return node;
}

// Pixels alternate between value and value + checker, 120 and 160 by default: at (5, 2) with
// squares of 4, 1 + 0 is odd and gives 160. The sum is cut to 8 bits, so keep it at 255 or below.
// A square of 0 would divide by zero.
inline std::unique_ptr<Image8> makeImage(int w, int h, int64_t stamp, uint8_t value = 120, int checker = 40,
                                         int square = 4) {
    std::unique_ptr<Image8> image(new Image8());
    EXPECT_TRUE(image->allocPixels(AR::CV::PixelPos(w, h), AR::Common::MEMORY_ALIGNMENT_16));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) image->at(x, y) = uint8_t(value + ((x / square + y / square) % 2) * checker);
    image->setDataTimestamp(AR::Common::TimeStamp::fromNanoSeconds(uint64_t(stamp)));
    return image;
}

// Recognizable values for every field set here, so a test can tell whether a call wrote the
// status. All of them are exact in binary floating point and can be compared for equality.
inline VIO::TrackingStatus sentinelStatus() {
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
    int offered = 10;
    // Returned by both countTracked methods whatever frame is asked for. It is independent of
    // offered, so a test must keep the two consistent itself.
    int tracked = 3;
    bool sourceMap = true;
    int postTracks = 0;
    int preintegratorResets = 0;
    int resets = 0;
    // Owns the features that offeredFeatures points to. It only grows, and each feature is a
    // separate allocation, so pointers handed out earlier stay valid when the vector reallocates.
    std::vector<std::unique_ptr<VIO::InStateFeature>> pool;
    VIO::FeatureBasePtrVector features;
    VIO::FeatureBasePtrVector offeredFeatures;
    AR::Common::FlatSet<int> idsPerImage;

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
        offeredFeatures.clear();
        // Lists the first features of the pool: with 10 in the pool and offered lowered to 4, the
        // first four are handed out again and the rest stay unused.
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
    VIO::IMeasurement* setupMeasurement(int, const VIO::V3&) override { return nullptr; }
    int countTracked(const VIO::FrameId&) const override { return tracked; }
    int countTracked(const VIO::ImgPyramids&) const override { return tracked; }
    int relocate(const VIO::ImgPyramids&, VIO::SE3Pose&) override { return 1; }
    bool isSourceMapInitialized() const override { return sourceMap; }
    const AR::Common::FlatSet<int>& getTrackedMapPointIdsPerImage(const VIO::FrameId&) const override {
        return idsPerImage;
    }
    void resetIMUPreintegrator() override { ++preintegratorResets; }
    TrackerInterface::AnchorList getAnchorData() const override { return TrackerInterface::AnchorList(); }
    bool getPointCloud(VIO::PointCloud& cloud, const VIO::M3x3&) const override {
        cloud.count = 0;
        return true;
    }
};

class FakeRelocator : public VIO::IVIORelocator {
public:
    // Set to anything but SUCCESS, this makes a relocation fail before it writes its outputs; the
    // call is still counted.
    Result result = SUCCESS;
    int inliers = 40;
    float ratio = 0.5f;
    int keyframes = 10;
    int calls = 0;
    VIO::SE3Pose pose;

    bool init(const VIO::SensorFusionParameters&, const VIO::FullStereoCameraCalibration&,
              const ConfigNode&) override {
        return true;
    }
    Result relocate(const VIO::ImgPyramids& p, float& r, VIO::SE3Pose& out, VIO::MapPointIdVector& ids,
                    VIO::MapPointVector& points) override {
        // Both entry points share one body, so calls counts either kind.
        return relocateAsync(p, r, out, ids, points);
    }
    Result relocateAsync(const VIO::ImgPyramids&, float& r, VIO::SE3Pose& out, VIO::MapPointIdVector& ids,
                         VIO::MapPointVector& points) override {
        ++calls;
        if (result != SUCCESS) return result;
        r = ratio;
        out = pose;
        // Appends ids 0 to inliers - 1, all with the same point one unit along z. The vectors are
        // not cleared first, so entries the caller already had remain.
        for (int i = 0; i < inliers; ++i) {
            ids.push_back(uint32_t(i));
            points.push_back(VIO::V3(0.0f, 0.0f, 1.0f));
        }
        return SUCCESS;
    }
    int getNumKeyframes() const override { return keyframes; }
    void markMapPoints(MapPointFlags&) const override {}
};

class CoreFixture : public ::testing::Test {
protected:
    // Can be called again for a fresh core, and the clocks then restart too. A failed ASSERT
    // leaves only this helper, not the calling test, and the clocks are then not set.
    void startCore(const std::string& sfConfig = std::string()) {
        core.reset(new TestCore());
        std::unique_ptr<ConfigNode> a = parse("<Config><SFConfig>" + sfConfig + "</SFConfig></Config>");
        std::unique_ptr<ConfigNode> b =
            parse("<DeviceConfiguration>" + stateinit + kCameras + "</DeviceConfiguration>");
        ASSERT_TRUE(core->init(*a, *b, nullptr));
        // IMU data starts 100 ms ahead of the first frame, which therefore gets the pairs from 900
        // to 1010 ms, 23 in all.
        imuTime = kFirstFrame - 100000000;
        frameTime = kFirstFrame;
    }

    // IMU pairs at rest (the accelerometer jittering by +-accelJitter) up to
    // 10 ms past the frame, then the frame.
    bool frame(VIO::TrackingStatus& status, int width = 64, bool withLeft = true, uint8_t value = 120) {
        // Goes on where the last call stopped. After the first frame the next pair is at 1015 ms,
        // and the frame at 1033 ms takes pairs up to 1040 ms: 6 of them.
        for (; imuTime <= frameTime + 10000000; imuTime += kImuPeriod) {
            const AR::Common::SensorMeasurement<float> gyro =
                VkTest::imuSample(imuTime, AR::Common::SENSOR_GYRO, 0.0f, 0.0f, gyroZ);
            // The sign follows the sample's index: 900 ms is index 180, even, so it gets
            // -accelJitter and the next one +accelJitter. The average stays near 9.81.
            const float jitter = (imuTime / kImuPeriod) % 2 ? accelJitter : -accelJitter;
            const AR::Common::SensorMeasurement<float> accel =
                VkTest::imuSample(imuTime, AR::Common::SENSOR_ACCELEROMETER, 0.0f, 0.0f, 9.81f + jitter);
            VIO::HRpose pose;
            core->imuUpdate_int(gyro, accel, pose);
        }
        // Only the left image takes the width argument, so any value but 64 gives a left image
        // that does not fit its calibration or the right image.
        std::unique_ptr<Image8> left = makeImage(width, 48, frameTime, value, checker, square),
                               right = makeImage(64, 48, frameTime, value, checker, square);
        VIO::ImgPtrVector images(2);
        // Without the left image slot 0 stays unset, while the right image is still delivered.
        if (withLeft) images.addImage(0, left.get());
        images.addImage(1, right.get());
        const bool processed = core->cameraUpdate_int(images, status);
        // Moves on even when the frame was not processed, so the stamps of later frames do not
        // depend on the result.
        frameTime += kFramePeriod;
        return processed;
    }

    VkTest::TempDir dir;
    VkTest::ScopedWorkingDir inDir{dir.dir()};
    // Declared after the directory members, so the core is destroyed while the temporary directory
    // still exists.
    std::unique_ptr<TestCore> core;
    // Becomes part of the device text in startCore, so a test that needs other values must change
    // it before that call.
    std::string stateinit = kStateinit;
    // Contrast of the frames' checker pattern (0: uniform) and its squares' side.
    int checker = 40;
    int square = 4;
    // m/s^2 of alternating accelerometer jitter: 0, a rig at rest that the IMU
    // test sees as stationary.
    float accelJitter = 0.0f;
    // rad/s the gyroscope measures about the body's z axis.
    float gyroZ = 0.0f;
    // Stamp of the next IMU pair to send, not of the last one sent. startCore sets both clocks, so
    // it has to run before the first frame().
    int64_t imuTime = 0;
    int64_t frameTime = 0;
};

}  // namespace SFCoreTest

#endif
