// The per-frame selection of out-of-state features for the sliding-window
// update: the 1-D screening, the compute budget, the Gauss-Newton refinement
// of the best and their final order.
#include <algorithm>
#include <cmath>

#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "AR/Common/RandEngine32.h"
#include "AR/Math/Rotation.h"
#include "VIO/featuremanagers/OutStateFeatureManager.h"
#include "VIO/common/SensorFusionParameters.h"
#include "VIO/filter/StateManager.h"
#include "VIO/common/VIOUtil.h"

namespace VIO {

namespace {

bool verbose() { return AR::Common::Logger::getInstance().getLevel() > 4; }

// The largest last element over the non-empty lists; -1 when all are empty.
int largestLastIndex(const ValidMeasurementIndexVector& valid, int* camera) {
    // Only the last element of each list is read, so the lists must be ascending. The strict
    // comparison gives ties to the lower camera: {0, 2, 5} and {1, 5} yield 5 and camera 0. When
    // all lists are empty, *camera is left untouched.
    int last = -1;
    for (uint32_t c = 0; c < valid.size(); ++c) {
        if (!valid[c].empty() && valid[c].back() > last) {
            last = valid[c].back();
            if (camera != nullptr) *camera = int(c);
        }
    }
    return last;
}

// World to camera c at a window item: the camera's transform applied to world
// to reference camera.
SE3Pose worldToCamera(const SlidingWindowItem& item, const M3x3& Rbc, const V3& Tbc, const FullCamera& camera) {
    // Inverts the body-camera transform by transposing, which holds only for a true rotation;
    // callers therefore pass a reorthonormalised Rbc.
    const SE3Pose bodyToReference(M3x3(Rbc.T()), V3((Rbc.T() * Tbc) * -1.0f));
    const SE3Pose bodyToLocal = camera.getWorldInCamLocal(bodyToReference);
    // Transforms apply from right to left: world to body using the item's pose, then body to this
    // camera.
    return bodyToLocal * SE3Pose(M3x3(item.Rsb.T()), V3((item.Rsb.T() * item.Tsb) * -1.0f));
}

}  // namespace

// The depth printed is filled in by rankOutStateFeatures() for its selected entries; the 1-D
// screening does not set it.
AR::Common::String toARString(const FeatWeightsOS& w) {
    AR::Common::String text("index=");
    text.append(toARString(w.index));
    text.append(" depth=");
    text.append(toARString(double(w.depth)));
    text.append(" depthStd=");
    text.append(toARString(double(w.depthStd)));
    text.append("  TaucNf=");
    text.append(vecToString(w.TaucNf));
    return text;
}

// Finds a camera that measured row offset k. The feature's source camera wins if it has the row;
// otherwise the highest camera index that has it is returned, or UNINIT_CAM_IDX if none does. With
// offset 3 seen by cameras 0 and 1, source camera 0 gives 0.
int OutStateFeatureManager::getCameraIndexForMeasurement(const OutStateFeature& feature,
                                                         const ValidMeasurementIndexVector& validMeasurementIndex,
                                                         int k) const {
    // The text is put together only at high log levels, since it formats a string for each stored
    // offset and this method is called once per row.
    if (verbose()) {
        AR::Common::String text("val meas idx ");
        for (uint32_t c = 0; c < validMeasurementIndex.size(); ++c) {
            text = AR::Common::String().format("%s [%d]:", text.c_str(), int(c));
            for (const int offset : validMeasurementIndex[c]) {
                text = AR::Common::String().format("%s %d,", text.c_str(), offset);
            }
        }
        AR_LOG_ERROR("getCameraIndexForMeasurement %d - %s", k, text.c_str());
    }
    int found = UNINIT_CAM_IDX;
    for (uint32_t c = 0; c < validMeasurementIndex.size(); ++c) {
        const ValidIndexList& list = validMeasurementIndex[c];
        if (std::find(list.begin(), list.end(), k) == list.end()) continue;
        if (int(c) == feature.getSourceCameraIndex()) return int(c);
        found = int(c);
    }
    return found;
}

// Computes where the point lies in each camera at each measured row, going from the anchor camera
// to the world once and then to each camera's pose. AugStateIndex maps a row offset to a
// sliding-window slot. Only entries listed in validMeasurementIndex are computed, so a reader must
// consult those lists first.
void OutStateFeatureManager::computeTcif(const CameraView& cameras, int numConstraints,
                                         const AugStateIdxVec& AugStateIndex,
                                         const ValidMeasurementIndexVector& validMeasurementIndex, const V3& taucNf,
                                         int anchorCamera, int anchorSlot, Tcif& tcif) const {
    if (!(int(AugStateIndex.size()) == numConstraints + 1)) {
        AR::Common::logError("(int)AugStateIndex.size() == numConstraints + 1", __FILE__, __PRETTY_FUNCTION__,
                             __LINE__);
    }
    if (AugStateIndex.empty()) {
        AR::Common::logError("!AugStateIndex.empty()", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        return;
    }
    const State& state = mStateManager.getState();
    const State::NavigationStates& nav = state.getNavStates();
    const M3x3 Rbc = AR::Math::reorthonormalised(nav.Ombc);
    const SFType rho = taucNf.getItem(2);
    // Turns (x/z, y/z, 1/z) back into a point: (0.1, -0.2, 0.25) gives (0.4, -0.8, 4). The inverse
    // depth must not be zero; evaluateFeatureLocation() passes 1 / z only for z > 0.
    const V3 TcNf(taucNf.getItem(0) / rho, taucNf.getItem(1) / rho, 1.0f / rho);
    // The point is given in the anchor camera; every camera sees it from its own pose.
    const SE3Pose anchorToWorld =
        worldToCamera(state.getSlidingWindowItem(anchorSlot), Rbc, nav.Tbc, cameras[uint32_t(anchorCamera)]).inverse();
    const V3 pointInWorld = anchorToWorld * TcNf;

    tcif.resize(cameras.size() < MAX_NUM_CAMERAS ? cameras.size() : MAX_NUM_CAMERAS);
    for (uint32_t c = 0; c < tcif.size() && c < validMeasurementIndex.size(); ++c) {
        // A camera without measurements gets no rows at all, so tcif[c] must not be indexed for
        // it.
        if (validMeasurementIndex[c].empty()) continue;
        tcif[c].resize(uint32_t(numConstraints));
        for (const int k : validMeasurementIndex[c]) {
            // There are numConstraints + 1 slots but only numConstraints rows in tcif, so the last
            // offset is left out. Stopping instead of skipping relies on the ascending lists.
            if (k >= numConstraints) break;
            const SE3Pose toCamera =
                worldToCamera(state.getSlidingWindowItem(AugStateIndex[uint32_t(k)]), Rbc, nav.Tbc, cameras[c]);
            const V3 position = toCamera * pointInWorld;
            tcif[c][uint32_t(k)] = position;
            // The position is stored and only reported here; evaluateFeatureLocation() checks the
            // depth again and rejects the feature.
            if (!(position.getItem(2) > 0.0f)) {
                const SE3Pose relative = toCamera * anchorToWorld;
                const M3x3 R = relative.rotation();
                const V3& t = relative.translation();
                const M3x3 Rsci = toCamera.rotation();
                const auto e = [](const M3x3& m, size_t r, size_t c2) { return double(m.getItem(r, c2)); };
                AR_LOG_ERROR("Outstate feature behind camera");
                AR_LOG_ERROR("RcicN = %f %f %f %f %f %f %f %f %f", e(R, 0, 0), e(R, 0, 1), e(R, 0, 2), e(R, 1, 0),
                             e(R, 1, 1), e(R, 1, 2), e(R, 2, 0), e(R, 2, 1), e(R, 2, 2));
                AR_LOG_ERROR("TcNf = %f %f %f", double(TcNf.getItem(0)), double(TcNf.getItem(1)),
                             double(TcNf.getItem(2)));
                AR_LOG_ERROR("Rsci.T() = %f %f %f %f %f %f %f %f %f", e(Rsci, 0, 0), e(Rsci, 0, 1), e(Rsci, 0, 2),
                             e(Rsci, 1, 0), e(Rsci, 1, 1), e(Rsci, 1, 2), e(Rsci, 2, 0), e(Rsci, 2, 1), e(Rsci, 2, 2));
                AR_LOG_ERROR("TcicN = %f %f %f", double(t.getItem(0)), double(t.getItem(1)), double(t.getItem(2)));
                AR_LOG_ERROR("Tcif[%d] = %f %f %f", k, double(position.getItem(0)), double(position.getItem(1)),
                             double(position.getItem(2)));
            }
        }
    }
}

// Measures how well the feature's current 3-D location agrees with its measurements. The latest
// valid row serves as the anchor: its measured direction is combined with the depth of the 3-D
// location, and the resulting point is projected into the earlier rows. On success, taucNf holds
// that point as (x/z, y/z, 1/z) and residuals holds measured minus predicted coordinates. On
// false, neither output may be used.
bool OutStateFeatureManager::evaluateFeatureLocation(const CameraView& cameras, const OutStateFeature& feature,
                                                     const ValidMeasurementIndexVector& validMeasurementIndex,
                                                     int numConstraints, int beginMeasIndex, int lastWindowIndex,
                                                     V3& taucNf, SFTypeBufferedVector& residuals) {
    int lastMeasIdx = largestLastIndex(validMeasurementIndex, nullptr);
    // With no measurement at all, offset 0 is looked up instead. No camera lists it, so the case
    // ends in the error path below.
    if (lastMeasIdx < 0) lastMeasIdx = 0;
    const int camIdxLastMeas = getCameraIndexForMeasurement(feature, validMeasurementIndex, lastMeasIdx);
    if (camIdxLastMeas == UNINIT_CAM_IDX) {
        AR_LOG_ERROR(
            "OutStateFeatureManager::evaluateFeatureLocation - no valid measurement, beginIndex %d, "
            "numConstraints %d, lastMeasIdx %d",
            beginMeasIndex, numConstraints, lastMeasIdx);
        AR::Common::logError("camIdxLastMeas != UNINIT_CAM_IDX", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        // Without a camera there is no anchor measurement to evaluate from.
        return false;
    }

    // Row offset k sits at slot lastWindowIndex - numConstraints + k.
    mAugStateIndex.clear();
    // Gives one slot per row, the newest last: lastWindowIndex 9 with 4 constraints gives slots 5
    // to 9. The member is overwritten by each call.
    for (int k = 0; k <= numConstraints; ++k) mAugStateIndex.push_back(lastWindowIndex - numConstraints + k);

    const State& state = mStateManager.getState();
    if (!(lastWindowIndex >= 0 && lastWindowIndex < state.numSlidingWindowItems() &&
          lastWindowIndex - numConstraints >= 0)) {
        AR::Common::logError("index<current_size", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        return false;
    }
    // The anchor measurement is seen from the clone of its own frame.
    const int anchorSlot = mAugStateIndex[uint32_t(lastMeasIdx)];
    const State::NavigationStates& nav = state.getNavStates();
    const M3x3 Rbc = AR::Math::reorthonormalised(nav.Ombc);
    const FullCamera& anchorCamera = cameras[uint32_t(camIdxLastMeas)];
    // The 3-D location is in world coordinates; its depth is needed in the camera that took the
    // anchor measurement.
    const V3 inCamera =
        worldToCamera(state.getSlidingWindowItem(anchorSlot), Rbc, nav.Tbc, anchorCamera) * feature.get3Dlocation();
    const SFType z = inCamera.getItem(2);
    // Rejects a point at or behind the camera, and NaN as well, before its depth is inverted.
    if (!(z > 0.0f)) return false;
    // Trajectory rows and window slots have different origins: offset k is row beginMeasIndex + k
    // in the trajectory but entry k in mAugStateIndex.
    const uint32_t anchorRow = uint32_t(beginMeasIndex + lastMeasIdx);
    const OutStateFeature::PointTrajectory& anchorTrajectory = feature.mMeasTrajectory[uint32_t(camIdxLastMeas)];
    // The direction comes from the measurement and only the depth from the 3-D location, so the
    // anchor row fits by construction and needs no residual.
    taucNf = V3(anchorTrajectory.getItem(anchorRow, 0), anchorTrajectory.getItem(anchorRow, 1), 1.0f / z);

    // Every entry is written: rows the loop below does not reach stay zero.
    residuals.resize(size_t(2 * numConstraints));
    for (size_t i = 0; i < residuals.size(); ++i) residuals.getItem(i) = 0.0f;

    Tcif tcif;
    computeTcif(cameras, numConstraints, mAugStateIndex, validMeasurementIndex, taucNf, camIdxLastMeas, anchorSlot,
                tcif);
    // Stops before the anchor row. With 5 constraints and the latest measurement at offset 3,
    // offsets 0 to 2 fill residuals 0 to 5 and entries 6 to 9 stay zero.
    for (int i = 0; i < lastMeasIdx; ++i) {
        const int c = getCameraIndexForMeasurement(feature, validMeasurementIndex, i);
        // Each offset before the anchor needs a measurement from some camera: offsets 0, 1, 3 with
        // none at 2 reject the feature.
        if (c == UNINIT_CAM_IDX) {
            AR_LOG_ERROR("OutStateFeatureManager::evaluateFeatureLocation - no valid measurement. beginIndex %d, i %d",
                         beginMeasIndex, i);
            AR::Common::logError("camIdxMeas != UNINIT_CAM_IDX", __FILE__, __PRETTY_FUNCTION__, __LINE__);
            return false;
        }
        const V3& t = tcif[uint32_t(c)][uint32_t(i)];
        if (!(t.getItem(2) > 0.0f)) {
            AR_LOG_ERROR("Tcif[%d] = %f %f %f is behind the camera. TODO this didn't used to happen...", i,
                         double(t.getItem(0)), double(t.getItem(1)), double(t.getItem(2)));
            return false;
        }
        const uint32_t row = uint32_t(beginMeasIndex + i);
        const OutStateFeature::PointTrajectory& trajectory = feature.mMeasTrajectory[uint32_t(c)];
        // Each row adds an x and a y residual in normalised image coordinates. If several cameras
        // measured the row, only the one chosen above contributes.
        residuals.getItem(size_t(2 * i)) = trajectory.getItem(row, 0) - t.getItem(0) / t.getItem(2);
        residuals.getItem(size_t(2 * i + 1)) = trajectory.getItem(row, 1) - t.getItem(1) / t.getItem(2);
    }
    return true;
}

// Screens the whole list and fills the first mNumPossible1DEKF entries of mWeights1DEKF, best fit
// first. Each candidate's trajectory is lined up with the sliding window, its measured rows are
// listed per camera, and evaluateFeatureLocation() supplies the residuals for its score. Entries
// past that count may hold leftovers and must not be read.
void OutStateFeatureManager::selectFeaturesUsing1DEKF(int64_t timestamp, const CameraView& cameras) {
    const SensorFusionParameters& p = *mParameters;
    const State& state = mStateManager.getState();
    const int W = state.numSlidingWindowItems();
    mNumPossible1DEKF = 0;
    mResiduals.resize(0);
    const bool logLine = p.Logging.level > 2;
    if (logLine) {
        mSlidingWindowLog.logSlidingWindowBegin(mOutStateFeatures.size(), p.Features.maxInState - state.numFeatures(),
                                                timestamp);
    }
    const uint32_t numCameras = cameras.size() < MAX_NUM_CAMERAS ? cameras.size() : MAX_NUM_CAMERAS;

    for (uint32_t i = 0; i < mOutStateFeatures.size(); ++i) {
        OutStateFeature& f = *mOutStateFeatures[i];
        // Cleared before any of the skips below, so the flag ends up true only for features that
        // pass the screening this time.
        if (p.Delaylineupdate.keepOutStateFeatTillMap) f.mKeptForMap = false;
        const bool tracked = f.getTracks().numCamerasTracked() > 0;
        // A tracked feature must have its delay line full. One that no camera tracks any more is
        // used only if partial updates are enabled and its triangulation is ready.
        if (tracked ? !f.mDelayLineFull : !(p.Delaylineupdate.partial && f.mTriangulationReady)) continue;

        const int L = int(f.mTrajectoryLength);
        int numConstraints, beginMeasIndex;
        // Takes as many of the latest rows as fit the window. With W = 10, a tracked feature with
        // L = 6 gives 5 constraints from row 0. With L = 14, a tracked one gives 9 constraints
        // from row 4, and a lost one 8 constraints from row 5.
        if (L < W) {
            numConstraints = L - 1;
            beginMeasIndex = 0;
        } else {
            numConstraints = tracked ? W - 1 : W - 2;
            beginMeasIndex = L - 1 - numConstraints;
        }
        // The last row of a lost feature belongs to the slot before the newest one, so its batch
        // ends one slot earlier. For W = 10 and L = 14 the lost feature uses slots 0 to 8, the
        // tracked one 0 to 9.
        const int lastWindowIndex = tracked ? W - 1 : W - 2;
        // A batch needs a second row to measure anything, and rows inside the
        // trajectory's storage.
        if (numConstraints < 1 || L > int(OutStateFeature::MAX_TRAJECTORY_LENGTH)) continue;

        // The lists are built in the next free entry, which stays free unless the feature passes.
        if (uint32_t(mNumPossible1DEKF) >= mWeights1DEKF.size()) mWeights1DEKF.resize(uint32_t(mNumPossible1DEKF) + 1);
        // Take this reference only after the resize above, which may move the entries.
        FeatWeightsOS& e = mWeights1DEKF[uint32_t(mNumPossible1DEKF)];
        ValidMeasurementIndexVector& valid = e.validMeasurementIndex;
        valid.resize(numCameras);
        size_t total = 0;
        for (uint32_t c = 0; c < numCameras; ++c) {
            valid[c].clear();
            if (c >= f.mMeasCovTrajectory.size()) continue;
            // The upper bound is inclusive because numConstraints constraints need one more row.
            // Pushing k in rising order gives the ascending lists that largestLastIndex() and
            // computeTcif() depend on.
            for (int k = 0; k <= numConstraints; ++k) {
                if (!isMissingMeasurement(f.mMeasCovTrajectory[c][uint32_t(beginMeasIndex + k)])) valid[c].push_back(k);
            }
            total += valid[c].size();
        }
        AR_LOG_INFO(
            "OutStateFeatureManager::selectFeaturesUsing1DEKF - anchor meas %zu, beginMeasIndex %d, "
            "numConstraints %d, num validMeasurementIndex %zu",
            size_t(L), beginMeasIndex, numConstraints, total);

        V3 taucNf;
        // On failure the count is not raised, so the next candidate reuses this entry and its
        // lists.
        if (!evaluateFeatureLocation(cameras, f, valid, numConstraints, beginMeasIndex, lastWindowIndex, taucNf,
                                     mResiduals)) {
            continue;
        }
        double sum = 0.0;
        for (size_t k = 0; k < mResiduals.size(); ++k) sum += double(mResiduals.getItem(k)) * mResiduals.getItem(k);
        // The length of the residual vector divided by the number of constraints. A single
        // residual pair (0.003, 0.004) over 5 constraints gives 0.005 / 5 = 0.001; lower is
        // better.
        const float score = float(std::sqrt(sum)) / float(numConstraints);

        ++mNumPossible1DEKF;
        e.isTracked = tracked;
        // Position in mOutStateFeatures, not the feature's id; it survives the sort below but not
        // a removal from the list.
        e.index = int(i);
        e.numConstraints = numConstraints;
        e.beginMeasIndex = beginMeasIndex;
        e.lastWindowIndex = lastWindowIndex;
        e.weight = score;
        e.TaucNf = taucNf;
        e.depthStd = std::sqrt(f.mDepthVariance);
        if (p.Delaylineupdate.keepOutStateFeatTillMap) f.mKeptForMap = true;
        if (logLine) mSlidingWindowLog.logSlidingWindowAddWeight(score);
    }
    if (mNumPossible1DEKF > 0) {
        // Sorts only the filled entries, lowest score first. The budget and the refinement both
        // work from the front, so they favour the best-fitting features.
        std::sort(mWeights1DEKF.begin(), mWeights1DEKF.begin() + mNumPossible1DEKF,
                  [](const FeatWeightsOS& a, const FeatWeightsOS& b) { return a.weight < b.weight; });
    }
}

// Decides how many of the screened features are worth refining. mNumCompComplex becomes the number
// the compute budget allows plus a fixed allowance, and mNumGNRefinements the number
// rankOutStateFeatures() will try.
void OutStateFeatureManager::computeNumUpdatesAndRefinements(int nTrackedFeatures, int maxNumNewFeatures) {
    const SensorFusionParameters& p = *mParameters;
    mNumCompComplex = 0;
    if (p.Delaylineupdate.enabled && mNumPossible1DEKF > 0) {
        const float M = float(p.Features.maxInStateMeasure);
        // Cost is counted as the square of a size. With M = 30 and 20 tracked features, 900 - 400
        // = 500 is left; features with 9 constraints cost 81 each, so six fit and the seventh ends
        // the loop.
        float budget = M * M - float(nTrackedFeatures) * float(nTrackedFeatures);
        for (int k = 0; k < mNumPossible1DEKF; ++k) {
            const float n = float(mWeights1DEKF[uint32_t(k)].numConstraints);
            budget -= n * n;
            // Ends at the first feature that does not fit, even if a later one would be cheaper; a
            // budget of exactly zero still counts as fitting.
            if (!(budget >= 0.0f)) break;
            ++mNumCompComplex;
        }
    }
    // Added on top of the budget, so this many are allowed even when the budget is spent or the
    // delay-line update is off.
    mNumCompComplex += p.Delaylineupdate.maxUpdatesWithFullState;
    const int maxNumSWFeat = std::min(mNumPossible1DEKF, mNumCompComplex);
    // With the delay-line update off, the count is also raised to cover the features that may
    // newly enter the state, as far as candidates exist.
    const int numGN = p.Delaylineupdate.enabled
                          ? maxNumSWFeat
                          : std::max(maxNumSWFeat, std::min(mNumPossible1DEKF, maxNumNewFeatures));
    if (verbose()) {
        AR_LOG_VERBOSE(
            "EKF1DFilter: numGN %d mNumPossible1DEKF %d mParameters->GN.numGNs %d maxNumSWFeat %d, "
            "mNumCompComplex %d",
            numGN, mNumPossible1DEKF, p.gn.numGNs, maxNumSWFeat, mNumCompComplex);
    }
    // Raises a non-zero count to at least numGNs, limited by the candidates: numGN 3, numGNs 10
    // and 8 candidates give 8. A zero count stays zero whatever numGNs says.
    mNumGNRefinements = numGN == 0 ? 0 : std::max(numGN, std::min(mNumPossible1DEKF, p.gn.numGNs));
}

// Runs the screening, the budget and the Gauss-Newton refinement in that order, then orders the
// survivors. The result is the first n entries of mSelectedFeatures, where n is the return value;
// entries beyond it may be left over from earlier calls. Their index fields refer to
// mOutStateFeatures as it is now, so use them before features are removed.
int OutStateFeatureManager::rankOutStateFeatures(int nTrackedFeatures, int64_t timestamp, KPI::Stats& stats,
                                                 const CameraView& cameras, int maxNumNewFeatures) {
    const SensorFusionParameters& p = *mParameters;
    // A negative maxOutState is treated as zero.
    const uint32_t tableSize = uint32_t(std::max(p.Features.maxOutState, 0));
    mWeights1DEKF.resize(tableSize);
    mSelectedFeatures.resize(tableSize);

    mTrackingTimer.beginSection(true);
    selectFeaturesUsing1DEKF(timestamp, cameras);
    stats.selection1DEKF = mTrackingTimer.getDurationMilliseconds(true);

    mTrackingTimer.beginSection(true);
    computeNumUpdatesAndRefinements(nTrackedFeatures, maxNumNewFeatures);
    if (verbose()) {
        AR_LOG_VERBOSE("EKF1DFilter: nTrackedFeatures %d, maxNumNewFeatures %d, mNumGNRefinements %d", nTrackedFeatures,
                       maxNumNewFeatures, mNumGNRefinements);
        AR_LOG_VERBOSE("EKF1DFilter: mNumGNRefinements %d, mWeights1DEKFSize %zu", mNumGNRefinements,
                       size_t(mWeights1DEKF.size()));
    }

    const uint32_t numCameras = cameras.size() < MAX_NUM_CAMERAS ? cameras.size() : MAX_NUM_CAMERAS;
    int n = 0;
    for (int r = 0; r < mNumGNRefinements && r < mNumPossible1DEKF; ++r) {
        const FeatWeightsOS& e = mWeights1DEKF[uint32_t(r)];
        OutStateFeature& f = *mOutStateFeatures[uint32_t(e.index)];
        if (verbose()) AR_LOG_VERBOSE("FeatureUsedInComputeGN: EKF1D reprojection score: %f", double(e.weight));
        AR_ASSERT(f.has3Dlocation());
        // Starting value for the refinement, taken from the feature's current 3-D location; it is
        // kept in initialInvDepth for the selected entry.
        const SFType rho0 = computeInitialDepthForOutOfStateFeature(e.lastWindowIndex, f.get3Dlocation());

        CameraMeasurementsVector measurements;
        FeatMeasCovarPerCamera covariances;
        measurements.resize(numCameras);
        covariances.resize(numCameras);
        for (uint32_t c = 0; c < numCameras && c < e.validMeasurementIndex.size(); ++c) {
            // Packs only the measured rows: offsets {0, 2} with beginMeasIndex 4 read rows 4 and
            // 6. Entry j of measurements[c] and covariances[c] belongs to offset
            // validMeasurementIndex[c][j], so the three lists must stay parallel.
            for (const int k : e.validMeasurementIndex[c]) {
                const uint32_t row = uint32_t(e.beginMeasIndex + k);
                const OutStateFeature::PointTrajectory& t = f.mMeasTrajectory[c];
                measurements[c].push_back(V2(t.getItem(row, 0), t.getItem(row, 1)));
                covariances[c].push_back(f.mMeasCovTrajectory[c][row]);
            }
        }
        V3 taucNf;
        M3x3 cov;
        SFType weight = 0.0f;
        // The slot of row offset 0, for example 9 - 5 = 4.
        const int firstSlot = e.lastWindowIndex - e.numConstraints;
        // A feature whose refinement fails is left out and no further candidate is tried in its
        // place, so n can end up below mNumGNRefinements.
        if (!computeGNDepth2(measurements, e.validMeasurementIndex, taucNf, cov, weight, rho0, 2.0f * p.gn.initInvDepth,
                             covariances, cameras, firstSlot)) {
            continue;
        }
        if (!(taucNf.getItem(2) > 0.0f)) AR::Common::logError("taucNf(2) > 0", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        const SFType depth = 1.0f / taucNf.getItem(2);

        int lastCamera = 0;
        // Finds the camera with the latest measured row. As covariances were pushed in list order,
        // the last one of that camera belongs to that row; with nothing measured, the zero matrix
        // stays.
        largestLastIndex(e.validMeasurementIndex, &lastCamera);
        M2x2 measCov(AR::Math::ZeroMatrix());
        if (uint32_t(lastCamera) < covariances.size() && !covariances[uint32_t(lastCamera)].empty()) {
            measCov = covariances[uint32_t(lastCamera)].back();
        }

        // n advances only for a refined feature, so the selected entries have no gaps.
        FeatWeightsOS& s = mSelectedFeatures[uint32_t(n++)];
        s.isTracked = f.getTracks().numCamerasTracked() > 0;
        s.index = e.index;
        s.numConstraints = e.numConstraints;
        s.beginMeasIndex = e.beginMeasIndex;
        s.lastWindowIndex = e.lastWindowIndex;
        // From here on weight is the value from the refinement, while the screening score moves to
        // weight1DEKF. The final sort uses the former.
        s.weight = weight;
        s.TaucNf = taucNf;
        s.measCov = measCov;
        s.depthStd = std::sqrt(cov.getItem(2, 2));
        s.depth = depth;
        s.weight1DEKF = e.weight;
        s.initialInvDepth = rho0;
        s.validMeasurementIndex = e.validMeasurementIndex;
        f.mHasGNDepth = true;
        // Converts (x/z, y/z, 1/z) to a point before the frame change: (0.1, -0.2, 0.5) has depth
        // 2 and becomes (0.2, -0.4, 2).
        f.setGN3DLocation(computeOutOfStateFeatureTsf(V3(taucNf.getItem(0) * depth, taucNf.getItem(1) * depth, depth)));
    }

    if (n > 0) {
        FeatWeightsOS* first = mSelectedFeatures.begin();
        FeatWeightsOS* last = first + n;
        // Method 2 keeps the order, 1 spreads the choice over depth and 3 shuffles; other values
        // sort by refined weight. Method 1 also falls back to that sort when there are no more
        // features than places, or fewer than two places.
        const int method = p.Features.stateFeatureSelectionMethod;
        if (method == 2) {
            // The 1-D order stands.
        } else if (method == 1 && n > maxNumNewFeatures && maxNumNewFeatures > 1) {
            std::sort(first, last, [](const FeatWeightsOS& a, const FeatWeightsOS& b) { return a.depth < b.depth; });
            // Ranks spread evenly over the depths, nearest and farthest included;
            // each chosen entry moves to the front, the others keep their order.
            const float s = float(n - 1) / float(maxNumNewFeatures - 1);
            // With n = 10 and 4 places, s is 3 and the ranks are 0, 3, 6, 9; with n = 6 and 3
            // places, s is 2.5 and they are 0, 3, 5.
            for (int j = 0; j < maxNumNewFeatures; ++j) {
                const int rank = int(std::floor(s * float(j) + 0.5f));
                // Moves the entry at rank to position j and shifts those between by one. Entries
                // beyond rank do not move, and since s is above 1 the next rank is larger, so it
                // still points at the depth order set up by the sort.
                std::rotate(first + j, first + rank, first + rank + 1);
            }
        } else if (method == 3) {
            AR::Common::random_shuffle(first, last, mRandEngine);
        } else {
            std::sort(first, last, [](const FeatWeightsOS& a, const FeatWeightsOS& b) { return a.weight < b.weight; });
        }
    }
    // This time covers the budget step and the final ordering as well as the refinement.
    stats.gn = mTrackingTimer.getDurationMilliseconds(true);
    return n;
}

}  // namespace VIO
