// The mapping side as the slice-map tracker's mapper bridge reaches it: set-up,
// the two exchange blocks it owns, the mapper's condition for a frame and the
// per-frame hand-over. Implemented by the mapping bridges; the records'
// pointers are borrowed for the duration of one call.
#ifndef VIO_IVIOMAPPING_H
#define VIO_IVIOMAPPING_H

#include "AR/Common/SensorMeasurement.h"
#include "AR/Common/SmallVector.h"
#include "AR/Common/Vector.h"
#include "AR/Math/internal/Forward.h"
#include "VIO/features/FeatureDataVIOtoSLAM.h"
#include "VIO/common/FrameId.h"
#include "VIO/common/SensorFusionTypes.h"

#include <cstdint>

namespace AR {
namespace Common {
class ConfigNode;
}
}  // namespace AR

namespace VIO {

class FullStereoCameraCalibration;
class ImgPyramids;
struct PointCloud;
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

    // The four pool operations are shared by every mapping side; the two
    // records are made once, at the client's set-up, and given back at its end.
    // Null when memory is exhausted.
    virtual SLAMMapperData* allocMapperDataMemory();
    // Null is ignored.
    virtual void freeMapPointDataMemory(SLAMMapperData* data);
    // Null when memory is exhausted; the vector's count is 0.
    virtual FeatureDataVIOtoSLAMVector* allocFeatureDataMemory();
    // Null is ignored.
    virtual void freeFeatureDataMemory(FeatureDataVIOtoSLAMVector* data);
    // Loads the camera calibration from the configuration and continues as the
    // second form; false when no calibration can be loaded.
    virtual bool init(const Attr_Init_In& in);
    virtual bool init(const Attr_Init_In& in, const FullStereoCameraCalibration& cameras) = 0;
    virtual void postTrack(const Attr_PostTrack_In& in) = 0;
    virtual void getMapperCondition(const Attr_GetMapperCondition_In& in, Attr_GetMapperCondition_Out& out) = 0;
    // Fills the cloud (up to its capacity) with the map's points rotated by
    // the given matrix. A mapping side without a point cloud of its own leaves
    // the cloud unchanged and returns false.
    virtual bool updatePointCloud(PointCloud& cloud, const AR::Math::Matrix<float, 3, 3>& rotation);
};

}  // namespace VIO

#endif
