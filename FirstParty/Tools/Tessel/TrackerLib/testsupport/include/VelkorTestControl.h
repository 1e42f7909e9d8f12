// Shared between the tests and the test build of the tracking library: what the
// test tracker answers and what it saw. Tests set the answers before a call and
// read the observations after it.
#ifndef VELKOR_TEST_CONTROL_H
#define VELKOR_TEST_CONTROL_H

#include <stdint.h>

#define VELKOR_TEST_MAX_ANCHORS 150
#define VELKOR_TEST_MAX_CAMERAS 8

enum VelkorTestTrackerKind {
    VELKOR_TEST_KIND_SENSOR_FUSION = 0,
    VELKOR_TEST_KIND_TRACKER3_5 = 1,
    VELKOR_TEST_KIND_CALIBRATION = 2
};

typedef struct VelkorTestAnchor {
    int32_t id;
    int32_t revision;
    float rotation[9];
    float translation[3];
} VelkorTestAnchor;

/* One camera of the test tracker's rig. */
typedef struct VelkorTestCamera {
    float size[2];
    float focalLength[2];
    float principalPoint[2];
    float distortion[8];
    int32_t fisheye;
    int32_t index; /* below 0: a camera that was never set */
    float rotation[9]; /* reference-to-camera pose, row-major */
    float translation[3];
} VelkorTestCamera;

typedef struct VelkorTestControl {
    /* creation */
    int created;
    int destroyed;
    int lastKind;
    int refuseCreation; /* the creation function returns null */

    /* IMU path */
    int imuCalls;
    int imuResult;
    float hrRotation[9];
    float hrTranslation[3];
    int64_t lastGyroTime;
    int64_t lastAccelTime;

    /* camera path */
    int cameraCalls;
    int cameraResult;
    float poseQuality;
    float sensorQuality;
    float cameraQuality;
    uint32_t failBits;
    float rotation[9];
    float translation[3];
    int cameraThreadNamed; /* 1 when the frame ran on "SFCoreImpl" */
    uint32_t numImages;
    uint32_t numSlots;
    int32_t width[2];
    int32_t height[2];
    int32_t stride[2];
    const uint8_t* pixels[2];
    uint32_t pixelSum[2]; /* sum of the visible pixels, read through the view */
    int64_t frameTime;

    /* anchors and point cloud */
    int nextAnchorId;
    int anchorCount;
    VelkorTestAnchor anchors[VELKOR_TEST_MAX_ANCHORS];
    float addedRotation[9];
    float addedTranslation[3];
    int removedId;
    int pointCloudSupported;
    int pointCount;
    int32_t pointRevision;

    /* warm start and debug data */
    int warmStartResult;
    void* lastWarmStartOut;
    int debugResult;
    uint64_t lastDebugMask;
    char* lastDebugBuffer;
    int32_t lastDebugSize;

    /* calibration */
    int calibrationResult; /* 0: getCalibrationData answers false */
    char calibrationName[64];
    int numCameras;
    VelkorTestCamera cameras[VELKOR_TEST_MAX_CAMERAS];
    float imuCalibration[28];
} VelkorTestControl;

#ifdef __cplusplus
extern "C" {
#endif

VelkorTestControl* velkor_test_control(void);
void velkor_test_reset(void);
void velkor_test_set_log_level(int level);
int velkor_test_call_system(const char* command);

#ifdef __cplusplus
}
#endif

#endif
