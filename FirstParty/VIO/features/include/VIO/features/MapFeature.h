// A retired in-state feature kept at its last world position so that it can be
// tracked again later; its position is never corrected by the filter. The
// score counts how often it was found when it was looked for.
#ifndef VIO_MAPFEATURE_H
#define VIO_MAPFEATURE_H

#include <cstdint>

#include "VIO/features/FeatureBase.h"

namespace VIO {

class MapFeature : public FeatureBase {
public:
    MapFeature();
    // Copies the feature record; the feature must have a 3-D location.
    explicit MapFeature(const FeatureBase* feature);

    void clear() override;
    // Counts a successful track; the weight and the pose are not used.
    void applyNewMeasurement(const PointWithCov& measurement, bool status, bool clipped, float weight,
                             const SE3Pose& pose) override;

    float trackScore;
    uint32_t numTries;
    uint32_t numTracked;
    int32_t ids[3];
    // Unit vector from the feature towards the camera it was first seen from.
    V3 viewingDirection;
};

}  // namespace VIO

#endif
