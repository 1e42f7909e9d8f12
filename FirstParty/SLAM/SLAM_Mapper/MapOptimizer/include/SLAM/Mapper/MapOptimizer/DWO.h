// The DWO problem: reprojection terms for the points seen by the first few
// (inner) keyframes of the slice, in every keyframe that observes them, and
// pose-to-pose terms that keep each further (outer) keyframe at its relative
// pose to its best-connected keyframes. Nothing is held constant.
#ifndef SLAM_MAPPER_MAPOPTIMIZER_DWO_H
#define SLAM_MAPPER_MAPOPTIMIZER_DWO_H

#include "SLAM/Mapper/MapOptimizer/ADCosts.h"
#include "SLAM/Mapper/MapOptimizer/Base.h"
#include "SLAM/map/SourceMapSlice.h"

#include "AR/Common/Vector.h"

#include <cstdint>

namespace SLAM {
namespace Mapper {
namespace MapOptimizer {

class DWO : public Base {
public:
    struct PoseToPoseMeasurement {
        SourceKeyframe* outerKf;
        SourceKeyframe* sibKf;
    };

    // Below this |mean world z| of the slice's points the translation scale is
    // not usable and no pose-to-pose term is made.
    static constexpr float MIN_TRANSLATION_SCALE = 1e-6f;

    DWO();
    ~DWO() override;

    // Builds the problem; false, with an empty system, for fewer than two
    // slice keyframes. The keyframes outside the slice that its terms free
    // are appended to the slice.
    bool prepare(SourceMapSlice& slice);

    AR::Common::Vector<ADCosts::Projection> projectionCosts;
    AR::Common::Vector<ADCosts::Transform> transformCosts;
    int32_t minSharedObservations;
    float minObservationsRatio;
    uint32_t maxNumInnerKeyframes;
    uint32_t maxNumOuterKeyframes;
    uint32_t maxNumSliceKeyframes;
    bool automaticDifferentiation;

    // Terms of the last prepare.
    uint32_t numMeasurements;
    uint32_t numPairs;

private:
    // Appends the keyframe to the slice unless the slice holds it.
    static void joinSlice(SourceMapSlice& slice, const SourceKeyframe& keyframe);
};

}  // namespace MapOptimizer
}  // namespace Mapper
}  // namespace SLAM

#endif
