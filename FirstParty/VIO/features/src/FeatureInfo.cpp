/*
 * Copies a feature's state at one timestamp into plain records for display or export. The general
 * constructor fills the per-camera depth, prediction and measurement, and the in-state and
 * out-of-state constructors delegate to it before adding weight and 3-D location.
 * InStateFeatureRenderInfo then flattens one camera of such a record into simple arrays.
 */
#include "VIO/features/FeatureInfo.h"

#include "AR/Common/LogError.h"
#include "VIO/features/FeatureBase.h"
#include "VIO/rig/FullStereoCameraCalibration.h"
#include "VIO/features/InStateFeature.h"
#include "VIO/features/OutStateFeature.h"

namespace VIO {

namespace {

// Records have two camera entries whatever the rig; entries without a camera keep their defaults.
constexpr uint32_t kStoredCameras = 2;

}  // namespace

void fillArray(float* array, int count, float value) {
    for (int i = 0; i < count; ++i) array[i] = value;
}

void setArray3(float* array, float x, float y, float z) {
    array[0] = x;
    array[1] = y;
    array[2] = z;
}

// Infinite variances without correlation say that nothing is known about the position until a
// measurement is copied in.
FeatureInfo::FeaturePosOneCamera::FeaturePosOneCamera()
    : measuredPix(0.0f, 0.0f), predictedPix(0.0f, 0.0f), isTracked(false) {
    const float inf = std::numeric_limits<float>::infinity();
    covariancePix[0] = inf;
    covariancePix[1] = 0.0f;
    covariancePix[2] = 0.0f;
    covariancePix[3] = inf;
}

// Does not size the per-camera lists, unlike the constructors that take a feature.
FeatureInfo::FeatureInfo()
    : id(-1),
      pointType(POINTTYPE_UNKNOWN),
      Tsf3D(0.0f, 0.0f, 0.0f),
      keypointScore(0),
      robustWeight(std::numeric_limits<float>::infinity()),
      numFramesMeasured(0) {}

FeatureInfo::FeatureInfo(POINTTYPE type, const FeatureBase& feature, const FullStereoCameraCalibration& cameras,
                         int64_t timestamp)
    : id(feature.getId()),
      pointType(type),
      Tsf3D(0.0f, 0.0f, 0.0f),
      keypointScore(feature.getScore()),
      robustWeight(std::numeric_limits<float>::infinity()),
      numFramesMeasured(uint32_t(feature.getNumFramesMeasured())) {
    depth.resize(kStoredCameras);
    DepthUncertaintyStdDev.resize(kStoredCameras);
    pos.resize(kStoredCameras);
    for (uint32_t c = 0; c < kStoredCameras; ++c) {
        // A depth and deviation of -1 mean that this camera has no estimate for the frame.
        depth[c] = -1.0f;
        DepthUncertaintyStdDev[c] = -1.0f;
        pos[c] = FeaturePosOneCamera();
    }
    const FeatureBase::TrackInStereoCameras& tracks = feature.getTracks();
    for (uint32_t c = 0; c < cameras.size() && c < kStoredCameras && c < tracks.size(); ++c) {
        const FeatureBase::TrackInOneCamera& track = tracks[c];
        const FrameId frameId(AR::Common::TimeStamp::fromNanoSeconds(uint64_t(timestamp)), int32_t(c));
        const DepthEst& estimate = track.getDepthEstimate();
        // Only an estimate made in this very frame is reported; an older one, though still held by
        // the track, leaves the -1 in place.
        if (estimate.frameId == frameId && estimate.depthEstValid()) {
            depth[c] = estimate.depth;
            DepthUncertaintyStdDev[c] = estimate.depthStd;
        }
        FeaturePosOneCamera& p = pos[c];
        // The prediction is copied before the tracking tests, so it is present for untracked
        // features too.
        p.predictedPix = track.getCurrentPredictedLocationPix();
        // A frame whose update was skipped leaves the tracks of an earlier frame:
        // a measurement of another frame is not tracked in this one.
        if (!track.getTrackStatus(FrameId())) continue;
        const PointWithCov& measurement = track.getCurrentMeasurement();
        // getTrackStatus was asked with a default frame id because it asserts on a mismatch; here
        // a stale measurement is simply passed over, leaving isTracked false and the covariance
        // infinite.
        if (!(measurement.frameId == frameId)) continue;
        p.isTracked = true;
        AR_ASSERT(measurement.pix.getItem(0) > 0);
        p.measuredPix = measurement.pix;
        const float fx = cameras[c].getIntrinsics().focalLength.getItem(0);
        const float fx2 = fx * fx;
        // The covariance is in normalised image units, and the squared focal length turns it into
        // square pixels: with fx = 500, a variance of 0.000004 becomes 250000 * 0.000004 = 1.
        p.covariancePix[0] = fx2 * measurement.cov.getItem(0, 0);
        p.covariancePix[1] = fx2 * measurement.cov.getItem(0, 1);
        p.covariancePix[2] = fx2 * measurement.cov.getItem(1, 0);
        p.covariancePix[3] = fx2 * measurement.cov.getItem(1, 1);
    }
}

FeatureInfo::FeatureInfo(const InStateFeature& feature, const FullStereoCameraCalibration& cameras, int64_t timestamp)
    : FeatureInfo(POINTTYPE_IN_STATE, feature, cameras, timestamp) {
    robustWeight = feature.mRobustWeight;
    // get3Dlocation() asserts that a location exists, so it is tested first; without one Tsf3D
    // stays at zero.
    if (feature.has3Dlocation()) Tsf3D = feature.get3Dlocation();
}

FeatureInfo::FeatureInfo(const OutStateFeature& feature, const FullStereoCameraCalibration& cameras,
                         int64_t timestamp)
    : FeatureInfo(POINTTYPE_OUT_OF_STATE, feature, cameras, timestamp) {
    // Out-of-state features get a fixed weight of 1 in place of the infinite default. A missing
    // 3-D location is logged as an error here, and Tsf3D stays zero.
    robustWeight = 1.0f;
    if (feature.has3Dlocation())
        Tsf3D = feature.get3Dlocation();
    else
        AR::Common::logError("hasGN3Dlocation()", __FILE__, __PRETTY_FUNCTION__, __LINE__);
}

// The camera must be 0 or 1, and info must come from a constructor that takes a feature, as the
// camera indexes its lists directly. Placeholders such as a depth of -1 are passed on unchanged.
InStateFeatureRenderInfo::InStateFeatureRenderInfo(FeaturePointType type, const FeatureInfo& info, int camera)
    : id(info.id), pointType(type) {
    const uint32_t c = uint32_t(camera);
    const FeatureInfo::FeaturePosOneCamera& p = info.pos[c];
    measuredPix[0] = p.measuredPix.getItem(0);
    measuredPix[1] = p.measuredPix.getItem(1);
    depth = info.depth[c];
    depthStdDev = info.DepthUncertaintyStdDev[c];
    setArray3(Tsf3D, info.Tsf3D.getItem(0), info.Tsf3D.getItem(1), info.Tsf3D.getItem(2));
    keypointScore = info.keypointScore;
    robustWeight = info.robustWeight;
    // The order is row by row: (0,0), (0,1), (1,0), (1,1).
    for (int i = 0; i < 4; ++i) covariancePix[i] = p.covariancePix[i];
    numFramesMeasured = info.numFramesMeasured;
}

}  // namespace VIO
