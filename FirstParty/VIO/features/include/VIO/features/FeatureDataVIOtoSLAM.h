// What the tracker hands to the mapping side for one camera image of a frame:
// the filter's features, the map features tracked or lost and the points a
// relocation matched. Fixed capacities, so a hand-over never allocates.
#ifndef VIO_FEATUREDATAVIOTOSLAM_H
#define VIO_FEATUREDATAVIOTOSLAM_H

#include "AR/Common/SmallVector.h"
#include "VIO/common/SensorFusionTypes.h"

#include <cstdint>
#include <limits>

namespace VIO {

// The tracked-camera values below are the camera index plus 1 when the track
// has a measurement in this image, else 0. Inverse depths are +infinity when
// not filled.
struct VIOInStateFeatureData {
    int32_t id = -1;
    bool has3D = false;
    int32_t trackedInCamera = 0;
    int32_t numCamerasInView = 0;
    bool stateFlag = false;
    V2 predictedPix{0.0f, 0.0f};
    V2 measuredPix{0.0f, 0.0f};
    V2 measuredUndistorted{0.0f, 0.0f};
    V3 pos3D{0.0f, 0.0f, 0.0f};
    float inverseDepth = std::numeric_limits<float>::infinity();
};

struct VIOOutStateFeatureData {
    int32_t id = -1;
    bool has3D = false;
    int32_t trackedInCamera = 0;
    int32_t numCamerasInView = 0;
    V2 predictedPix{0.0f, 0.0f};
    V2 measuredPix{0.0f, 0.0f};
    V2 measuredUndistorted{0.0f, 0.0f};
    V3 pos3D{0.0f, 0.0f, 0.0f};
    float inverseDepth = std::numeric_limits<float>::infinity();
    uint32_t numWindowMeasurements = 0;
    bool readyForSWUpdate = false;
    bool usedInSWUpdate = false;
    bool rankedForSWUpdate = false;
    bool excludeFromMapping = false;
    V3 gnPos3D{0.0f, 0.0f, 0.0f};
};

struct VIOSliceFeatureData {
    int32_t id = -1;
    bool has3D = false;
    int32_t trackedInCamera = 0;
    int32_t numCamerasInView = 0;
    int32_t mapPointObservations = -1;
    V2 predictedPix{0.0f, 0.0f};
    V2 measuredPix{0.0f, 0.0f};
    V2 measuredUndistorted{0.0f, 0.0f};
    V3 pos3D{0.0f, 0.0f, 0.0f};
    float inverseDepth = std::numeric_limits<float>::infinity();
};

struct VIOTrackedFeatureData {
    int32_t id = -1;
    int32_t trackedInCamera = 0;
    V2 measuredPix{0.0f, 0.0f};
    V2 measuredUndistorted{0.0f, 0.0f};
    V3 pos3D{0.0f, 0.0f, 0.0f};
};

struct VIOFailedFeatureData {
    int32_t id = -1;
};

struct VIORelocatedFeatureData {
    int32_t id = -1;
    V3 pos3D{0.0f, 0.0f, 0.0f};
};

struct FeatureDataVIOtoSLAM {
    AR::Common::SmallVector<VIOInStateFeatureData, 20> inFeatures;
    AR::Common::SmallVector<VIOOutStateFeatureData, 100> outFeatures;
    AR::Common::SmallVector<VIOSliceFeatureData, 4000> sliceFeatures;
    AR::Common::SmallVector<VIOTrackedFeatureData, 30> trackedFeatures;
    AR::Common::SmallVector<VIOFailedFeatureData, 4000> failedFeatures;
    AR::Common::SmallVector<VIORelocatedFeatureData, 4000> relocatedFeatures;
    uint32_t sumMapPointObservations = 0;

    // Empties the six lists and the total.
    void clear() {
        inFeatures.clear();
        outFeatures.clear();
        sliceFeatures.clear();
        trackedFeatures.clear();
        failedFeatures.clear();
        relocatedFeatures.clear();
        sumMapPointObservations = 0;
    }
};

typedef AR::Common::SmallVector<FeatureDataVIOtoSLAM, 2> FeatureDataVIOtoSLAMVector;

}  // namespace VIO

#endif
