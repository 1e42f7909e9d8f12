// The trackers' relocation interface. A tracker that has lost its pose asks
// it, once per frame, to relocalise the frame against the map's feature
// database: the answer is computed on the caller's thread (relocate) or in
// the background while the caller polls with later frames (relocateAsync).
#ifndef VIO_IVIORELOCATOR_H
#define VIO_IVIORELOCATOR_H

#include "Relocator/IRelocator.h"

#include "AR/Common/FlatMap.h"
#include "AR/Common/Hash.h"
#include "AR/Math/SE3.h"

namespace AR {
namespace Common {
class ConfigNode;
}
}  // namespace AR

namespace VIO {

class FullStereoCameraCalibration;
class ImgPyramids;
class SensorFusionParameters;

class IVIORelocator {
public:
    enum Result {
        // A pose was found; the outputs are filled.
        SUCCESS = 0,
        // The relocaliser found no pose.
        FAILED = 1,
        // No answer yet: call again with a later frame.
        AGAIN = 2
    };
    // Map-point id to "the relocaliser knows it as a valid point".
    typedef AR::Common::FlatMap<unsigned int, bool, AR::Common::hash<unsigned int> > MapPointFlags;

    virtual ~IVIORelocator() {}

    virtual bool init(const SensorFusionParameters& params, const FullStereoCameraCalibration& calib,
                      const AR::Common::ConfigNode& config) = 0;
    // pose maps map coordinates into camera 0; pointIds and pointPositions are
    // the pose estimation's inliers.
    virtual Result relocate(const ImgPyramids& pyramids, float& inlierRatio, AR::Math::SE3<float>& pose,
                            Relocator::SourcePointIdVector& pointIds,
                            Relocator::SourcePointPos3DVector& pointPositions) = 0;
    virtual Result relocateAsync(const ImgPyramids& pyramids, float& inlierRatio, AR::Math::SE3<float>& pose,
                                 Relocator::SourcePointIdVector& pointIds,
                                 Relocator::SourcePointPos3DVector& pointPositions) = 0;
    // Keyframes in the relocaliser's database.
    virtual int getNumKeyframes() const = 0;
    // Sets each entry's value to whether its id is a valid point of the map.
    virtual void markMapPoints(MapPointFlags& points) const = 0;
};

}  // namespace VIO

#endif
