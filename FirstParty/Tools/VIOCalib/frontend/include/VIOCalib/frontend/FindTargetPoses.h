// Target poses: the record that carries the pose of the target through every
// optimiser, the per-camera pose maps, and the estimator: a coarse prior from the
// orientation dots, a small Levenberg-Marquardt fit of the dots' ideal
// projections with the cameras fixed, and outlier removal with refits, run over
// many detections on the worker pool.
#ifndef VIOCALIB_FINDTARGETPOSES_H
#define VIOCALIB_FINDTARGETPOSES_H

#include "AR/Common/Map.h"
#include "AR/Common/RefCounterT.h"
#include "AR/Common/SmartPtr.h"
#include "AR/Common/String.h"
#include "AR/Common/TimeStamp.h"
#include "AR/Common/Vector.h"
#include "AR/Math/SE3.h"
#include "VIO/common/FrameId.h"
#include "VIO/rig/FullStereoCameraCalibration.h"
#include "VIOCalib/frontend/CalibParameters.h"
#include "VIOCalib/frontend/CalibrationInputData.h"
#include "VIOCalib/frontend/Detected2DCalibPattern.h"

#include <atomic>
#include <cstdint>

namespace VIOCalib {

// Pattern frame (metres, dots at z = 0) -> the rig's reference camera: x = R p + t.
typedef AR::Math::SE3<float> PoseType;

class SE3PoseToOptimize : public AR::Common::RefCounterT<AR::Common::RefCounterHelper::AccessProtector_NoProtection> {
public:
    SE3PoseToOptimize(const PoseType& pose, const VIO::FrameId& frameId)
        : pose_p2c(pose), valid(true), frameId(frameId) {}
    ~SE3PoseToOptimize() override {}

    // The pose; an invalid one is reported.
    PoseType& getPose_p2c();
    const PoseType& getPose_p2c() const;

    // An optimisation variable, keyed by its address: refined in place.
    PoseType pose_p2c;
    bool valid;
    VIO::FrameId frameId;
};

typedef AR::Common::SmartPtr<SE3PoseToOptimize> PosePtr;
// One camera's poses by time; a null pointer is a reserved slot.
typedef AR::Common::Map<AR::Common::TimeStamp, PosePtr> PatternTransforms;
// One map per camera, by camera index.
typedef AR::Common::Vector<PatternTransforms> AllPatternTransforms;

// The target facing the camera 0.3 m away, turned about the optical axis so that
// the apex lies above the dot midway between the base dots; false when either of
// the two is not matched.
bool getTargetPosePrior(const Detected2DCalibPattern& detectedPattern, const DotPatternSpec& dotPattern,
                        PoseType& pose);

class FindTargetPoses {
public:
    struct PatternPriorStats {
        void clear();
        // "<failed>/<n> target prior estimations failed; <removed>/<examined> outlier dot
        // detections removed (<percent>%)\n", also logged at DEBUG.
        AR::Common::String getSummary(unsigned numEstimations) const;
        float getPercentOutlierDetections() const;

        std::atomic<int32_t> numFailedPriors{0};
        std::atomic<int32_t> numDotDetections{0};
        std::atomic<int32_t> numOutliersRemoved{0};
    };

    // The pose of one frame from its detections (all cameras, or the frame's camera
    // only); a null slot receives a new pose from the prior.
    bool findOnePatternTransform(const VIO::FullStereoCameraCalibration& calibration,
                                 const Detected2DCalibPatterns& detections, PosePtr& pose, bool strictResidualTest,
                                 bool useAllCameras, const VIO::FrameId& frameId) const;
    // Releases the dots of the frame's camera whose reprojection error exceeds the
    // outlier factor times the projected spacing to their grid neighbours; true when
    // one went.
    bool removeOutlierDotDetections(const VIO::FullStereoCameraCalibration& calibration, const PosePtr& pose,
                                    Detected2DCalibPattern& detectedPattern, const VIO::FrameId& frameId,
                                    PatternPriorStats& stats) const;
    bool removeOutlierDotDetectionsAllPatterns(const VIO::FullStereoCameraCalibration& calibration, const PosePtr& pose,
                                               Detected2DCalibPatterns& detections, const VIO::FrameId& frameId,
                                               bool allCameras, PatternPriorStats& stats) const;
    // Fit, then remove outliers and refit until none is found.
    bool findOnePatternTransformAndRemoveOutliers(const VIO::FullStereoCameraCalibration& calibration,
                                                  Detected2DCalibPatterns& detections, PosePtr& pose,
                                                  bool strictResidualTest, bool useAllCameras,
                                                  const VIO::FrameId& frameId, PatternPriorStats& stats) const;
    // The worker form on the slot of one frame; a failure marks the pose invalid.
    void findOnePatternTransformMT(CalibrationInputData& inputData, const VIO::FullStereoCameraCalibration& calibration,
                                   AllPatternTransforms& patternTransforms, const VIO::FrameId& frameId,
                                   bool strictResidualTest, bool useAllCameras, PatternPriorStats& stats) const;
    // One pose per detection and camera; always true.
    bool findLocalPatternTransformPriors(CalibrationInputData& inputData,
                                         const VIO::FullStereoCameraCalibration& calibration,
                                         AllPatternTransforms& patternTransforms, bool strictResidualTest) const;
    // Camera 0's map completed to a pose for every detection time, all cameras jointly.
    void findAllPatternTransformPriors(const VIO::FullStereoCameraCalibration& calibration,
                                       AllPatternTransforms& patternTransforms, CalibrationInputData& inputData) const;
    // Poses for every detection time with a loaded calibration, written to the pose file.
    bool mocapMode(const VIO::FullStereoCameraCalibration& calibration, CalibrationInputData& inputData) const;

    const CalibConfig& config;
    const ImageConfigs& imageConfigs;
    const DotPatternSpec& dotPattern;
    CalibrationReport& report;

private:
    // Runs findOnePatternTransformMT over the list on four jobs of a borrowed pool.
    void runAll(CalibrationInputData& inputData, const VIO::FullStereoCameraCalibration& calibration,
                AllPatternTransforms& patternTransforms, const AR::Common::Vector<VIO::FrameId>& work,
                bool strictResidualTest, bool useAllCameras, PatternPriorStats& stats) const;
};

}  // namespace VIOCalib

#endif
