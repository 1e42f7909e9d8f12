// The mapper slot of the default tracker: map features of its own or the SLAM
// slice mapper. The tracker owns one (or none, with mapping off) and calls it
// from its frame thread, except addIMUMeasurements, which runs on the IMU
// caller's thread (the mapper's IMU store guards itself).
#ifndef VIO_IVIOMAPPER_H
#define VIO_IVIOMAPPER_H

#include "AR/Common/FlatSet.h"
#include "AR/Common/SensorMeasurement.h"
#include "AR/Common/Vector.h"
#include "TrackerInterface/HeadTrackerInterface.h"
#include "VIO/filter/DetectZeroVelocity.h"
#include "VIO/VIOMapping/IVIORelocator.h"
#include "VIO/features/InStateFeature.h"
#include "VIO/common/KPI.h"
#include "VIO/features/OutStateFeature.h"
#include "VIO/common/PointCloud.h"
#include "VIO/common/SensorFusionTypes.h"

namespace AR {
namespace Common {
class ConfigNode;
}
}  // namespace AR

namespace VIO {

class FrameId;
class IMeasurement;
class FullStereoCameraCalibration;
class ImgPyramids;
class SensorFusionParameters;
class StateManager;
struct Results;
struct TaskPerCamera;

// Map-point ids and positions, as a relocation gives them.
typedef Relocator::SourcePointIdVector MapPointIdVector;
typedef Relocator::SourcePointPos3DVector MapPointVector;

class IVIOMapper {
public:
    typedef AR::Common::SensorMeasurement<float> SensorMeasurement;

    virtual ~IVIOMapper() {}
    // False when the mapper's memory cannot be had.
    virtual bool init(const SensorFusionParameters& params, const FullStereoCameraCalibration& cameras,
                      StateManager& stateManager, const AR::Common::ConfigNode& sfConfig) = 0;
    virtual void reset() = 0;
    virtual void preTrack(const ImgPyramids& pyramids, const SE3Pose& cameraPose, KPI::Stats& stats) = 0;
    // True once after preTrack took up a map that a loop closing moved.
    virtual bool takeLoopClosed() { return false; }
    // The map features offered for tracking this frame, at most budget of them.
    virtual FeatureBasePtrVector& getFeaturesToTrack(const InStateFeatureVector& inState,
                                                     const OutStateFeaturePtrVector& outState, int budget,
                                                     const ImgPyramids& pyramids,
                                                     const AR::Common::Vector<TaskPerCamera>& tasks,
                                                     KPI::Stats& stats) = 0;
    virtual FeatureBasePtrVector& getFeatures() = 0;
    virtual const FeatureBasePtrVector& getSelectedFeatures() const = 0;
    // In-state features that left the state go to the map.
    virtual void addFeatures(const InStateFeatureVector& removed, KPI::Stats& stats) = 0;
    virtual void addIMUMeasurements(const SensorMeasurement& gyro, const SensorMeasurement& accel) = 0;
    virtual void postTrack(const ImgPyramids& pyramids, Results& results, const InStateFeatureVector& inState,
                           const OutStateFeaturePtrVector& outState, const MapPointIdVector& relocationIds,
                           const MapPointVector& relocationPoints) = 0;
    // The measurement of the tracked map features in one camera, with the
    // latest gyroscope sample; null when the mapper has no features.
    virtual IMeasurement* setupMeasurement(int camera, const V3& gyro) = 0;
    virtual int countTracked(const FrameId& frameId) const = 0;
    virtual int countTracked(const ImgPyramids& pyramids) const = 0;
    virtual int relocate(const ImgPyramids& pyramids, SE3Pose& pose) = 0;
    virtual bool isSourceMapInitialized() const = 0;
    // The ids of the map features tracked in the frame's camera image.
    virtual const AR::Common::FlatSet<int>& getTrackedMapPointIdsPerImage(const FrameId& frameId) const = 0;
    virtual void resetIMUPreintegrator() = 0;
    virtual TrackerInterface::AnchorList getAnchorData() const = 0;
    virtual bool getPointCloud(PointCloud& cloud, const M3x3& gravityAlign) const = 0;
};

}  // namespace VIO

#endif
