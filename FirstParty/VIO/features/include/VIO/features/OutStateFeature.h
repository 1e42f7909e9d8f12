// A feature tracked outside the filter state over the sliding window. From the
// frame in which it is spawned it collects, per frame and camera, its measured
// normalised point and covariance (its trajectory, at most 32 rows), and it
// refines its depth from every new measurement with a one-dimensional
// inverse-depth filter anchored at the pose of its first observation.
//
// The out-of-state feature manager owns every such object through its pool; the
// ranking and the sliding-window update read the trajectory and the filter.
#ifndef VIO_OUTSTATEFEATURE_H
#define VIO_OUTSTATEFEATURE_H

#include <array>
#include <cmath>
#include <cstdint>

#include "AR/Common/SmallVector.h"
#include "AR/Math/Matrix.h"
#include "VIO/features/FeatureBase.h"
#include "VIO/rig/FullCamera.h"
#include "VIO/features/Point1DInformationFilter.h"
#include "VIO/common/SensorFusionTypes.h"

namespace VIO {

class ImgPyramids;
class SensorFusionParameters;

class OutStateFeature : public FeatureBase {
public:
    static constexpr uint32_t MAX_TRAJECTORY_LENGTH = uint32_t(MAX_FEATURE_TRAJECTORY_LENGTH);
    static constexpr uint32_t MAX_CAMERAS = 2;

    // Per camera: the measured normalised points of the trajectory, one row per frame.
    typedef AR::Math::Matrix<float, MAX_TRAJECTORY_LENGTH, 2> PointTrajectory;
    // Per camera: the measurement covariances; diag(+inf, +inf) marks a frame without measurement.
    typedef std::array<M2x2, MAX_TRAJECTORY_LENGTH> CovTrajectory;

    OutStateFeature();

    // Back to an unused object; the covariance rows and the Gauss-Newton results stay.
    void clear() override;
    // Starts the feature from its first measurement (in the camera of the
    // measurement's frame id), its first 3-D position and a depth estimate along
    // the measurement's ray; anchorPose is that camera's world-to-camera pose.
    // False when no first observation could be cut.
    bool init(const PointWithCov& meas, const V3& initialPos3D, const DepthEst& depthEst, unsigned int score,
              const FullCamera& camera, const ImgPyramids& pyramids, const SE3Pose& anchorPose,
              const SE3Pose& secondPose, int id);
    // Appends the trajectory row of the current frame.
    void prepareForSlidingWindow(unsigned int minNumMeasForTriangulation, unsigned int delayLineSize,
                                 unsigned int numCameras);
    // The tracker's result of the frame in one camera; a valid one updates the depth filter.
    void applyNewMeasurement(const PointWithCov& meas, bool measurementValid, bool clipped, float deltaFrameTime,
                             const SE3Pose& curPose_w2c) override;

    bool hasGN3Dlocation() const;
    void setGN3DLocation(const V3& loc_s);

    bool mAddedToState;
    bool mDelayLineFull;
    bool mTriangulationReady;
    bool mHasGNDepth;
    uint32_t mNumSlidingWindowUpdates;
    // Variance of the depth (not of the inverse depth) after the latest accepted filter update.
    float mDepthVariance;
    V3 mSpatial3DlocationfromGN;
    // Rows in use; past 32 the trajectory is full.
    uint32_t mTrajectoryLength;
    // First row of the current batch.
    uint32_t mAnchorIndex;
    bool mKeptForMap;
    // Non-zero when spawned on a cell that the map's own features already cover.
    uint8_t mMapDuplicate;
    AR::Common::SmallVector<PointTrajectory, MAX_CAMERAS> mMeasTrajectory;
    AR::Common::SmallVector<CovTrajectory, MAX_CAMERAS> mMeasCovTrajectory;
    Point1DInformationFilter mTriangulationFilter;
};

// True for the covariance diag(+inf, +inf) of a trajectory row without
// measurement (all four values compared; a NaN element is a measurement).
inline bool isMissingMeasurement(const M2x2& c) {
    return c.getItem(0, 0) == INFINITY && c.getItem(0, 1) == 0.0f && c.getItem(1, 0) == 0.0f &&
           c.getItem(1, 1) == INFINITY;
}

// The out-of-state features of a tracker, by pointer; the manager owns them.
typedef AR::Common::SmallVector<OutStateFeature*, MAX_FEATURES_TO_TRACK> OutStateFeatureVector;
typedef OutStateFeatureVector OutStateFeaturePtrVector;

// The default covariance of a new feature's normalised measurement: the pixel
// variance "SFConfig.Measurementnoise.varPixelNoise" over the squared focal lengths.
M2x2 makeDefaultFeatMeasCov(const SensorFusionParameters* params, const FullCamera& camera);

}  // namespace VIO

#endif
