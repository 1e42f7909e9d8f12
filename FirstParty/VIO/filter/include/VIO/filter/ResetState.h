// The pose-quality bookkeeping of a tracker core and its record of the last
// good filter state. Every frame the tracker feeds it the frame's outcome
// (features tracked, covariance positive definite, depth uncertainty, Gauss-
// Newton failures, map features found) and reads back a pose quality in [0, 1],
// the product of up to five sub-scores; 0 means the filter can no longer be
// trusted and the tracker resets it or relocalises. While the quality is high
// and the device slow, the last navigation state and its covariance diagonal
// are kept for the filter core to restart from. It also holds the rotation that
// the filter core integrates from the gyroscope between a reset and the next
// bootstrap (under the IMU store's lock).
//
// Owned by the tracker, worked on by its frame thread; it owns nothing but the
// covariance-diagonal buffer and reads its settings through two pointers into
// the tracker's parameters.
#ifndef VIO_RESETSTATE_H
#define VIO_RESETSTATE_H

#include <cstdint>

#include "VIO/filter/DetectZeroVelocity.h"
#include "VIO/features/InStateFeature.h"
#include "VIO/common/SensorFusionParameters.h"
#include "VIO/common/SensorFusionTypes.h"
#include "VIO/common/State.h"

namespace VIO {

class ResetState {
public:
    // A counter n of consecutive bad frames against a limit L scores
    // (L + 1 - n) / (L + 1); running averages of tracked features score
    // clamp((a - M) / M, 0, 1).
    struct Scores {
        SFType scoreIsCovariancePD;
        SFType avTracked;
        SFType scoreFeatTrack;
        SFType scoreDepthVarMin;
        SFType scoreGNSucceed;
        SFType mapFeatTrackLevel;
        SFType avMapTracked;
        SFType scoreMapFeatTrack;

        // The sub-scores at 1 and the averages at M + 1 (2M with instantRecovery).
        void clear(const SensorFusionParameters::PoseQuality_* params);
        // The relative map level at 1.3 (2.0 with instantRecovery).
        void resetMapFeatScore(const SensorFusionParameters::PoseQuality_* params);
        // The slice-map variant's map score from its relative level: level - 1, within [0, 1].
        void scoreMapFeatTrackFromLevel();
        static SFType ratio(int n, int lim);
    };

    ResetState();

    void init(const SensorFusionParameters* params);
    // Full reset: trigger, flags and sub-scores; the saved state is forgotten.
    void reset();
    // The same, keeping the saved state (relocation path).
    void resetPoseScore();
    // After a bootstrap: as reset(); the first call also sets the origin of the
    // integrated rotation (identity at time, with this gravity).
    void reset(const V3& gravity, int64_t time);
    void resetMapFeatScore();
    // Overwrites the pose of the saved navigation state.
    void setPose(const V3& Tsb, const M3x3& Rsb);
    // Saves nav and the diagonal of its covariance (one entry per navigation state).
    void set(const State::NavigationStates& nav, const NavCovDiagonalView& navDiagonal);

    // Features tracked in at least one camera this frame: in-state ones and
    // others (map features) alike.
    void updateFeatTrackPoseScore(const InStateFeatureVector& inState, const FeatureBasePtrVector& others);
    SFType updatePoseScore(const InStateFeatureVector& inState, const FeatureBasePtrVector& others, bool active);
    // The default variant from the counts: counts the tracked features, updates the tracking
    // average and the depth and Gauss-Newton scores, and returns PD * tracking *
    // depth * GN (0 and nothing changed when not active).
    SFType updatePoseScoreFromCounts(int numInStateTracked, int numOtherTracked, bool active);
    void updateFeatTrackPoseScoreFromCounts(int numInStateTracked, int numOtherTracked);
    void updateMapFeatTrackPoseScore(bool isSourceMapInitialized, bool forReset, int numTracked);
    SFType updateMapFeatScore(bool isSourceMapInitialized, int numTracked, bool forReset, bool active);
    // The slice-map tracker's variant: tracked map features relative to the tried ones.
    void updateMapFeatTrackPoseScore3x(bool isSourceMapInitialized, bool forReset, int numTracked, int numTried);
    SFType updatePoseScore3x(bool isSourceMapInitialized, int numTracked, int numTried, bool forReset, bool active);
    // minDepthStd: the smallest depth deviation among the in-state features this
    // frame. True when a zero 1-D velocity update should be applied.
    bool updateDepthUncertScore(SFType minDepthStd);
    // Standing still restores the best tracking average and forgives depth and GN failures.
    void setStationary();

    // False when the filter must be reset (latched until a reset).
    bool checkAndUpdate(const SensorFusionParameters* params, const State& state, bool running);
    // False when tracking against the map is lost (the map score counts too).
    bool checkIfRelocateAndUpdate(const SensorFusionParameters* params, const State& state, bool running);

    // PD * tracking * depth * GN, the map score left out.
    SFType poseSubScoreProduct() const {
        return scores.scoreIsCovariancePD * scores.scoreFeatTrack * scores.scoreDepthVarMin * scores.scoreGNSucceed;
    }

    Vn navCovDiag;
    M3x3 resetRsb;
    // The integration runs (the origin was set); never cleared.
    bool resetRsbValid;
    int64_t resetRsbTime;  // ns
    // Steps of the integration longer than the filter integrates in one (the
    // gyroscope missed samples): resetRsb turned by a guess there.
    int32_t resetRsbGaps;
    // The body pose from which the filter was last (re)started.
    V3 initPosition;
    M3x3 initRotation;
    // Subtracted from the gyroscope when integrating resetRsb.
    V3 resetGyroBias;
    int32_t numKeyframesGNFailed;
    bool isCovariancePD;
    int32_t numFramesDepthUncIncreasing;
    SFType depthUncLimit;
    bool navStateSaved;
    State::NavigationStates savedNavState;
    // The state's gravity at the last bootstrap; taken at a relocated restart.
    V3 bootstrapGravity;
    SFType percGoodFeatures;
    V3 resetGravity;
    bool imuRangeExceeded;
    // The pose quality fell to 0; cleared only by the resets.
    bool resetTriggered;
    int32_t numResets;
    int32_t numSmallMapResets;
    int32_t numRelocations;
    // resetGyroBias and resetGravity hold a saved state's values.
    bool resetReferenceSet;
    Scores scores;
    bool tooFewFeaturesTracked;
    const SensorFusionParameters::ResetParams* resetParams;
    const SensorFusionParameters::PoseQuality_* poseQualityParams;
    int32_t numInStateTracked;
    int32_t numOtherTracked;
    int32_t numTracked;

private:
    // What reset() and resetPoseScore() share.
    void clearScores();
    // Saves the state when the pose quality q is high and the device slow.
    void saveIfGood(const State& state, SFType q, bool relocation);
    void save(const State& state, SFType q, bool relocation);
    // a <- a (1 - 1/N) + min(x, 2M) / N.
    void updateAverage(SFType& average, int x, int N) const;
    int minTracked() const;
};

}  // namespace VIO

#endif
