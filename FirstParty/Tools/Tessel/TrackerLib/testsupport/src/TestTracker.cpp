// A small tracker for the test build of the library: it answers as the tests
// tell it through VelkorTestControl and records what reached it.
#include "VelkorTestControl.h"

#include "AR/Common/Logger.h"
#include "TrackerInterface/HeadTrackerFactory.h"
#include "TrackerInterface/HeadTrackerInterface.h"
#include "VIO/rig/CalibrationResult.h"

#include <pthread.h>

#include <cstdlib>
#include <cstring>

namespace {

// The one state behind every tracker and the C functions below. Tests hold a pointer straight to
// it, so a reset rewrites it in place and that pointer stays valid.
VelkorTestControl gControl;

// Keeps no state of its own: answers come from gControl and observations go there, so a tracker
// created later sees the same settings and overwrites the same observations.
class TestTracker : public TrackerInterface::HeadTrackerInterface {
public:
    // Created minus destroyed gives the trackers still alive, provided no reset came in between.
    explicit TestTracker(int kind) { gControl.lastKind = kind; ++gControl.created; }
    ~TestTracker() override { ++gControl.destroyed; }

    int addAnchor(const AR::Math::SE3<float>& pose) override {
        // Index i runs row by row: i = 5 is row 1, column 2.
        for (int i = 0; i < 9; ++i) gControl.addedRotation[i] = pose.rotation().getItem(i / 3, i % 3);
        for (int i = 0; i < 3; ++i) gControl.addedTranslation[i] = pose.translation().getItem(i);
        // Returns the id the test chose and neither advances it nor stores an anchor;
        // getAnchorData lists just what the test put in the anchors array.
        return gControl.nextAnchorId;
    }

    void removeAnchor(unsigned int id) override { gControl.removedId = static_cast<int>(id); }

    TrackerInterface::AnchorList getAnchorData() const override {
        TrackerInterface::AnchorList list;
        // Stops at the array's size even if the test sets a larger count.
        for (int i = 0; i < gControl.anchorCount && i < VELKOR_TEST_MAX_ANCHORS; ++i) {
            TrackerInterface::AnchorEntry entry;
            // A raw copy, so VelkorTestAnchor must keep the layout of AnchorEntry and be at least
            // as large; change both together.
            std::memcpy(&entry, &gControl.anchors[i], sizeof(entry));
            list.push_back(entry);
        }
        return list;
    }

    bool getPointCloud(VIO::PointCloud& cloud) const override {
        // When switched off, the base class gives the answer, so the tests see the interface's
        // default behaviour.
        if (!gControl.pointCloudSupported) return HeadTrackerInterface::getPointCloud(cloud);
        // Never fills more points than the caller's capacity: pointCount 10 with capacity 4 writes
        // 4 and reports 4.
        const int n = gControl.pointCount < cloud.capacity ? gControl.pointCount : cloud.capacity;
        for (int i = 0; i < n; ++i) {
            // Values follow from the index, so a swapped or shifted point shows up: point 2 lies
            // at (2, 4, 6) with id 1002.
            cloud.points[i].translation[0] = static_cast<float>(i);
            cloud.points[i].translation[1] = static_cast<float>(2 * i);
            cloud.points[i].translation[2] = static_cast<float>(3 * i);
            cloud.points[i].id = static_cast<uint32_t>(1000 + i);
        }
        cloud.count = n;
        cloud.revision = gControl.pointRevision;
        return true;
    }

    bool getWarmstartParamsFromTracker(VIO::WarmStartParams* out) const override {
        gControl.lastWarmStartOut = out;
        // Fills a fixed 232 bytes with one pattern that a test can look for, so out must have at
        // least that much room. The pointer is recorded above even when it is null or the answer
        // is false.
        if (gControl.warmStartResult && out) std::memset(out, 0x5a, 232);
        return gControl.warmStartResult != 0;
    }

