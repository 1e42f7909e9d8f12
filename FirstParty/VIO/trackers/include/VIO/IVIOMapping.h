// The mapping side as the slice-map tracker's mapper bridge reaches it: set-up,
// the two exchange blocks it owns, the mapper's condition for a frame and the
// per-frame hand-over. Implemented by the mapping bridges; the records'
// pointers are borrowed for the duration of one call.
#ifndef VIO_IVIOMAPPING_H
#define VIO_IVIOMAPPING_H

#include "AR/Common/SensorMeasurement.h"
#include "AR/Common/SmallVector.h"
#include "AR/Common/Vector.h"
#include "VIO/FeatureDataVIOtoSLAM.h"
#include "VIO/FrameId.h"
#include "VIO/SensorFusionTypes.h"

#include <cstdint>

namespace AR {
namespace Common {
class ConfigNode;
}
}  // namespace AR

namespace VIO {

class FullStereoCameraCalibration;
class ImgPyramids;
struct Results;
struct SLAMMapperData;

typedef AR::Common::Vector<AR::Common::SensorMeasurement<float>> IMUSampleVector;
typedef AR::Common::SmallVector<FrameId, 2> FrameIdVector;

class IVIOMapping {
public:
    struct Attr_Init_In {
        float pixelNoiseVariance = 0.0f;
        uint32_t numPyramidLevels = 1;
        const AR::Common::ConfigNode* config = nullptr;
    };

    struct Attr_PostTrack_In {
        bool mapFeaturesRebuilt = false;
        bool isKeyframe = false;
        float keyframeDistanceRatio = 0.0f;
        const Results* results = nullptr;
        FeatureDataVIOtoSLAMVector* featureData = nullptr;
        bool imuReset = false;
        IMUSampleVector* imuMeasurements = nullptr;
        FrameIdVector* frameIds = nullptr;
        const ImgPyramids* pyramids = nullptr;
        uint32_t frameCount = 0;
    };

    struct Attr_GetMapperCondition_In {
        SE3Pose pose;
        bool shouldResetMap = false;
    };

    // The caller presets every field; the mapping side overwrites those it knows.
    struct Attr_GetMapperCondition_Out {
        bool processFrame = true;
        bool mapperIdle = true;
        bool mappingStarted = false;
        float keyframeDistance = 0.0f;
        float keyframeAngle = 0.0f;  // radians
        bool sourceMapInitialized = false;
        SLAMMapperData* mapperData = nullptr;
    };

    virtual ~IVIOMapping() {}

    virtual bool init(const Attr_Init_In& in, const FullStereoCameraCalibration& cameras) = 0;
    // Null when the block cannot be allocated.
    virtual SLAMMapperData* allocMapperDataMemory() = 0;
    virtual void freeMapPointDataMemory(SLAMMapperData* data) = 0;
    virtual FeatureDataVIOtoSLAMVector* allocFeatureDataMemory() = 0;
    virtual void freeFeatureDataMemory(FeatureDataVIOtoSLAMVector* data) = 0;
    virtual void getMapperCondition(const Attr_GetMapperCondition_In& in, Attr_GetMapperCondition_Out& out) = 0;
    virtual void postTrack(const Attr_PostTrack_In& in) = 0;
};

}  // namespace VIO

#endif
