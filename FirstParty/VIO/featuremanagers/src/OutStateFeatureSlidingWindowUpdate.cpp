// One selected out-of-state feature applied to the filter as one stacked
// measurement over the clones that observed it.
#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "VIO/filter/EkfManager.h"
#include "VIO/featuremanagers/OutStateFeatureManager.h"
#include "VIO/common/SensorFusionParameters.h"
#include "VIO/filter/StateManager.h"

namespace VIO {

// Returns true only when the filter accepted the update. Each earlier exit leaves the feature's
// counters and flags as they were, so the caller can still use it. The covariance mirroring below
// has already happened by then, even on a false return.
bool OutStateFeatureManager::slidingWindowUpdate(EkfManager& ekf, const FeatWeightsOS& selectedWeight,
                                                 int featureStateIndex, SFType depth, const CameraView& cameras) {
    const SensorFusionParameters& p = *mParameters;
    const State& state = mStateManager.getState();
    const int n = state.getSize();
    Mnxn& P = mStateManager.getFullErrorCovarMatrix(SYMMETRY_NONE);
    // The upper triangle is the source: for j < i, entry (i, j) is overwritten with (j, i). Values
    // held only in the lower triangle are lost, so the upper one has to be current here.
    for (int i = 1; i < n; ++i) {
        for (int j = 0; j < i; ++j) P[size_t(i)][j] = P[size_t(j)][i];
    }

    if (!(selectedWeight.index >= 0 && uint32_t(selectedWeight.index) < mOutStateFeatures.size())) {
        AR::Common::logError("index<current_size", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        return false;
    }
    OutStateFeature& f = *mOutStateFeatures[uint32_t(selectedWeight.index)];
    // valid, observations and covariances are all sized by this capped count, so a camera index
    // must stay below it.
    const uint32_t numCameras = cameras.size() < MAX_NUM_CAMERAS ? cameras.size() : MAX_NUM_CAMERAS;

    // The anchor's own row is the parameterisation, not an observation.
    ValidMeasurementIndexVector valid;
    valid.resize(numCameras);
    // Cameras for which the weight carries no index list are left without rows.
    for (uint32_t c = 0; c < numCameras && c < selectedWeight.validMeasurementIndex.size(); ++c) {
        for (const int k : selectedWeight.validMeasurementIndex[c]) {
            if (k != selectedWeight.numConstraints) valid[c].push_back(k);
        }
    }
    const int beginMeasIndexForUpdate = selectedWeight.beginMeasIndex;
    AR_ASSERT(beginMeasIndexForUpdate >= 0);
    AR_ASSERT(selectedWeight.beginMeasIndex >= 0);
    if (beginMeasIndexForUpdate < 0) return false;

    FullSWObservationsVec observations;
    FeatMeasCovarPerCamera covariances;
    observations.resize(numCameras);
    covariances.resize(numCameras);
    for (uint32_t c = 0; c < numCameras; ++c) {
        for (const int k : valid[c]) {
            // k counts from the start of the batch, not of the trajectory: with beginMeasIndex 4,
            // k = 3 reads row 7. A negative sum would turn into a huge unsigned row and fail the
            // bound below.
            const uint32_t row = uint32_t(k + beginMeasIndexForUpdate);
            if (!(row < OutStateFeature::MAX_TRAJECTORY_LENGTH && c < f.mMeasTrajectory.size())) {
                AR::Common::logError("nRow<this->rows()", __FILE__, __PRETTY_FUNCTION__, __LINE__);
                return false;
            }
            const OutStateFeature::PointTrajectory& t = f.mMeasTrajectory[c];
            observations[c].push_back(V2(t.getItem(row, 0), t.getItem(row, 1)));
            covariances[c].push_back(f.mMeasCovTrajectory[c][row]);
        }
        // One more covariance follows those of the rows, for cameras without valid rows too. Four
        // valid rows give four observations but five covariances, so the two lists must not be
        // assumed equally long.
        covariances[c].push_back(selectedWeight.measCov);
    }

    // Features in the state sit behind the navigation block and the clones, with 6 entries per
    // clone and 3 per feature. For 10 clones and feature index 2 the offset is navStateSize() +
    // 66. An index of -1 means the feature has no place in the state, and the offset stays -1.
    const int featureOffset = featureStateIndex > -1 ? state.getOffsets().navStateSize() +
                                                           6 * state.numSlidingWindowItems() + 3 * featureStateIndex
                                                     : -1;
    const bool inverseDepth = featureStateIndex == -1 || double(depth) >= p.robust.depthParamThreshold;

    // Row offset k was measured at the clone lastWindowIndex - numConstraints + k;
    // the anchor is the batch's last row.
    const int anchor = selectedWeight.lastWindowIndex;
    // With lastWindowIndex 9 and numConstraints 5 the batch starts at clone 4, so k = 0 belongs to
    // clone 4 and k = 4 to clone 8. The skipped k = 5 would be clone 9, the anchor.
    const int indexStart = selectedWeight.lastWindowIndex - selectedWeight.numConstraints;
    bool ready;
    if (p.gn.useStereoSlidingWindowUpdate) {
        ready = mMeasurement.setup(valid, selectedWeight.TaucNf, inverseDepth, anchor, indexStart, featureOffset,
                                   observations, covariances, state, cameras, mParameters);
    } else {
        const uint32_t c = p.gn.monoSlidingWindowUpdateCameraIndex;
        if (AR::Common::Logger::getInstance().getLevel() > 4) {
            AR_LOG_VERBOSE("[INFO] Using setup function with camera %zu", size_t(c));
        }
        if (!(c < numCameras)) {
            AR::Common::logError("index<current_size", __FILE__, __PRETTY_FUNCTION__, __LINE__);
            return false;
        }
        ValidMeasurementIndexVector monoValid;
        FullSWObservationsVec monoObservations;
        FeatMeasCovarPerCamera monoCovariances;
        // The chosen camera becomes entry 0 of all the per-camera arguments, so indices,
        // observations, covariances and calibration still line up.
        monoValid.push_back(valid[c]);
        monoObservations.push_back(observations[c]);
        monoCovariances.push_back(covariances[c]);
        FullCamera camera = cameras[c];
        const CameraView one(&camera, 1);
        ready = mMeasurement.setup(monoValid, selectedWeight.TaucNf, inverseDepth, anchor, indexStart, featureOffset,
                                   monoObservations, monoCovariances, state, one, mParameters);
    }
    // A setup that fails or yields no rows ends here, before the filter is touched.
    if (!ready || mMeasurement.dimension() == 0) return false;

    IMeasurement* list[1] = {&mMeasurement};
    const bool ok = ekf.newMeasurementsUpdate(AR::Common::ArrayView<IMeasurement*>(list, 1));
    // Only an update the filter took uses the feature up.
    if (!ok) return false;
    ++f.mNumSlidingWindowUpdates;
    // A feature that is kept starts collecting again: both readiness flags drop, and the anchor
    // moves to the newest trajectory row, so a length of 8 gives anchor 7.
    if (p.Delaylineupdate.keepOutStateFeatTillMap) {
        f.mDelayLineFull = false;
        f.mTriangulationReady = false;
        f.mAnchorIndex = f.mTrajectoryLength - 1;
    }
    return true;
}

}  // namespace VIO