    bool getCalibrationData(VIO::CalibrationResult& result) const override {
        if (!gControl.calibrationResult) return HeadTrackerInterface::getCalibrationData(result);
        VIO::FullStereoCameraCalibration rig;
        for (int i = 0; i < gControl.numCameras && i < VELKOR_TEST_MAX_CAMERAS; ++i) {
            const VelkorTestCamera& c = gControl.cameras[i];
            if (c.index < 0) {
                // A camera that was never set still takes its place in the rig, so the cameras
                // after it keep their positions.
                rig.push_back(VIO::FullCamera());
                continue;
            }
            VIO::IntrinsicCamera model;
            model.set(VIO::IntrinsicCamera::Vec2(c.size[0], c.size[1]),
                      VIO::IntrinsicCamera::Vec2(c.focalLength[0], c.focalLength[1]),
                      VIO::IntrinsicCamera::Vec2(c.principalPoint[0], c.principalPoint[1]),
                      VIO::IntrinsicCamera::Vec8(c.distortion[0], c.distortion[1], c.distortion[2], c.distortion[3],
                                                 c.distortion[4], c.distortion[5], c.distortion[6], c.distortion[7]),
                      c.fisheye != 0);
            // The model is initialised after its values are set and before it goes into the rig's
            // camera.
            model.initialize();
            const AR::Math::Matrix<float, 3, 3> rotation(c.rotation[0], c.rotation[1], c.rotation[2], c.rotation[3],
                                                         c.rotation[4], c.rotation[5], c.rotation[6], c.rotation[7],
                                                         c.rotation[8]);
            const AR::Math::Vector<float, 3> translation(c.translation[0], c.translation[1], c.translation[2]);
            rig.push_back(VIO::FullCamera(model, VIO::SE3Pose(rotation, translation), c.index));
        }
        // The length is bounded by the array, so a name filling all 64 characters without a
        // terminator is not read past its end.
        result.name = AR::Common::String(gControl.calibrationName,
                                          strnlen(gControl.calibrationName, sizeof(gControl.calibrationName)));
        result.setCameraCalibration(rig);
        VIO::IMUCalibration imu;
        // Copied as raw bytes from 28 floats, 112 bytes, so IMUCalibration must not grow beyond
        // that.
        std::memcpy(&imu, gControl.imuCalibration, sizeof(imu));
        result.setImuCalibration(imu);
        return true;
    }

    bool writeDebugData(VIO::DebugDataBuffer& buffer) override {
        gControl.lastDebugMask = buffer.mask;
        gControl.lastDebugBuffer = buffer.buffer;
        gControl.lastDebugSize = buffer.size;
        // Marks the first byte, so a test can tell that its own buffer arrived; a null or empty
        // buffer is left alone and the answer does not change.
        if (gControl.debugResult && buffer.buffer && buffer.size > 0) buffer.buffer[0] = 'D';
        return gControl.debugResult != 0;
    }

protected:
    bool imuUpdate_int(const AR::Common::SensorMeasurement<float>& gyro,
                       const AR::Common::SensorMeasurement<float>& accel, VIO::HRpose& pose) override {
        ++gControl.imuCalls;
        gControl.lastGyroTime = gyro.timestamp;
        gControl.lastAccelTime = accel.timestamp;
        // The pose is written whatever imuResult says, so a test can check what a caller does with
        // the pose of a refused update.
        for (int i = 0; i < 9; ++i) pose.Rsb.getItem(i / 3, i % 3) = gControl.hrRotation[i];
        for (int i = 0; i < 3; ++i) pose.Tsb.getItem(i) = gControl.hrTranslation[i];
        return gControl.imuResult != 0;
    }

