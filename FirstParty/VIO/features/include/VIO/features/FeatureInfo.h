// The per-frame summary of one tracked feature over the cameras of the rig, and
// the per-camera render records that travel in the debug-data buffer. The byte
// images of the render records are the buffer's format: fixed-width fields in
// a fixed order, sizes and offsets checked below.
#ifndef VIO_FEATUREINFO_H
#define VIO_FEATUREINFO_H

#include <cstddef>
#include <cstdint>
#include <limits>

#include "AR/Common/SmallVector.h"
#include "AR/Common/Vector.h"
#include "VIO/common/SensorFusionTypes.h"

namespace VIO {

class FeatureBase;
class FullStereoCameraCalibration;
class InStateFeature;
class OutStateFeature;

class FeatureInfo {
public:
    enum POINTTYPE : uint32_t { POINTTYPE_UNKNOWN = 0, POINTTYPE_OUT_OF_STATE = 1, POINTTYPE_IN_STATE = 3 };

    struct FeaturePosOneCamera {
        FeaturePosOneCamera();

        V2 measuredPix;
        V2 predictedPix;
        // The 2x2 measurement covariance in pixels squared, row-major.
        float covariancePix[4];
        bool isTracked;
    };

    // Type unknown, no cameras: a place in a list, overwritten before use.
    FeatureInfo();
    // The kind-independent part: id, type, counters and each camera's depth and
    // positions for the frame of timestamp.
    FeatureInfo(POINTTYPE type, const FeatureBase& feature, const FullStereoCameraCalibration& cameras,
                int64_t timestamp);
    FeatureInfo(const InStateFeature& feature, const FullStereoCameraCalibration& cameras, int64_t timestamp);
    FeatureInfo(const OutStateFeature& feature, const FullStereoCameraCalibration& cameras, int64_t timestamp);

    int32_t id;
    POINTTYPE pointType;
    V3 Tsf3D;
    uint32_t keypointScore;
    float robustWeight;
    uint32_t numFramesMeasured;
    // Per camera; -1 where the depth is not valid this frame.
    AR::Common::SmallVector<float, 2> depth;
    AR::Common::SmallVector<float, 2> DepthUncertaintyStdDev;
    AR::Common::SmallVector<FeaturePosOneCamera, 2> pos;
};

typedef AR::Common::Vector<FeatureInfo> FeatureInfoVector;

// One feature info as seen in one camera: 64 bytes.
struct InStateFeatureRenderInfo {
    enum FeaturePointType : uint32_t { OUT_OF_STATE = 0, IN_STATE = 1 };

    // Fields unset: a reader overwrites them.
    InStateFeatureRenderInfo() = default;
    InStateFeatureRenderInfo(FeaturePointType type, const FeatureInfo& info, int camera);

    int32_t id;
    uint32_t pointType;
    float measuredPix[2];
    float depth;
    float depthStdDev;
    float Tsf3D[3];
    uint32_t keypointScore;
    float robustWeight;
    float covariancePix[4];
    uint32_t numFramesMeasured;
};

// An out-of-state feature measured in one camera: 16 bytes.
struct OutStateFeatureRenderInfo {
    int32_t id;
    float measuredPix[2];
    uint32_t numFramesMeasured;
};

// A map or slice feature in one camera: 36 bytes.
struct MapFeatureRenderInfo {
    int32_t id = -1;
    float measuredPix[2] = {0.0f, 0.0f};
    float projectedPix[2] = {0.0f, 0.0f};
    float position[3] = {0.0f, 0.0f, 0.0f};
    uint8_t isVisible = 0;
    uint8_t isTracked = 0;
    uint8_t padding[2] = {0, 0};
};

static_assert(sizeof(InStateFeatureRenderInfo) == 64, "in-state render record");
static_assert(offsetof(InStateFeatureRenderInfo, pointType) == 4, "in-state render record");
static_assert(offsetof(InStateFeatureRenderInfo, measuredPix) == 8, "in-state render record");
static_assert(offsetof(InStateFeatureRenderInfo, depth) == 16, "in-state render record");
static_assert(offsetof(InStateFeatureRenderInfo, depthStdDev) == 20, "in-state render record");
static_assert(offsetof(InStateFeatureRenderInfo, Tsf3D) == 24, "in-state render record");
static_assert(offsetof(InStateFeatureRenderInfo, keypointScore) == 36, "in-state render record");
static_assert(offsetof(InStateFeatureRenderInfo, robustWeight) == 40, "in-state render record");
static_assert(offsetof(InStateFeatureRenderInfo, covariancePix) == 44, "in-state render record");
static_assert(offsetof(InStateFeatureRenderInfo, numFramesMeasured) == 60, "in-state render record");
static_assert(sizeof(OutStateFeatureRenderInfo) == 16, "out-of-state render record");
static_assert(offsetof(OutStateFeatureRenderInfo, measuredPix) == 4, "out-of-state render record");
static_assert(offsetof(OutStateFeatureRenderInfo, numFramesMeasured) == 12, "out-of-state render record");
static_assert(sizeof(MapFeatureRenderInfo) == 36, "map render record");
static_assert(offsetof(MapFeatureRenderInfo, measuredPix) == 4, "map render record");
static_assert(offsetof(MapFeatureRenderInfo, projectedPix) == 12, "map render record");
static_assert(offsetof(MapFeatureRenderInfo, position) == 20, "map render record");
static_assert(offsetof(MapFeatureRenderInfo, isVisible) == 32, "map render record");
static_assert(offsetof(MapFeatureRenderInfo, isTracked) == 33, "map render record");

// Sets count floats to value (nothing for a count of 0 or less).
void fillArray(float* array, int count, float value);
void setArray3(float* array, float x, float y, float z);

}  // namespace VIO

#endif
