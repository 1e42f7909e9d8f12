/*
 * Keeps the features that are part of the filter state, and edits the state and its covariance
 * together with them. Entry i of mInStateFeatures must be feature i of the state, so additions and
 * removals go to both with the same index or mask. A feature is stored as two bearing values and a
 * depth value, either inverse depth or the logarithm of depth, chosen by mInverseDepth. Prediction
 * and tracking work on the list for each frame; removal, appending, re-anchoring and the change of
 * depth form then alter the state, and use the covariance layout of navigation state, window poses
 * and features.
 */
#include "VIO/featuremanagers/InStateFeatureManager.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "AR/Common/SmallVector.h"
#include "VIO/common/ImgPyramids.h"
#include "VIO/features/OutStateFeature.h"
#include "VIO/filter/ResetState.h"
#include "VIO/common/SensorFusionMath.h"
#include "VIO/common/SensorFusionParameters.h"

namespace VIO {

namespace {

// ln(0.01): a log-depth feature below 1 cm is too close.
constexpr float kLogMinDepth = -4.60517f;

// Pairs a position in the feature list with its removal weight, so the position survives sorting;
// the smallest weights are removed first.
struct IndexWeight {
    int index;
    float weight;
};

bool inViewSomewhere(const InStateFeature& f) { return f.getTracks().numCamerasInView() > 0; }

bool trackedIn(const FeatureBase& f, const FrameId& frameId) {
    // A negative camera index becomes a huge unsigned number and fails the size test, so the
    // result is false.
    const uint32_t cam = uint32_t(frameId.getCamIdx());
    return cam < f.getTracks().size() && f.getTracks()[cam].getTrackStatus(frameId);
}

// The frame ids of the pyramids present.
int presentFrameIds(const ImgPyramids& frames, FrameId ids[FullStereoCameraCalibration::MAX_CAMERAS]) {
    int count = 0;
    for (uint32_t c = 0; c < frames.numImgPyramids() && count < FullStereoCameraCalibration::MAX_CAMERAS; ++c) {
        // The ids are packed: if camera 0 is absent and camera 1 present, ids[0] belongs to camera
        // 1. The position in the array is therefore not a camera index.
        if (frames.isAvailable(int(c))) ids[count++] = frames.getImgPyramid(int(c)).getFrameId();
    }
    return count;
}

// The covariance of (x, y, depth) in the reference camera of a point measured
// by another camera with the given bearing covariance and depth deviation
// along that camera's ray (reference -> measuring camera: referenceToCamera);
// false, with cov untouched, for a point not in front of that camera.
bool pointCovarianceInReference(const V3& point, const M2x2& measCov, float depthStd,
                                const SE3Pose& referenceToCamera, M3x3& cov) {
    const SFType d = point.getItem(2);
    // Turns bearing and depth into a 3D point: (0.1, 0, 2) becomes (0.2, 0, 2).
    const V3 inReference(point.getItem(0) * d, point.getItem(1) * d, d);
    const M3x3 R(referenceToCamera.rotation());
    const V3 inCamera = R * inReference + referenceToCamera.translation();
    const SFType z = inCamera.getItem(2);
    // Written as a negated comparison so that NaN is rejected too, and placed before the divisions
    // by z.
    if (!(z > 0.0f)) return false;
    const SFType x = inCamera.getItem(0) / z, y = inCamera.getItem(1) / z;
    // Columns: d(point in the reference) / d(x, y, z in the measuring camera).
    const M3x3 Rt = R.T();
    // In the measuring camera the point is z * (x, y, 1), which gives the columns (z, 0, 0), (0,
    // z, 0) and (x, y, 1). Rt turns them into the reference camera's axes; the translation drops
    // out of the derivative.
    const M3x3 dPoint = Rt * matrixFromColumns(V3(z, 0.0f, 0.0f), V3(0.0f, z, 0.0f), V3(x, y, 1.0f));
    // d(x, y, depth) / d(point in the reference).
    const SFType X = inReference.getItem(0), Y = inReference.getItem(1), Z = inReference.getItem(2);
    M3x3 dProjection(AR::Math::ZeroMatrix());
    dProjection.getItem(0, 0) = 1.0f / Z;
    dProjection.getItem(0, 2) = -X / (Z * Z);
    dProjection.getItem(1, 1) = 1.0f / Z;
    dProjection.getItem(1, 2) = -Y / (Z * Z);
    dProjection.getItem(2, 2) = 1.0f;
    const M3x3 J = dProjection * dPoint;
    // Bearing and depth errors are taken as independent in the measuring camera, so the terms
    // between them stay zero.
    M3x3 local(AR::Math::ZeroMatrix());
    for (size_t r = 0; r < 2; ++r) {
        for (size_t c = 0; c < 2; ++c) local.getItem(r, c) = measCov.getItem(r, c);
    }
    local.getItem(2, 2) = depthStd * depthStd;
    // First-order propagation, which ties bearing to depth through the baseline. With equal
    // orientation, a sideways offset of 0.1 m and a point 2 m ahead on the reference axis, x in
    // the reference camera shifts by 0.025 per metre of depth error. A depth deviation of 0.5 m
    // thus adds a bearing deviation of 0.0125.
    cov = J * local * J.T();
    return true;
}

// Whether any row of the feature's trajectory holds a measurement of the reference camera.
bool seenByReferenceCamera(const OutStateFeature& f) {
    if (f.mMeasCovTrajectory.empty()) return false;
    // The recorded length is capped so that the loop stays within the rows that can exist.
    const uint32_t rows = std::min(f.mTrajectoryLength, OutStateFeature::MAX_TRAJECTORY_LENGTH);
    for (uint32_t r = 0; r < rows; ++r) {
        if (!isMissingMeasurement(f.mMeasCovTrajectory[0][r])) return true;
    }
    return false;
}

}  // namespace

// Computes out = A * B with B given transposed: element (i, j) is the sum over k of A(i, k) *
// Bt(j, k). It works column by column and skips zero factors, which pays off when the rows of Bt
// are mostly zero. A row holding a single 1 at position 5 just copies column 5 of A. The target
// must not overlap A or Bt, since it is cleared before they are read.
void rightSparseMultiplication_static(const MxnxSlice& A, const MxnxSlice& Bt, MxnxSlice& out) {
    if (!(A.rows() == out.rows())) {
        AR::Common::logError("nVec1.size()==nVec2.size()", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        // The target is left untouched when the row counts differ.
        return;
    }
    const size_t rows = A.rows();
    const size_t inner = std::min(A.cols(), Bt.cols());
    for (size_t j = 0; j < out.cols() && j < Bt.rows(); ++j) {
        for (size_t i = 0; i < rows; ++i) out.getItem(i, j) = 0.0f;
        const SFType* b = &Bt.getItem(j, 0);
        for (size_t k = 0; k < inner; ++k) {
            const SFType bkj = b[k];
            if (bkj == 0.0f) continue;
            for (size_t i = 0; i < rows; ++i) out.getItem(i, j) += bkj * A.getItem(i, k);
        }
    }
}

// Writes the summary once, when the counters are destroyed. Without a classified feature it
// returns early, which also avoids dividing by a zero total.
InStateFeatureManager::DebugCountBadFeat::~DebugCountBadFeat() {
    const int total = numWeightNotOne + numWeightOne;
    if (total < 1) return;
    // The first figure adds up reasons, so a feature that failed two tests contributes two.
    AR_LOG_DEBUG("Bad features removed: %d (numBadDepth=%d numTooClose=%d numBadDepthSD=%d numHighRobustWeight=%d)",
                 numBadDepth + numTooClose + numBadDepthSD + numHighRobustWeight, numBadDepth, numTooClose,
                 numBadDepthSD, numHighRobustWeight);
    AR_LOG_DEBUG("Robust weights: %d of %d have weight > 1 (%.2f percent)", numWeightNotOne, total,
                 100.0 * double(numWeightNotOne) / double(total));
}

InStateFeatureManager::InStateFeatureManager(StateManager& stateManager, const FullStereoCameraCalibration& cameras)
    : mStateMgrRef(stateManager),
      mCameras(cameras),
      mParameters(nullptr),
      mReanchorJ(new Mnxn),
      mReanchorJP(new Mnxn) {}

// Must run before tracking or measuring, as it creates the tracker and one measurement object per
// camera. A repeated call empties the feature list and replaces the tracker.
void InStateFeatureManager::init(const SensorFusionParameters* params) {
    mParameters = params;
    mInStateFeatures.clear();
    if (params) mInStateFeatures.reserve(uint32_t(std::max(params->Features.maxInState, 0)));
    mMeasurements.resize(mCameras.size());
    FeatureTracker* tracker = new FeatureTracker(mCameras);
    mTracker = tracker;
    mTracker->setup(params);
    mTracker->trackerName = "IS";
}

void InStateFeatureManager::kveSetProcessor(KVE::KveProcessor* processor) {
    // Without a tracker the call has no effect, so it belongs after init(). A new init() makes a
    // new tracker, and the processor has to be set again.
    if (mTracker.get()) mTracker->mpKveProcessor = processor;
}

void InStateFeatureManager::reportFeatureCountIfBroken() const {
    // Logs a mismatch between state and list but changes nothing; the callers carry on.
    if (!(mStateMgrRef.getState().numFeatures() == int(mInStateFeatures.size())))
        AR::Common::logError("state.numFeatures() == (int)mInStateFeatures.size()", __FILE__, __PRETTY_FUNCTION__,
                             __LINE__);
}

void InStateFeatureManager::noMeasReset(const FrameId& frameId) {
    const uint32_t cam = uint32_t(frameId.getCamIdx());
    if (cam < mMeasurements.size()) mMeasurements[cam].noMeasReset();
    // Gives the features the pixel (-1, -1) and marks them as not in view for this camera and
    // frame.
    for (InStateFeature& f : mInStateFeatures) f.prepareTrackingNewFrame(frameId, V2(-1.0f, -1.0f), false);
}

// Predicts the features in each camera that delivered an image. A camera without an image is reset
// instead, so that predictions of an earlier frame do not stand in for this one. The time is added
// up over the cameras.
void InStateFeatureManager::predictFeatureLocations(const ImgPyramids& frames, const ResetState& resetState,
                                                    KPI::Stats& stats, const V3& gyro) {
    for (uint32_t c = 0; c < frames.numImgPyramids() && c < mMeasurements.size(); ++c) {
        const FrameId frameId(frames.getTimestamp(), int32_t(c));
        if (frames.isAvailable(int(c))) {
            const State& state = mStateMgrRef.getState();
            reportFeatureCountIfBroken();
            mTiming.beginSection(true);
            mMeasurements[c].predict(mInStateFeatures, state, frameId, mCameras[c], resetState.initRotation,
                                     resetState.initPosition, gyro, mParameters);
            stats.predictFeaturesIS += mTiming.getDurationMilliseconds(true);
        } else {
            noMeasReset(frameId);
        }
    }
}

int InStateFeatureManager::trackFeatures(const SE3Pose& pose, const ImgPyramids& frames, const TaskPerCameraVector&,
                                         float dt, KPI::Stats& stats) {
    AR_LOG_VERBOSE("InStateFeatureManager::trackFeatures()");
    mTiming.beginSection(true);
    // With no features the stats keep their former values.
    if (mInStateFeatures.empty()) return 0;
    FeatureBasePtrSmallVector list;
    for (InStateFeature& f : mInStateFeatures) {
        // The tracker's list has a fixed capacity; features beyond it are left out after the
        // report.
        if (!(list.size() < MAX_FEATURES_TO_TRACK)) {
            AR::Common::logError("current_size<MAX_SIZE", __FILE__, __PRETTY_FUNCTION__, __LINE__);
            break;
        }
        list.push_back(&f);
    }
    if (mTracker.get()) mTracker->track(list, frames, pose, dt);
    const int tracked = countTracked(frames);
    stats.isFeatures = int32_t(mInStateFeatures.size());
    stats.keypointsMatching = tracked;
    stats.trackFeaturesIS = mTiming.getDurationMilliseconds(true);
    return tracked;
}

// Tracks state features and map features in one tracker call, then fills per-camera and overall
// counts. The overall result counts a state feature once however many cameras tracked it: one
// tracked in both adds 1 to the left count, 1 to the right count and 1 to the result.
int InStateFeatureManager::trackWithMapFeatures(const FeatureBasePtrVector& mapFeatures, const SE3Pose& pose,
                                                const ImgPyramids& frames, const TaskPerCameraVector& tasks, float dt,
                                                KPI::Stats& stats) {
    AR_LOG_INFO("InStateFeatureManager::trackWithMapFeatures - mapFeatures %zu, mInStateFeatures %zu",
                size_t(mapFeatures.size()), size_t(mInStateFeatures.size()));
    mTiming.beginSection(true);
    if (mInStateFeatures.empty() && mapFeatures.empty()) return 0;
    FeatureBasePtrSmallVector list;
    if (!(mInStateFeatures.size() + mapFeatures.size() <= list.capacity()))
        AR::Common::logError("mInStateFeatures.size() + mapFeatures.size() <= features.capacity()", __FILE__,
                             __PRETTY_FUNCTION__, __LINE__);
    // State features are entered first and so keep their places when room is short. With a
    // capacity of 100, 60 state features and 50 map features, the last 10 map features are left
    // out.
    for (InStateFeature& f : mInStateFeatures) {
        if (list.size() < list.capacity()) list.push_back(&f);
    }
    for (FeatureBase* f : mapFeatures) {
        if (list.size() < list.capacity()) list.push_back(f);
    }
    if (mTracker.get()) mTracker->track(list, frames, pose, dt);

    for (const TaskPerCamera& task : tasks) {
        const int c = task.cameraIdx;
        // Cameras that were not asked to track, or have no image, leave their per-camera stats
        // unchanged.
        if (!task.trackInState || !frames.isAvailable(c)) continue;
        const FrameId frameId = frames.getImgPyramid(c).getFrameId();
        int isTried = 0, isTracked = 0, mapTried = 0, mapTracked = 0;
        for (const InStateFeature& f : mInStateFeatures) {
            if (uint32_t(c) >= f.getTracks().size()) continue;
            // Being in view counts as tried; being tracked is tested against this camera's own
            // frame id.
            isTried += f.getTracks()[uint32_t(c)].isInView() ? 1 : 0;
            isTracked += trackedIn(f, frameId) ? 1 : 0;
        }
        for (const FeatureBase* f : mapFeatures) {
            if (uint32_t(c) >= f->getTracks().size()) continue;
            mapTried += f->getTracks()[uint32_t(c)].isInView() ? 1 : 0;
            mapTracked += trackedIn(*f, frameId) ? 1 : 0;
        }
        if (c == 0) {
            stats.isTriedTrackL = isTried;
            stats.isTrackedL = isTracked;
            stats.mapTriedTrackL = mapTried;
            stats.mapTrackedL = mapTracked;
        } else if (c == 1) {
            stats.isTriedTrackR = isTried;
            stats.isTrackedR = isTracked;
            stats.mapTriedTrackR = mapTried;
            stats.mapTrackedR = mapTracked;
        }
        AR_LOG_INFO("InStateFeatureManager::trackWithMapFeatures() camera %d: tracked in %d, map %d", c, isTracked,
                    mapTracked);
    }
    const int tracked = countTracked(frames);
    int mapMatching = 0;
    for (const FeatureBase* f : mapFeatures) mapMatching += f->getTracks().numCamerasTracked() > 0 ? 1 : 0;
    stats.isFeatures = int32_t(mInStateFeatures.size());
    stats.isFeaturesMatching = tracked;
    stats.keypointsMatching = tracked;
    stats.mapFeaturesMatching = mapMatching;
    stats.trackFeaturesIS = mTiming.getDurationMilliseconds(true);
    return tracked;
}

int InStateFeatureManager::countTracked(const ImgPyramids& frames) const {
    if (!(frames.numImgPyramids() > 0))
        AR::Common::logError("frames.numImgPyramids() > 0", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    // Counts a feature as soon as one of the present cameras has tracked it in its current frame,
    // and then looks no further.
    FrameId ids[FullStereoCameraCalibration::MAX_CAMERAS];
    const int numIds = presentFrameIds(frames, ids);
    int n = 0;
    for (const InStateFeature& f : mInStateFeatures) {
        bool tracked = false;
        for (int k = 0; k < numIds && !tracked; ++k) tracked = trackedIn(f, ids[k]);
        n += tracked ? 1 : 0;
    }
    return n;
}

int InStateFeatureManager::countTracked(const FrameId& frameId) const {
    int n = 0;
    for (const InStateFeature& f : mInStateFeatures) n += trackedIn(f, frameId) ? 1 : 0;
    return n;
}

int InStateFeatureManager::countInView(const FrameId& frameId) const {
    const uint32_t cam = uint32_t(frameId.getCamIdx());
    int n = 0;
    for (const InStateFeature& f : mInStateFeatures) {
        n += cam < f.getTracks().size() && f.getTracks()[cam].isInView() ? 1 : 0;
    }
    return n;
}

// Moves the kept features forward in place and preserves their order, which the state relies on. A
// mask of true, false, true, true moves entry 2 to 1 and entry 3 to 2 and leaves a size of 3. The
// mask must cover the whole list, because features beyond its end are dropped.
void InStateFeatureManager::compactFeatures(const InstateFeatBoolVector& keep) {
    uint32_t kept = 0;
    for (uint32_t i = 0; i < mInStateFeatures.size() && i < keep.size(); ++i) {
        if (!keep[i]) continue;
        if (kept != i) mInStateFeatures[kept] = mInStateFeatures[i];
        ++kept;
    }
    mInStateFeatures.resize(kept);
}

// Gathers the verdicts on age, visibility, quality and distribution, and removes a feature if one
// of them speaks against it. Copies of removed features that have an anchor and a 3D location and
// are not mapped go to featInfoDeleted. The state, the feature list and the measurements are then
// reduced with one common mask.
void InStateFeatureManager::removeOldFeatures(ResetState& resetState, const SE3Pose& pose,
                                              InStateFeatureVector& featInfoDeleted) {
    reportFeatureCountIfBroken();
    if (!(featInfoDeleted.size() == 0))
        AR::Common::logError("featInfoDeleted.size()==0", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    featInfoDeleted.clear();
    InstateFeatBoolVector featQualityBad;
    InstateFeatBoolVector featPoorlyDistributed;
    InstateFeatBoolVector removeBecauseOOV;
    const int numGood = classifyFeatureQuality(featQualityBad);
    determinePoorlyDistributedFeat(featPoorlyDistributed);
    const int maxInState = mParameters ? mParameters->Features.maxInState : MAX_INSTATE_FEAT;
    // The numerator is the number of features with a robust weight of exactly 1: 30 of them with a
    // maximum of 40 give 0.75. It is set before the early return, so an empty list also updates
    // it.
    resetState.percGoodFeatures = SFType(numGood) / SFType(maxInState);
    selectOOVFeatsForRemoval(pose, removeBecauseOOV);
    if (mInStateFeatures.empty()) return;

    const bool noRemIfOutOfView = mParameters && mParameters->Features.noRemIfOutOfView;
    const bool flagMapped = mParameters && mParameters->MappingCfg.flagMappedFeatures;
    InstateFeatBoolVector featureStatus;
    bool anyRemoved = false;
    const uint32_t numFeatures = mInStateFeatures.size();
    for (uint32_t i = 0; i < numFeatures; ++i) {
        InStateFeature& f = mInStateFeatures[i];
        const bool tooLongSinceMeasured = f.mTimeSinceMeasured >= double(f.mMaxAge);
        const int inView = f.getTracks().numCamerasInView();
        const bool flaggedOOV = i < removeBecauseOOV.size() && removeBecauseOOV[i];
        // With noRemIfOutOfView set, leaving the view is not enough by itself and
        // selectOOVFeatsForRemoval() decides. Otherwise a feature goes as soon as no camera has it
        // in view.
        const bool oov = noRemIfOutOfView ? flaggedOOV : inView == 0;
        // The verdict lists stop at MAX_INSTATE_FEAT, hence the size tests; an index beyond them
        // counts as not flagged.
        const bool bad = i < featQualityBad.size() && featQualityBad[i];
        const bool poor = i < featPoorlyDistributed.size() && featPoorlyDistributed[i];
        AR_LOG_VERBOSE(
            "removeOldFeatures: Test if feat %zu shoud be removed: tooLongSinceMeasured=%d, "
            "removeBecauseOOV=%d, featQualityBad(i)=%d, featPoorlyDistributed(i)=%d, "
            "numCamerasInView()=%d",
            size_t(i), int(tooLongSinceMeasured), int(oov), int(bad), int(poor), inView);
        if (!(tooLongSinceMeasured || oov || bad || poor)) {
            featureStatus.push_back(true);
            continue;
        }
        AR_LOG_INFO("removeOldFeatures %zu: Time[%d] numCamerasInView[%d] Bad[%d], poorDistr[%d], oldOOV[%d]",
                    size_t(i), int(tooLongSinceMeasured), inView, int(bad), int(poor),
                    int(flaggedOOV && noRemIfOutOfView));
        // The copy has to be taken before clear() below wipes the feature. An anchor index of -1
        // means there is no anchor.
        if (f.mAnchorIdx != -1 && f.has3Dlocation()) {
            if (!f.mapped()) {
                featInfoDeleted.push_back(f);
            } else if (!flagMapped) {
                AR::Common::logError("!rFeatInfo.mapped() || mParameters->MappingCfg.flagMappedFeatures", __FILE__,
                                     __PRETTY_FUNCTION__, __LINE__);
            }
        }
        f.clear();
        featureStatus.push_back(false);
        anyRemoved = true;
    }
    if (!anyRemoved) return;
    // The same mask goes to the list, the state and the measurements, so index i means the same
    // feature in them again afterwards.
    compactFeatures(featureStatus);
    mStateMgrRef.deleteFeatures(featureStatus);
    for (InStateFeatureMeasurement& m : mMeasurements) m.removeFeatures(featureStatus);
    if (!(mInStateFeatures.size() + featInfoDeleted.size() <= featureStatus.size()))
        AR::Common::logError("mInStateFeatures.size() + featInfoDeleted.size() <= featureStatus.size()", __FILE__,
                             __PRETTY_FUNCTION__, __LINE__);
}

// Fills one flag per state feature and returns how many have a robust weight of exactly 1, which
// is not the number of unflagged features.
int InStateFeatureManager::classifyFeatureQuality(InstateFeatBoolVector& featQualityBad) const {
    const State& state = mStateMgrRef.getState();
    const int n = std::min(state.numFeatures(), int(MAX_INSTATE_FEAT));
    featQualityBad.clear();
    const Mnxn& P = state.getCovariance();
    // The features follow the navigation state and six entries per window item. With 21 navigation
    // entries and 5 items F0 is 51, and the depth entry of feature 2 is at 51 + 6 + 2 = 59.
    const int F0 = state.getOffsets().navStateSize() + 6 * state.numSlidingWindowItems();
    const double maxRobustWeight = mParameters ? mParameters->robust.maxRobustWeight : 30.0;
    const float maxDepthStd = mParameters ? mParameters->gn.maxDepthStd : 200.0f;
    int numWeightOne = 0;
    for (int i = 0; i < n; ++i) {
        if (uint32_t(i) >= mInStateFeatures.size()) {
            // A flag is added even where the list is shorter than the state, so that flags and
            // state indices stay aligned.
            featQualityBad.push_back(false);
            continue;
        }
        const InStateFeature& f = mInStateFeatures[uint32_t(i)];
        const float z = state.getFeature(i).getItem(2);
        const size_t k = size_t(F0 + 3 * i + 2);
        // For inverse depth q the depth is 1 / q, whose slope has the size 1 / q^2, so the
        // deviation is divided by z * z. A deviation of 0.02 at q = 0.1 becomes 2 m. For log-depth
        // features the figure is not used in the decision.
        const float depthStd_m = std::sqrt(P[k][k]) / (z * z);
        // A negative inverse depth puts the point behind the camera; this counts against the
        // feature only while some camera has it in view.
        const bool hasBadDepth = f.mInverseDepth && z < 0.0f && inViewSomewhere(f);
        // Here z is the logarithm of depth: a point at 5 mm has about -5.3, which is below the
        // limit.
        const bool tooClose = !f.mInverseDepth && z < kLogMinDepth;
        const bool isOutlier = double(f.mRobustWeight) > maxRobustWeight;
        const bool depthStdTooHigh = f.mInverseDepth && depthStd_m > maxDepthStd;
        const bool bad = hasBadDepth || tooClose || isOutlier || depthStdTooHigh;
        featQualityBad.push_back(bad);
        mDebugCountBadFeat.numTooClose += tooClose ? 1 : 0;
        mDebugCountBadFeat.numBadDepth += hasBadDepth ? 1 : 0;
        mDebugCountBadFeat.numHighRobustWeight += isOutlier ? 1 : 0;
        mDebugCountBadFeat.numBadDepthSD += depthStdTooHigh ? 1 : 0;
        if (bad) {
            AR_LOG_INFO("Bad feature %d hasBadDepth=%d tooClose=%d isOutlier=%d depthStdTooHigh=%d depthStd_m=%f", i,
                        int(hasBadDepth), int(tooClose), int(isOutlier), int(depthStdTooHigh), double(depthStd_m));
        }
        if (f.mRobustWeight == 1.0f) {
            ++mDebugCountBadFeat.numWeightOne;
            ++numWeightOne;
        } else {
            ++mDebugCountBadFeat.numWeightNotOne;
        }
    }
    return numWeightOne;
}

// Thins out crowded parts of camera 0's image by flagging features above a quota per grid cell. It
// acts only when the number of features equals maxInState, that is, when new ones would find no
// free place. In other cases the flags stay false.
void InStateFeatureManager::determinePoorlyDistributedFeat(InstateFeatBoolVector& featPoorlyDistributed) const {
    featPoorlyDistributed.clear();
    const uint32_t numFeatures = std::min(mInStateFeatures.size(), uint32_t(MAX_INSTATE_FEAT));
    for (uint32_t i = 0; i < numFeatures; ++i) featPoorlyDistributed.push_back(false);
    if (!mParameters || !mParameters->Features.removePoorlyDistributedInStateFeatures) return;
    const int maxInState = mParameters->Features.maxInState;
    if (int(numFeatures) != maxInState || mCameras.empty()) return;
    const FullCamera& camera = mCameras[0];
    AR_ASSERT(camera.isInitialized());
    const float W = camera.getIntrinsics().imageSize.getItem(0);
    const float H = camera.getIntrinsics().imageSize.getItem(1);
    // The 4 x 3 grid cell of a feature's last position in camera 0. A feature
    // camera 0 did not measure in the last frame has no position there and no
    // cell: at the unset (-1, -1) it would crowd the corner cell.
    auto cellOf = [W, H](const InStateFeature& f, int& column, int& row) {
        const V2& p = f.getTracks()[0].getLastLocationPix();
        if (p.getItem(0) < 0.0f || p.getItem(1) < 0.0f) return false;
        // The cap puts a position on the far edge into the last cell. At a width of 640, x = 500
        // gives 3.125 and so column 3, while x = 640 would give 4 and is brought back to 3.
        column = std::min(int(4.0f * p.getItem(0) / W), 3);
        row = std::min(int(3.0f * p.getItem(1) / H), 2);
        return true;
    };
    int count[4][3] = {};
    for (uint32_t i = 0; i < numFeatures; ++i) {
        int column, row;
        if (cellOf(mInStateFeatures[i], column, row)) ++count[column][row];
    }
    // An even share for the 12 cells, rounded up: with maxInState = 40 it is 4, so a cell holding
    // 7 features has 3 flagged.
    const int quota = int(std::ceil(double(maxInState) / 12.0));
    for (int column = 0; column < 4; ++column) {
        for (int row = 0; row < 3; ++row) {
            for (int k = 0; count[column][row] - quota > k; ++k) {
                int idx = -1;
                float bestTrace = 1e10f;
                for (uint32_t i = 0; i < numFeatures; ++i) {
                    const InStateFeature& f = mInStateFeatures[i];
                    int c, r;
                    // Features flagged in an earlier pass are skipped, so each pass finds a
                    // further one.
                    if (!cellOf(f, c, r) || c != column || r != row || featPoorlyDistributed[i]) continue;
                    // The first feature in the cell that has gone unmeasured for a while is chosen
                    // ahead of the others, which ends the search.
                    if (f.mTimeSinceMeasured > 0.0) {
                        idx = int(i);
                        break;
                    }
                    const M2x2& cov = f.getTracks()[0].getLastMeasurementCov();
                    const float trace = cov.getItem(0, 0) + cov.getItem(1, 1);
                    // Among freshly measured features the smallest covariance trace is chosen; on
                    // a tie the later index wins.
                    if (trace <= bestTrace) {
                        bestTrace = trace;
                        idx = int(i);
                    }
                }
                if (idx == -1) {
                    AR::Common::logError("idx != -1", __FILE__, __PRETTY_FUNCTION__, __LINE__);
                    continue;
                }
                featPoorlyDistributed[uint32_t(idx)] = true;
            }
        }
    }
}

// Flags features that are out of view or clipped, but just as many as needed to make room for
// measurable ones. These are ranked by a weight, from the measuring history or from the viewing
// direction, and the lowest weights are flagged.
void InStateFeatureManager::selectOOVFeatsForRemoval(const SE3Pose& pose,
                                                     InstateFeatBoolVector& removeBecauseOOV) const {
    removeBecauseOOV.clear();
    const uint32_t numFeatures = std::min(mInStateFeatures.size(), uint32_t(MAX_INSTATE_FEAT));
    for (uint32_t i = 0; i < numFeatures; ++i) removeBecauseOOV.push_back(false);
    if (!mParameters || !mParameters->Features.noRemIfOutOfView) return;
    const SensorFusionParameters::FeatureParams& cfg = mParameters->Features;
    auto usable = [](const InStateFeature& f) {
        return f.getTracks().numCamerasInView() > 0 && f.getTracks().numCamerasClipped() == 0;
    };
    int numUnusable = 0;
    for (uint32_t i = 0; i < numFeatures; ++i) numUnusable += usable(mInStateFeatures[i]) ? 0 : 1;
    // With maxInState = 40, maxInStateMeasure = 30 and 15 unusable features, the count is 30 - 40
    // + 15 = 5. A full state then has 25 usable features, and five replacements can bring them to
    // 30.
    const int numToRemove = cfg.maxInStateMeasure - cfg.maxInState + numUnusable;
    if (numToRemove <= 0) return;

    AR::Common::SmallVector<IndexWeight, MAX_INSTATE_FEAT> list;
    for (uint32_t i = 0; i < numFeatures; ++i) {
        const InStateFeature& f = mInStateFeatures[i];
        if (usable(f)) {
            // Infinity sorts usable features to the end. With removal method 0 or 1 and
            // maxInStateMeasure not above maxInState, the number to remove does not exceed the
            // unusable ones, so these entries are not reached.
            list.push_back({int(i), std::numeric_limits<float>::infinity()});
            continue;
        }
        if (cfg.oovFeatureRemovalMethod == 0) {
            // A long measuring history offsets the frames since the last sighting, up to a cap.
            // With factor 2, cap 5, 10 measured frames and 12 unseen ones the weight is 2 * 5 - 12
            // = -2; with 3 unseen frames it is 7, so that feature stays longer.
            const int measured = std::min(f.getNumFramesMeasured(), cfg.maxNumConsecFramesMeasured);
            list.push_back({int(i), cfg.numMeasPerFramesSince * float(measured) - float(f.mFramesNotSeen)});
        } else if (cfg.oovFeatureRemovalMethod == 1) {
            if (!f.has3Dlocation()) AR::Common::logError("has3Dlocation()", __FILE__, __PRETTY_FUNCTION__, __LINE__);
            // pose maps camera to world: x_world = R x_camera + t.
            const M3x3 R(pose.rotation());
            const V3 d = R.T() * (f.get3Dlocation() - pose.translation());
            const float length = std::sqrt(AR::Math::dot(d, d));
            if (!(length > 0.0f)) AR::Common::logError("length>0", __FILE__, __PRETTY_FUNCTION__, __LINE__);
            // The cosine of the angle between the camera's viewing axis and the point. A
            // camera-frame offset of (3, 0, 4) gives 0.8 and a point straight behind gives -1, so
            // points far off the view go first.
            list.push_back({int(i), d.getItem(2) / length});
        } else {
            AR_LOG_ERROR("InStateFeatureManager::selectOOVFeatsForRemoval() - invalid oovFeatureRemovalMethod");
        }
    }
    // Taking the address of element 0 needs a non-empty list; for an empty one the sort gets an
    // empty range.
    IndexWeight* first = list.size() > 0 ? &list[0] : nullptr;
    std::sort(first, first + list.size(),
              [](const IndexWeight& a, const IndexWeight& b) { return a.weight < b.weight; });
    const int n = std::min(numToRemove, int(list.size()));
    for (int k = 0; k < n; ++k) {
        const IndexWeight& entry = list[uint32_t(k)];
        const InStateFeature& f = mInStateFeatures[uint32_t(entry.index)];
        removeBecauseOOV[uint32_t(entry.index)] = true;
        AR_LOG_INFO("removing feature %d not seen since %d frames w/ %zu meas, dot %.4f", f.getId(), f.mFramesNotSeen,
                    size_t(f.getNumFramesMeasured()), double(entry.weight));
    }
}

// Removes features by id and, unlike removeOldFeatures(), hands out no copies. Ids that match no
// feature are ignored, and if none match nothing is changed.
void InStateFeatureManager::deleteFeatures(const AR::Common::Vector<int>& ids) {
    InstateFeatBoolVector featureStatus;
    bool any = false;
    for (const InStateFeature& f : mInStateFeatures) {
        bool listed = false;
        for (int id : ids) listed = listed || id == f.getId();
        featureStatus.push_back(!listed);
        any = any || listed;
    }
    if (!any) return;
    compactFeatures(featureStatus);
    mStateMgrRef.deleteFeatures(featureStatus);
    for (InStateFeatureMeasurement& m : mMeasurements) m.removeFeatures(featureStatus);
}

// Adds this image and pose as an observation to the features tracked in it. The inverse pose is
// the same for them all and is computed once. Features are expected to have this camera as their
// source; a mismatch is logged and the loop goes on.
void InStateFeatureManager::createNewAnchorFrame(const ImgPyramid8UWithIdx& pyr, const SE3Pose& pose, bool enable) {
    if (!enable || mInStateFeatures.empty()) return;
    const FrameId frameId = pyr.getFrameId();
    const SE3Pose inverse = pose.inverse();
    for (InStateFeature& f : mInStateFeatures) {
        if (!(f.getSourceCameraIndex() == frameId.getCamIdx()))
            AR::Common::logError("mInStateFeatures[i].getSourceCameraIndex() == Pyr.getFrameId().getCamIdx()", __FILE__,
                                 __PRETTY_FUNCTION__, __LINE__);
        if (trackedIn(f, frameId)) f.addObservation(pyr, pose, inverse, false);
    }
}

// Turns an out-of-state feature into a state feature and returns its index in the list, or -1 on
// failure. The feature is prepared first, then the state grows, and the list follows last, so a
// failed preparation leaves both unchanged.
int InStateFeatureManager::appendFeature(const OutStateFeature& osFeat, const ImgPyramids& frames,
                                         const FeatWeightsOS& weights, float depthStd, const SE3Pose& pose,
                                         const SE3Pose& poseInverse, const SE3Pose& referenceToMeasuringCamera) {
    if (!mParameters) return -1;
    // The third value of TaucNf is inverse depth. With a threshold of 2, a value of 0.25 means 4 m
    // and is kept as inverse depth, while 0.8 means 1.25 m and is kept as log depth.
    const float d = 1.0f / weights.TaucNf.getItem(2);
    const bool inverse = double(d) >= mParameters->robust.depthParamThreshold;
    InStateFeature feature;
    // The newest window item becomes the anchor.
    const int anchor = mStateMgrRef.getState().numSlidingWindowItems() - 1;
    if (!feature.init(osFeat, frames, pose, poseInverse, anchor, inverse, mParameters->Features.maxAge)) return -1;
    feature.mInBinaryMask = false;
    AR_LOG_INFO("Append feature with depth %f depthStd %f", double(d), double(depthStd));
    int measCam = osFeat.getBestMeasurementCameraIndex(frames);
    // Falls back to camera 0 when no best camera is found.
    if (measCam < 0) measCam = 0;
    const FeatureBase::TrackInOneCamera& track = osFeat.getTracks()[uint32_t(measCam)];
    if (!(track.getTrackStatus(FrameId()) || track.isOutlier()))
        AR::Common::logError("mTrackStatus || mOutlier", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    const int before = mStateMgrRef.getState().numFeatures();
    const V3 point(weights.TaucNf.getItem(0), weights.TaucNf.getItem(1), d);
    const M2x2& measCov = track.getCurrentMeasurement().cov;
    // The point is given in the reference camera. Measured by another camera
    // and never by the reference camera, its bearing there is known only with
    // its depth, through the baseline: taken as known to the measurement's
    // noise it would fix the depth as a second view would, wherever the depth
    // happened to be.
    M3x3 pointCov;
    if (measCam != 0 && !seenByReferenceCamera(osFeat) &&
        pointCovarianceInReference(point, measCov, depthStd, referenceToMeasuringCamera, pointCov)) {
        mStateMgrRef.appendNewFeature(point, pointCov);
    } else {
        mStateMgrRef.appendNewFeature(point, depthStd, measCov);
    }
    // The list is extended only after the state is seen to have grown by exactly one, which keeps
    // the two aligned if the state does not take the feature.
    if (mStateMgrRef.getState().numFeatures() != before + 1) return -1;
    mInStateFeatures.push_back(feature);
    return int(mInStateFeatures.size()) - 1;
}

InStateFeatureMeasurement& InStateFeatureManager::setupMeasurementForCamera(const FrameId& frameId) {
    // The index is not checked here, so frameId must name a camera that init() made a measurement
    // for. The returned reference points into mMeasurements and lasts until that vector is
    // resized.
    InStateFeatureMeasurement& m = mMeasurements[uint32_t(frameId.getCamIdx())];
    m.setMeasurements(mInStateFeatures, frameId);
    return m;
}

void InStateFeatureManager::updateFromLastMesurement(int camera) {
    // An index without a measurement is ignored, including a negative one, which becomes a huge
    // unsigned number.
    if (uint32_t(camera) < mMeasurements.size()) mMeasurements[uint32_t(camera)].setRobustWeights(mInStateFeatures);
}

// Moves the features anchored in the oldest window item to the newest one and carries the
// covariance along. With J as the derivative of the new feature values by the old state, the
// feature block becomes J * P * J^T and its cross terms become J * P. The other features get
// identity rows in J and keep their values. Features that end up behind the new anchor's camera
// are deleted at the end.
void InStateFeatureManager::reanchorOldFeatures() {
    InstateFeatBoolVector featureStatus;
    for (uint32_t i = 0; i < mInStateFeatures.size(); ++i) featureStatus.push_back(true);
    const State& state = mStateMgrRef.getState();
    const int numFeatures = state.numFeatures();
    if (numFeatures == 0) return;
    reportFeatureCountIfBroken();
    const int n = state.getSize();
    const int K = 3 * numFeatures;
    const int F0 = state.getOffsets().navStateSize() + 6 * state.numSlidingWindowItems();
    Mnxn& J = *mReanchorJ;
    Mnxn& JP = *mReanchorJP;
    // reanchorFeature() adds into J, so the rows must start at zero.
    for (int r = 0; r < K; ++r) std::fill(J[size_t(r)], J[size_t(r)] + n, 0.0f);

    Mnxn& P = mStateMgrRef.getFullErrorCovarMatrix(SYMMETRY_NONE);
    for (int i = 1; i < n; ++i) {
        // Copies the upper triangle into the lower one, because the code below reads whole rows of
        // P.
        for (int j = 0; j < i; ++j) P[size_t(i)][j] = P[size_t(j)][i];
    }
    for (int i = 0; i < numFeatures && uint32_t(i) < mInStateFeatures.size(); ++i) {
        const int ci = F0 + 3 * i;
        if (mInStateFeatures[uint32_t(i)].mAnchorIdx == 0) {
            reanchorFeature(i, featureStatus);
            continue;
        }
        for (int r = 0; r < 3; ++r) {
            // For a feature that stays put, the row of J holds a single 1, so its row of J * P is
            // simply the matching row of P.
            J[size_t(3 * i + r)][ci + r] = 1.0f;
            std::copy(P[size_t(ci + r)], P[size_t(ci + r)] + n, JP[size_t(3 * i + r)]);
        }
    }
    // First write to P since the mirroring. It must wait until the rows of JP are complete,
    // because reanchorFeature() still reads the old covariance. The rest of the state does not
    // change, so these cross terms need J on one side only.
    for (int r = 0; r < F0; ++r) {
        for (int a = 0; a < K; ++a) {
            P[size_t(r)][F0 + a] = JP[size_t(a)][r];
            P[size_t(F0 + a)][r] = JP[size_t(a)][r];
        }
    }
    const MxnxSlice A = JP.view(0, 0, size_t(K), size_t(n));
    const MxnxSlice Bt = J.view(0, 0, size_t(K), size_t(n));
    // This is a view into P, so the product is written straight into the covariance. JP and J are
    // separate matrices, as the multiplication requires.
    MxnxSlice featureBlock = P.view(size_t(F0), size_t(F0), size_t(K), size_t(K));
    rightSparseMultiplication_static(A, Bt, featureBlock);
    // The two triangles of J*P*J^T are summed in different orders; measurements
    // read whole rows, so the block is made exactly symmetric again.
    for (int a = 1; a < K; ++a) {
        for (int b = 0; b < a; ++b) P[size_t(F0 + a)][F0 + b] = P[size_t(F0 + b)][F0 + a];
    }

    bool anyDropped = false;
    for (bool keep : featureStatus) anyDropped = anyDropped || !keep;
    if (!anyDropped) return;
    if (!(featureStatus.size() == mInStateFeatures.size()))
        AR::Common::logError("featureStatus.size() == mInStateFeatures.size()", __FILE__, __PRETTY_FUNCTION__,
                             __LINE__);
    // A dropped feature has zero rows in J and JP, so its covariance has been zeroed by now; it
    // has to leave both the list and the state.
    compactFeatures(featureStatus);
    mStateMgrRef.deleteFeatures(featureStatus);
}

// Computes feature i's values relative to the newest window item and fills its three rows of J and
// JP. P itself is left alone, since other features still need the old covariance. If the point is
// not in front of the new camera, the feature is flagged for removal and its rows stay zero.
void InStateFeatureManager::reanchorFeature(int i, InstateFeatBoolVector& featureStatus) {
    const State& state = mStateMgrRef.getState();
    const int n = state.getSize();
    const int nNav = state.getOffsets().navStateSize();
    const int m = state.numSlidingWindowItems();
    const int ci = nNav + 6 * m + 3 * i;
    Mnxn& J = *mReanchorJ;
    Mnxn& JP = *mReanchorJP;
    const Mnxn& P = state.getCovariance();
    for (int r = 0; r < 3; ++r) std::fill(JP[size_t(3 * i + r)], JP[size_t(3 * i + r)] + n, 0.0f);

    InStateFeature& feature = mInStateFeatures[uint32_t(i)];
    const V3& params = state.getFeature(i);
    const float alpha = params.getItem(0), beta = params.getItem(1), q = params.getItem(2);
    const bool inverse = feature.mInverseDepth;
    // The stored value q is inverse depth or log depth: q = 0.5 means 2 m in the first form and
    // about 1.65 m in the second.
    const float d = inverse ? 1.0f / q : std::exp(q);
    const V3 ray(alpha, beta, 1.0f);
    const V3 f = ray * d;
    const State::NavigationStates& nav = state.getNavStates();
    const M3x3& Rbc = nav.Ombc;
    const V3& tbc = nav.Tbc;
    const SlidingWindowItem& oldAnchor = state.getSlidingWindowItem(0);
    const SlidingWindowItem& newAnchor = state.getSlidingWindowItem(m - 1);
    const M3x3& R0 = oldAnchor.Rsb;
    const M3x3& Rnew = newAnchor.Rsb;
    // The point goes from the camera to the body at the old anchor, then to the world, to the body
    // at the new anchor and back into the camera.
    const V3 pb0 = Rbc * f + tbc;
    const V3 pw = R0 * pb0 + oldAnchor.Tsb;
    const V3 pb1 = Rnew.T() * (pw - newAnchor.Tsb);
    const V3 c = Rbc.T() * (pb1 - tbc);
    const float x = c.getItem(0), y = c.getItem(1), z = c.getItem(2);
    // Checked ahead of the division and the logarithm; the negated form also catches NaN.
    if (!(z > 0.0f)) {
        featureStatus[uint32_t(i)] = false;
        return;
    }
    const float iz = 1.0f / z;
    // Derivative of (x / z, y / z, depth value) by the camera point. The last entry is -1 / z^2
    // for inverse depth and 1 / z for log depth.
    M3x3 D(AR::Math::ZeroMatrix());
    D.getItem(0, 0) = iz;
    D.getItem(0, 2) = -x * iz * iz;
    D.getItem(1, 1) = iz;
    D.getItem(1, 2) = -y * iz * iz;
    D.getItem(2, 2) = inverse ? -iz * iz : iz;
    const M3x3 A = D * Rbc.T();
    const M3x3 RnewT = Rnew.T();
    const M3x3 ARnT = A * RnewT;
    // Derivative of the old camera point by q. For d = 1 / q the depth changes by -d^2 per unit of
    // q, for d = exp(q) by d.
    const V3 dfdq = inverse ? ray * (-d * d) : ray * d;
    const M3x3 df = matrixFromColumns(V3(d, 0.0f, 0.0f), V3(0.0f, d, 0.0f), dfdq);

    // A 3 x 3 part of the Jacobian that starts at state column col.
    struct Block {
        int col;
        M3x3 value;
    };
    // Room for five fixed blocks and the two optional ones for the camera's mounting.
    Block blocks[7];
    int count = 0;
    const EKFOffsets& o = state.getOffsets();
    // An offset of -1 means the mounting rotation or translation is not part of the state and gets
    // no block. The signs here and below fit rotation errors applied on the right, R * (I +
    // skew(e)).
    if (o.idxOmbc != -1)
        blocks[count++] = {EKFOffsets::checkAndReturn(o.idxOmbc), D * (skew(c) - Rbc.T() * RnewT * R0 * Rbc * skew(f))};
    if (o.idxTbc != -1)
        blocks[count++] = {EKFOffsets::checkAndReturn(o.idxTbc), A * (RnewT * R0 - M3x3(AR::Math::IdentityMatrix(3)))};
    // Within a window item's six columns the translation comes first and the rotation starts at
    // offset 3. The first two blocks belong to the new anchor, the next two to the old one in item
    // 0, and the last to the feature itself.
    blocks[count++] = {nNav + 6 * (m - 1) + 3, A * skew(pb1)};
    blocks[count++] = {nNav + 6 * (m - 1), ARnT * -1.0f};
    blocks[count++] = {nNav, ARnT};
    blocks[count++] = {nNav + 3, (ARnT * R0 * skew(pb0)) * -1.0f};
    blocks[count++] = {ci, ARnT * R0 * Rbc * df};

    for (int b = 0; b < count; ++b) {
        const Block& B = blocks[b];
        for (int r = 0; r < 3; ++r) {
            SFType* jpRow = JP[size_t(3 * i + r)];
            for (int k = 0; k < 3; ++k) {
                const SFType v = B.value.getItem(size_t(r), size_t(k));
                // Added, not assigned, because blocks can share columns: in a window of one item
                // the old and new anchors coincide, and their contributions cancel.
                J[size_t(3 * i + r)][B.col + k] += v;
                const SFType* pRow = P[size_t(B.col + k)];
                // Builds J * P from the nonzero columns of J alone, so the cost depends on the few
                // blocks and not on the whole state width squared.
                for (int j = 0; j < n; ++j) jpRow[j] += v * pRow[j];
            }
        }
    }
    feature.mAnchorIdx = m - 1;
    // A new camera point of (0.2, 0.1, 2) is stored as (0.1, 0.05, 0.5) with inverse depth, or
    // with about 0.693 as the last value with log depth.
    mStateMgrRef.setFeature(i, V3(x * iz, y * iz, inverse ? iz : std::log(z)));
}

// Switches features between inverse and log depth as they cross the threshold and returns the
// number switched. Below the threshold log depth is used, from the threshold on inverse depth,
// which matches the choice in appendFeature(). The covariance is rescaled for each switched
// feature.
int InStateFeatureManager::robustFeatureParameterization() {
    const double T = mParameters ? mParameters->robust.depthParamThreshold : 2.0;
    int invToLog = 0, logToInv = 0;
    const State& state = mStateMgrRef.getState();
    const int numFeatures = std::min(state.numFeatures(), int(mInStateFeatures.size()));
    const int F0 = state.getOffsets().navStateSize() + 6 * state.numSlidingWindowItems();
    for (int i = 0; i < numFeatures; ++i) {
        InStateFeature& feature = mInStateFeatures[uint32_t(i)];
        // Taken by value, because setFeature() overwrites the stored entry while the old q is
        // still needed for the scale.
        const V3 params = state.getFeature(i);
        const float alpha = params.getItem(0), beta = params.getItem(1), q = params.getItem(2);
        float s;
        if (feature.mInverseDepth) {
            const float depth = 1.0f / q;
            // For q = 0 the depth is infinite and the feature stays as it is. A negative q gives a
            // negative depth, passes this test and is caught by the next one, before the
            // logarithm.
            if (!(T > double(depth))) continue;
            if (!(q > 0.0f)) {
                AR_LOG_INFO(
                    "Not reparametrizing feature because inverse depth=%f < 0. It is a point at infinity, so "
                    "*should* be inverse depth. It will be removed as a 'bad' feature.",
                    double(q));
                continue;
            }
            mStateMgrRef.setFeature(i, V3(alpha, beta, std::log(1.0f / q)));
            feature.mInverseDepth = false;
            AR_LOG_INFO("Converted %d inverse depth to log depth. Depth %fm", i, double(depth));
            ++invToLog;
            // Slope of -ln(q). For q = 0.8 the depth is 1.25 m, the new value about 0.223 and the
            // scale -1.25.
            s = -1.0f / q;
        } else {
            const float depth = std::exp(q);
            if (!(double(depth) >= T)) continue;
            mStateMgrRef.setFeature(i, V3(alpha, beta, 1.0f / depth));
            feature.mInverseDepth = true;
            AR_LOG_INFO("Converted %d log depth to inverse depth. Depth %fm", i, double(depth));
            ++logToInv;
            // Slope of exp(-q). At a depth of 4 m the stored value goes from about 1.386 to 0.25
            // and the scale is -0.25.
            s = -1.0f / depth;
        }
        Mnxn& P = mStateMgrRef.getFullErrorCovarMatrix(SYMMETRY_NONE);
        const int n = mStateMgrRef.getState().getSize();
        const size_t k = size_t(F0 + 3 * i + 2);
        // Row and column k are scaled in turn. The diagonal entry lies in both and receives s
        // squared, as a variance must, while the cross terms receive s once.
        for (int j = 0; j < n; ++j) P[k][j] *= s;
        for (int j = 0; j < n; ++j) P[size_t(j)][k] *= s;
    }
    if (invToLog + logToInv > 0)
        AR_LOG_INFO("Converted %d features from log->inverse depth and %d inverse->log depth", logToInv, invToLog);
    return invToLog + logToInv;
}

}  // namespace VIO