    bool cameraUpdate_int(const VIO::ImgPtrVector& images, VIO::TrackingStatus& status) override {
        ++gControl.cameraCalls;
        // Linux thread names take at most 16 bytes with the terminator. The name is read on the
        // calling thread, which shows where the library ran this update.
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof(name));
        gControl.cameraThreadNamed = std::strcmp(name, "SFCoreImpl") == 0 ? 1 : 0;
        // Slots and initialised images are recorded apart, because a slot can be empty.
        gControl.numSlots = images.size();
        gControl.numImages = images.numImagesInit();
        gControl.frameTime = static_cast<int64_t>(images.getDataTimestamp().getAsNanoSeconds());
        for (uint32_t c = 0; c < 2; ++c) {
            // Cleared before the check for an image, so a one-camera frame leaves nothing from an
            // earlier two-camera frame in the second entry.
            gControl.width[c] = gControl.height[c] = gControl.stride[c] = 0;
            gControl.pixels[c] = nullptr;
            gControl.pixelSum[c] = 0;
            if (c >= images.size() || !images[c]) continue;
            const AR::CV::Image<unsigned char>& im = *images[c];
            gControl.width[c] = im.size().getItem(0);
            gControl.height[c] = im.size().getItem(1);
            gControl.stride[c] = static_cast<int32_t>(im.getStride());
            // Just the address is kept, which lets a test compare it with its own buffer; no
            // pixels are copied.
            gControl.pixels[c] = im.pixels();
            // Goes through at(x, y) and stops at the width, so padding between rows does not count
            // and a wrong stride changes the sum. A 2 by 2 image of 255 gives 1020.
            for (int y = 0; y < gControl.height[c]; ++y)
                for (int x = 0; x < gControl.width[c]; ++x) gControl.pixelSum[c] += im.at(x, y);
        }
        // Filled in for a failed update too, since cameraResult decides just the return value.
        status.pose_quality = gControl.poseQuality;
        status.sensor_quality = gControl.sensorQuality;
        status.camera_quality = gControl.cameraQuality;
        status.failStatus.bits = gControl.failBits;
        for (int i = 0; i < 9; ++i) status.pose.rotation().getItem(i / 3, i % 3) = gControl.rotation[i];
        for (int i = 0; i < 3; ++i) status.pose.translation().getItem(i) = gControl.translation[i];
        return gControl.cameraResult != 0;
    }
};

TrackerInterface::HeadTrackerInterface* makeTracker(int kind) {
    // Refusing comes before construction, so created and lastKind keep their values. Otherwise the
    // caller receives a new object that it must delete.
    if (gControl.refuseCreation) return nullptr;
    return new TestTracker(kind);
}

// The three creators differ just in the kind they record; the configuration and any warm start
// parameters are ignored.
TrackerInterface::HeadTrackerInterface* createCalibrationTool(const AR::Common::ConfigNode&) {
    return makeTracker(VELKOR_TEST_KIND_CALIBRATION);
}

TrackerInterface::HeadTrackerInterface* createTracker3_5(const AR::Common::ConfigNode&, const AR::Common::ConfigNode&,
                                                         const VIO::WarmStartParams*) {
    return makeTracker(VELKOR_TEST_KIND_TRACKER3_5);
}

TrackerInterface::HeadTrackerInterface* createSensorFusion(const AR::Common::ConfigNode&,
                                                           const AR::Common::ConfigNode&,
                                                           const VIO::WarmStartParams*) {
    return makeTracker(VELKOR_TEST_KIND_SENSOR_FUSION);
}

// After a reset the IMU and camera updates succeed with identity rotations, while the point cloud,
// warm start, debug data and calibration are off. The counters restart too, so a tracker that
// outlives a reset is later counted as destroyed but not as created.
void resetControl() {
    std::memset(&gControl, 0, sizeof(gControl));
    // Zero is the sensor fusion kind, so -1 marks that no tracker was created yet.
    gControl.lastKind = -1;
    gControl.imuResult = 1;
    gControl.cameraResult = 1;
    // Entries 0, 4 and 8 are the diagonal of a row-major 3 by 3 matrix.
    gControl.hrRotation[0] = gControl.hrRotation[4] = gControl.hrRotation[8] = 1.0f;
    gControl.rotation[0] = gControl.rotation[4] = gControl.rotation[8] = 1.0f;
}

// Its constructor sets the defaults and hands the three creators to the factory, so that the
// factory builds TestTracker objects.
struct Registration {
    Registration() {
        resetControl();
        TrackerInterface::HeadTrackerFactory::Creators creators;
        creators.calibrationTool = &createCalibrationTool;
        creators.tracker3_5 = &createTracker3_5;
        creators.sensorFusion = &createSensorFusion;
        TrackerInterface::HeadTrackerFactory::setCreators(creators);
    }
};
// Constructed during static initialisation, so no test has to register the creators itself; a
// reset leaves the registration in place.
Registration gRegistration;

}  // namespace

extern "C" {

VelkorTestControl* velkor_test_control(void) { return &gControl; }

void velkor_test_reset(void) { resetControl(); }

// Changes the logger instance shared by the process, and velkor_test_reset does not restore it, so
// a raised or lowered level carries over into later tests.
void velkor_test_set_log_level(int level) { AR::Common::Logger::getInstance().setLevel(level); }

int velkor_test_call_system(const char* command) { return system(command); }

}  // extern "C"
