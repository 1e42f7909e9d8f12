/*
 * Keeps the state of one tracked point: a 2-D track per camera, a 3-D location in the spatial
 * frame, and the image patches cut when it was first seen. An init call starts the track of the
 * source camera and stores one observation. After that, each frame goes through two steps for each
 * camera: prepareTrackingNewFrame records the prediction and the frame id, then
 * applyNewMeasurementInternal accepts a result for that same frame id. Calls are routed to a
 * camera's track by the camera index inside the frame id, so that index must be below the number
 * of tracks.
 */
#include "VIO/features/FeatureBase.h"

#include <cmath>

#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "AR/Math/MathDebugging.h"
#include "AR/Math/VectorFunctions.h"
#include "VIO/features/FeatureDebugLogger.h"
#include "VIO/common/ImgPyramids.h"
#include "VIO/common/VIOUtil.h"

namespace VIO {

namespace {

// Marks a pixel position as absent: -1 lies below the range isInit accepts.
const V2 kUnset(-1.0f, -1.0f);

AR::Common::String pointText(const V2& p) {
    return AR::Common::String().format("(%g,%g)", double(p.getItem(0)), double(p.getItem(1)));
}

AR::Common::String matrixText(const M2x2& m) {
    return AR::Common::String().format("[%g %g; %g %g]", double(m.getItem(0, 0)), double(m.getItem(0, 1)),
                                       double(m.getItem(1, 0)), double(m.getItem(1, 1)));
}

}  // namespace

// A position counts as set when both coordinates lie in [0, 10000). So (0, 0) is a valid position,
// while (-1, -1) and (10000, 5) are not.
bool isInit(const V2& p) {
    if (!AR::Math::isGoodVector(p)) return false;
    for (size_t i = 0; i < 2; ++i) {
        // The range test is written as a negated conjunction so that a NaN, for which both
        // comparisons are false, is rejected too.
        if (!(p.getItem(i) >= 0.0f && p.getItem(i) < 10000.0f)) return false;
    }
    return true;
}

// ---- TrackInOneCamera ----

void FeatureBase::TrackInOneCamera::clear() {
    mPredictedLocationPix = kUnset;
    mLastLocationPix = kUnset;
    mCurrentMeasurement.reset(FrameId());
    mDepthEstimate = DepthEst();
    mTrackStatus = false;
    mInView = false;
    mClipped = false;
    mOutlier = false;
}

// The first detection also serves as its own prediction, and there is no last location yet. The
// depth estimate is left alone here; TrackInStereoCameras::init has already cleared it.
void FeatureBase::TrackInOneCamera::init(const PointWithCov& m) {
    mPredictedLocationPix = m.pix;
    mLastLocationPix = kUnset;
    mCurrentMeasurement = m;
    mTrackStatus = true;
    mInView = true;
    mClipped = false;
    mOutlier = false;
}

// Moves the track on to a new frame. Frames must not go back in time, and a point said to be in
// view needs a usable prediction. Until a measurement is applied the track counts as not tracked.
void FeatureBase::TrackInOneCamera::prepareForNewFrame(const FrameId& frameId, const V2& predictedloc, bool inView) {
    AR_ASSERT(!inView || isInit(predictedloc));
    AR_ASSERT(mCurrentMeasurement.frameId.getTimestamp() <= frameId.getTimestamp());
    // The old position has to be saved before the next line unsets it. If the previous frame
    // brought no measurement, the value copied is already the unset one.
    mLastLocationPix = mCurrentMeasurement.pix;
    mCurrentMeasurement.pix = kUnset;
    // This is the id that applyNewMeasurementInternal compares the incoming measurement with, so a
    // result for another frame is noticed.
    mCurrentMeasurement.frameId = frameId;
    mPredictedLocationPix = predictedloc;
    mInView = inView;
    mTrackStatus = false;
    mClipped = false;
    mOutlier = false;
}

// Takes the tracking result for the prepared frame. The id serves only the error text; the frame
// ids must match, and status must agree with whether the measurement holds a position.
void FeatureBase::TrackInOneCamera::applyNewMeasurementInternal(const PointWithCov& measLoc, bool status,
                                                                bool clipped, int id) {
    if (measLoc.frameId != mCurrentMeasurement.frameId) {
        if (AR::Common::Logger::getInstance().getLevel() > 0) {
            AR::Common::String text("Meas loc id != predicted loc id: meas=");
            text.append(measLoc.frameId.toARString());
            text.append(" pred=");
            text.append(mCurrentMeasurement.frameId.toARString());
            text.append(" status=");
            text.append(VIO::toARString(int(status)));
            text.append(" id=");
            text.append(VIO::toARString(id));
            LOG_STRING(text, AR::Common::Logger::LEVEL_ERROR);
        }
        AR_ASSERT(measLoc.frameId == mCurrentMeasurement.frameId);
    }
    AR_ASSERT(status == measLoc.isInit());
    if (status) {
        mCurrentMeasurement = measLoc;
    } else {
        // A failed track drops its frame id as well as its position, so prepareForNewFrame has to
        // run again before the next result can match.
        mCurrentMeasurement.reset(FrameId());
    }
    mTrackStatus = status;
    mClipped = clipped;
}

// Replaces the stored estimate. For the same frame id a repeated or changed depth is only logged.
// For a different frame id the new estimate must be later in time or come from a source that
// stands higher in the order of DepthEstimateType.
void FeatureBase::TrackInOneCamera::setDepthEstimate(const DepthEst& newDepth) {
    AR_ASSERT(newDepth.depthEstValid());
    if (newDepth.frameId == mDepthEstimate.frameId) {
        if (newDepth.depthSource == mDepthEstimate.depthSource) {
            if (newDepth.depthSource == DepthEst::SET_FROM_STEREO)
                AR_LOG_VERBOSE("WARNING we stereo match OOS features 2x if we are immediately sorting to upgrade to "
                               "instate. TODO fix.");
            if (newDepth.depth != mDepthEstimate.depth)
                AR_LOG_VERBOSE("ERROR We found a different depth to the first time we matched!");
        }
    } else {
        AR_ASSERT(newDepth.frameId.getTimestamp() > mDepthEstimate.frameId.getTimestamp() ||
                  newDepth.depthSource > mDepthEstimate.depthSource);
        // A deviation that grows at an unchanged timestamp only causes a warning; the new estimate
        // still replaces the old one below.
        if (newDepth.frameId.getTimestamp() == mDepthEstimate.frameId.getTimestamp() &&
            newDepth.depthStd > mDepthEstimate.depthStd) {
            AR_LOG_WARNING("Depth uncertainty increases after stereo match (depth %fm std %fm to depth %fm std %fm).",
                           double(mDepthEstimate.depth), double(mDepthEstimate.depthStd), double(newDepth.depth),
                           double(newDepth.depthStd));
        }
    }
    mDepthEstimate = newDepth;
}

// Readable while tracked, and also for a measurement marked as an outlier, whose track status may
// be false.
const PointWithCov& FeatureBase::TrackInOneCamera::getCurrentMeasurement() const {
    AR_ASSERT(mTrackStatus || mOutlier);
    return mCurrentMeasurement;
}

// Asserts that a tracked measurement belongs to the frame asked about. Passing an id with
// UNINIT_TIMESTAMP skips that check and asks only for the flag, as numCamerasTracked does.
bool FeatureBase::TrackInOneCamera::getTrackStatus(const FrameId& frameId) const {
    AR_ASSERT(!mTrackStatus || frameId.getTimestamp() == AR::Common::UNINIT_TIMESTAMP ||
              mCurrentMeasurement.frameId == frameId);
    return mTrackStatus;
}

AR::Common::String FeatureBase::TrackInOneCamera::toARString() const {
    if (!mInView) return AR::Common::String("Not in view\n");
    AR::Common::String text("Last 2D=");
    text.append(pointText(mLastLocationPix));
    text.append(" Predicted 2D=");
    text.append(pointText(mPredictedLocationPix));
    if (!mTrackStatus) {
        text.append(" NOT TRACKED\n");
        return text;
    }
    const M2x2& cov = mCurrentMeasurement.cov;
    const double det = double(cov.getItem(0, 0)) * double(cov.getItem(1, 1)) -
                       double(cov.getItem(0, 1)) * double(cov.getItem(1, 0));
    text.append(" Detected 2D=");
    text.append(pointText(mCurrentMeasurement.pix));
    text.append(" Current 2D covariance=");
    text.append(matrixText(cov));
    text.append(" Feature localisation SD=");
    // The fourth root of the determinant is the geometric mean of the standard deviations along
    // the two principal axes. With variances of 0.000016 and no correlation the root is 0.004,
    // which at a focal length of 250 prints as 1 px.
    text.append(VIO::toARString(std::pow(det, 0.25) * 250.0));
    text.append("px (assuming f=");
    text.append(VIO::toARString(250));
    text.append(")\n");
    return text;
}

// ---- TrackInStereoCameras ----

void FeatureBase::TrackInStereoCameras::clear() {
    // Resets the tracks in place and keeps their number, so size() still reports the earlier
    // camera count after a clear.
    for (TrackInOneCamera& t : tracks) t.clear();
}

void FeatureBase::TrackInStereoCameras::init(uint32_t numCameras, const PointWithCov& m) {
    clear();
    tracks.resize(numCameras);
    // Places that come back into use may hold an older feature's track.
    clear();
    // Only the camera that made the detection starts as tracked and in view; the others stay
    // cleared until they are prepared for a frame.
    tracks[uint32_t(m.frameId.getCamIdx())].init(m);
}

void FeatureBase::TrackInStereoCameras::prepareForNewFrame(const FrameId& frameId, const V2& predictedloc,
                                                           bool inView) {
    tracks[uint32_t(frameId.getCamIdx())].prepareForNewFrame(frameId, predictedloc, inView);
}

void FeatureBase::TrackInStereoCameras::applyNewMeasurementInternal(const PointWithCov& measLoc, bool status,
                                                                    bool clipped, int id) {
    tracks[uint32_t(measLoc.frameId.getCamIdx())].applyNewMeasurementInternal(measLoc, status, clipped, id);
}

int FeatureBase::TrackInStereoCameras::numCamerasTracked() const {
    int n = 0;
    // The default frame id avoids the frame assertion, since the tracks may belong to different
    // cameras and frames.
    for (const TrackInOneCamera& t : tracks) n += t.getTrackStatus(FrameId()) ? 1 : 0;
    return n;
}

int FeatureBase::TrackInStereoCameras::numCamerasInView() const {
    int n = 0;
    for (const TrackInOneCamera& t : tracks) n += t.isInView() ? 1 : 0;
    return n;
}

int FeatureBase::TrackInStereoCameras::numCamerasClipped() const {
    int n = 0;
    for (const TrackInOneCamera& t : tracks) n += t.isClipped() ? 1 : 0;
    return n;
}

// ---- FeatureBase ----

void FeatureBase::clear() {
    // An init call does not empty the observations or the debug folder, so a feature object that
    // is used again must be cleared first; otherwise storeObservation finds an old observation and
    // asserts.
    tracks.clear();
    mSpatialFrame3Dlocation = V3(0.0f, 0.0f, 0.0f);
    observations.clear();
    mInitialPix = kUnset;
    mInitialCam = kUnset;
    mScore = 0;
    mNumFramesMeasured = 0;
    mId = -1;
    mSourceCameraIndex = -1;
    mLastMeasuredTimestamp = AR::Common::UNINIT_TIMESTAMP;
    mDebugLogDir = AR::Common::String();
}

// Shared start of both init forms. It sets up the tracks and the identity of the feature but
// stores no observation, which each caller adds afterwards.
void FeatureBase::initFromMeasurement(const PointWithCov& initMeasLoc, const V3& initialPos3D, int id,
                                      unsigned int score, uint32_t numCameras) {
    AR_ASSERT(AR::Math::isGoodVector(initMeasLoc.cam));
    AR_ASSERT(AR::Math::isGoodVector(initialPos3D));
    tracks.init(numCameras, initMeasLoc);
    mInitialPix = initMeasLoc.pix;
    mInitialCam = initMeasLoc.cam;
    mSpatialFrame3Dlocation = initialPos3D;
    mSourceCameraIndex = initMeasLoc.frameId.getCamIdx();
    mNumFramesMeasured = 1;
    mId = id;
    mScore = score;
}

// Cuts the observation from the source camera's pyramid. On false the tracks, id and location are
// already set but no observation is stored, so the feature should not be used as initialised.
bool FeatureBase::init(const PointWithCov& initMeasLoc, const V3& initialPos3D, int id, unsigned int score,
                       const ImgPyramids& pyramids, const SE3Pose& pose, const SE3Pose& inversePose) {
    initFromMeasurement(initMeasLoc, initialPos3D, id, score, pyramids.numImgPyramids());
    const int cameraIdx = mSourceCameraIndex;
    if (!pyramids.isAvailable(cameraIdx)) {
        AR::Common::logError("isAvailable(cameraIdx)", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        return false;
    }
    // Must follow initFromMeasurement, because addObservation reads the patch position from the
    // current measurement of the track.
    return addObservation(pyramids.getImgPyramid(cameraIdx), pose, inversePose, false);
}

bool FeatureBase::init(const PointWithCov& initMeasLoc, const V3& initialPos3D, int id, unsigned int score,
                       uint32_t numCameras, const Observation& observation, const SE3Pose& pose,
                       const SE3Pose& inversePose) {
    (void)pose;
    (void)inversePose;
    // The observation passed in carries its own pose and inverse pose and is stored unchanged, so
    // nothing is cut from an image here.
    initFromMeasurement(initMeasLoc, initialPos3D, id, score, numCameras);
    storeObservation(observation, false);
    return true;
}

// Cuts one patch per pyramid level around the current measurement, on at most three levels. The
// track must hold a measurement. It returns false, leaving the stored observations untouched, when
// not even level 0 has room for a patch.
bool FeatureBase::addObservation(const ImgPyramid8UWithIdx& pyramid, const SE3Pose& pose,
                                 const SE3Pose& inversePose, bool replace) {
    Observation observation;
    observation.frameId = pyramid.getFrameId();
    const int cameraIdx = pyramid.getCameraIdx();
    observation.location = tracks[uint32_t(cameraIdx)].getCurrentMeasurement().pix;
    const uint32_t levels = pyramid.numLevels() < 3 ? pyramid.numLevels() : 3;
    for (uint32_t l = 0; l < levels; ++l) {
        const AR::CV::Image<unsigned char>& image = pyramid.level(l);
        // Level l is taken to be smaller by 2 to the power l, so pixel 100 of level 0 becomes 50
        // on level 1 and 25 on level 2.
        const float scale = float(1u << l);
        const int x = int(observation.location.getItem(0) / scale);
        const int y = int(observation.location.getItem(1) / scale);
        const int width = image.size().getItem(0);
        const int height = image.size().getItem(1);
        // The centre must keep a margin: with a width of 640, x may run from 4 to 635. Coarser
        // levels get closer to the border, so the loop stops at the first misfit. With x = 10 the
        // levels give 10, 5 and 2, and only two patches are kept.
        if (x <= 3 || y <= 3 || x >= width - 4 || y >= height - 4) break;
        ObservationPatch patch;
        patch.extractFromImage(image, x, y, 128);
        observation.patches.push_back(patch);
    }
    if (observation.patches.empty()) return false;
    observation.pose = pose;
    observation.inversePose = inversePose;
    storeObservation(observation, replace);
    return true;
}

// Keeps at most one observation per feature. Adding a second without replace is an error; where
// the assertion does not stop the program, the new one takes the place of the old.
void FeatureBase::storeObservation(const Observation& observation, bool replace) {
    if (replace) {
        observations.clear();
    } else if (!observations.empty()) {
        AR_LOG_ERROR("To use multiple observations per feature change ObservationVector to use more than 1 element, "
                     "and change the getObservation(0) calls.");
        AR_ASSERT(0);
        observations.clear();
    }
    observations.push_back(observation);
}

void FeatureBase::prepareTrackingNewFrame(const FrameId& frameId, const V2& predictedloc, bool inView) {
    tracks.prepareForNewFrame(frameId, predictedloc, inView);
}

void FeatureBase::applyNewMeasurementInternal(const PointWithCov& measLoc, bool status, bool clipped) {
    tracks.applyNewMeasurementInternal(measLoc, status, clipped, mId);
    // A frame counts once however often it is measured.
    if (status && measLoc.frameId.getTimestamp() > mLastMeasuredTimestamp) {
        ++mNumFramesMeasured;
        mLastMeasuredTimestamp = measLoc.frameId.getTimestamp();
    }
}

// The exact zero vector stands for no location. One non-zero coordinate is enough, so (0, 0, 2) is
// a location.
bool FeatureBase::has3Dlocation() const {
    AR_ASSERT(AR::Math::isGoodVector(mSpatialFrame3Dlocation));
    for (size_t i = 0; i < 3; ++i) {
        if (!(mSpatialFrame3Dlocation.getItem(i) == 0.0f)) return true;
    }
    return false;
}

const V3& FeatureBase::get3Dlocation() const {
    AR_ASSERT(has3Dlocation());
    return mSpatialFrame3Dlocation;
}

void FeatureBase::set3DLocation(const V3& loc_s) {
    AR_ASSERT(isGoodVector(loc_s));
    // A z of exactly zero is logged as suspicious but accepted if x or y is non-zero. The all-zero
    // vector trips the assertion, since has3Dlocation would read it as no location.
    if (loc_s.getItem(2) == 0.0f) {
        const V3& old = mSpatialFrame3Dlocation;
        AR_LOG_ERROR("Set feature 3D location %f %f %f in spatial frame (old position %f %f %f). This may be an error "
                     "or may occur by chance",
                     double(loc_s.getItem(0)), double(loc_s.getItem(1)), double(loc_s.getItem(2)),
                     double(old.getItem(0)), double(old.getItem(1)), double(old.getItem(2)));
        AR_ASSERT(AR::Math::squaredNorm(loc_s) > 0);
    }
    mSpatialFrame3Dlocation = loc_s;
}

// Checks the estimate and hands it to the track of the camera named in its frame id. An invalid
// estimate asserts, while a deviation that is not positive is only logged and still stored.
void FeatureBase::setDepthEstimate(const DepthEst& newDepth) {
    if (!newDepth.depthEstValid()) {
        if (AR::Common::Logger::getInstance().getLevel() > 0) {
            AR::Common::String text("Error bad depth estimate ");
            text.append(newDepth.toARString());
            LOG_STRING(text, AR::Common::Logger::LEVEL_ERROR);
        }
        AR_ASSERT(0);
    }
    AR_ASSERT(newDepth.depthEstValid());
    if (!(newDepth.depthStd > 0))
        AR::Common::logError("newDepth.getDepthStd() > 0", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    tracks[uint32_t(newDepth.frameId.getCamIdx())].setDepthEstimate(newDepth);
}

// Picks a camera that tracks the feature in the given images, preferring the source camera. If
// that one does not track it, the last tracking camera in pyramid order wins; with none the result
// is -1, which callers must check before indexing. Empty pyramid slots and cameras without a track
// are skipped.
int FeatureBase::getBestMeasurementCameraIndex(const ImgPyramids& pyramids) const {
    int best = -1;
    for (uint32_t i = 0; i < pyramids.numImgPyramids(); ++i) {
        const ImgPyramids::PyramidPtr& pyramid = pyramids.getImgPyramidPtr(int(i));
        if (!pyramid) continue;
        const int c = pyramid->getCameraIdx();
        if (c < 0 || uint32_t(c) >= tracks.size()) continue;
        // Asking with the pyramid's own frame id asserts that a tracked measurement comes from
        // this image and not from an earlier one.
        if (tracks[uint32_t(c)].getTrackStatus(pyramid->getFrameId())) {
            best = c;
            if (c == mSourceCameraIndex) break;
        }
    }
    return best;
}

// Expects logging to be switched on and no folder to be set yet. A breach is logged, but the new
// folder is taken anyway.
void FeatureBase::setDebugDirectory(const AR::Common::String& dir) {
    if (!(FeatureDebugLogger::SAVE_FEATURE_LOG_FILES() && mDebugLogDir.length() == 0))
        AR::Common::logError("FeatureDebugLogger::SAVE_FEATURE_LOG_FILES() && mDebugLogDir.length()==0", __FILE__,
                             __PRETTY_FUNCTION__, __LINE__);
    mDebugLogDir = dir;
}

bool FeatureBase::isLoggingToFile() const {
    return FeatureDebugLogger::SAVE_FEATURE_LOG_FILES() && mDebugLogDir.length() > 0;
}

// Asserts that logging is active, so callers test isLoggingToFile() before they build a message.
void FeatureBase::logMessage(const AR::Common::String& message, const AR::Common::TimeStamp& timeStamp,
                             bool withFeature) {
    AR_ASSERT(isLoggingToFile());
    FeatureDebugLogger::logMessage(*this, message, timeStamp, withFeature);
}

AR::Common::String FeatureBase::toARString() const {
    AR::Common::String text("Feature ");
    text.append(VIO::toARString(int(mId)));
    text.append("\t3D location=");
    text.append(vecToString(mSpatialFrame3Dlocation));
    text.append("\tFAST/Harris score=");
    text.append(VIO::toARString(unsigned(mScore)));
    text.append("\tNumFramesMeasured=");
    text.append(VIO::toARString(int(mNumFramesMeasured)));
    if (observations.size() == 1) {
        text.append(" Init ");
    } else {
        text.append("\n");
        text.append(VIO::toARString(unsigned(observations.size())));
        text.append(" observations:\n");
    }
    for (const Observation& o : observations) {
        text.append(AR::Common::String().format("FeatureObservation: Time=%.3fs Cam %d image location (%f,%f)",
                                                o.frameId.getTimestamp().getAsSeconds(), int(o.frameId.getCamIdx()),
                                                double(o.location.getItem(0)), double(o.location.getItem(1))));
        text.append("\n");
    }
    text.append("Tracked in ");
    text.append(VIO::toARString(tracks.numCamerasTracked()));
    text.append(" of ");
    text.append(VIO::toARString(unsigned(tracks.size())));
    text.append(" cameras\n");
    for (uint32_t c = 0; c < tracks.size(); ++c) {
        text.append(VIO::toARString(unsigned(c)));
        text.append(": ");
        // The text of each track ends with its own newline, so no separator is added.
        text.append(tracks[c].toARString());
    }
    return text;
}

}  // namespace VIO
