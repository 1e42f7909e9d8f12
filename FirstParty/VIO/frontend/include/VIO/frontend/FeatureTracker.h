// Follows a manager's features from earlier frames into the image pyramids of a
// new frame. Per camera and level, coarse to fine: each feature's reference patch
// is warped into the current view around its predicted position, all prepared
// features are searched in one batch by 8x8 NCC, and each feature's candidates
// are judged; an accepted candidate moves the prediction for the finer level. A
// level-0 match becomes an undistorted measurement with a 2x2 covariance, handed
// to the feature with the frame's result. Every feature and level ends with a
// return code, counted per level for the log.
//
// One tracker per feature manager, called from the manager's frame thread;
// inside a call the per-feature work runs on lent worker pools. All work areas
// are made at construction: a call allocates only when the per-feature records
// must grow. The tracker never owns a feature.
#ifndef VIO_FEATURETRACKER_H
#define VIO_FEATURETRACKER_H

#include <cstddef>
#include <cstdint>

#include "AR/CV/Match/PatchMatch8x8.h"
#include "AR/CV/Raster/RasterShape.h"
#include "AR/Common/RefCounterT.h"
#include "AR/Common/SmallVector.h"
#include "AR/Common/String.h"
#include "AR/Common/Vector.h"
#include "VIO/features/FeatureBase.h"
#include "VIO/frontend/FeatureTrackStats.h"
#include "VIO/common/FrameId.h"
#include "VIO/rig/FullCamera.h"
#include "VIO/common/ImgPyramids.h"
#include "VIO/features/PointWithCov.h"
#include "VIO/common/SensorFusionTypes.h"

namespace KVE {
class KveProcessor;
}

namespace VIO {

class FullStereoCameraCalibration;
class SensorFusionParameters;

class FeatureTracker
    : public AR::Common::RefCounterT<AR::Common::RefCounterHelper::AccessProtector_NoProtection> {
public:
    typedef AR::CV::PatchMatch8x8::Patch Patch;
    typedef FeatureTrackStats::TRACK_RETCODE TRACK_RETCODE;

    // Counts of one camera and level.
    struct STATS {
        void reset();
        // Field-wise sum; the code counters are added atomically.
        STATS& operator+=(const STATS& other);
        // One more feature ended with code (atomically: workers count at once).
        void count(TRACK_RETCODE code);
        AR::Common::String toARString() const;

        uint32_t numInliers;
        // Features of the level whose search kept a candidate.
        uint32_t numMatches;
        uint32_t numInputFeatures;
        uint32_t numTrackingAttempts;
        uint32_t retcodeCounts[FeatureTrackStats::NUM_RETCODES];
    };

    // One STATS per tracking level.
    class StatsAllLevels : public AR::Common::SmallVector<STATS, 8> {
    public:
        void reset(int levels);
        StatsAllLevels& operator+=(const StatsAllLevels& other);
        AR::Common::String toARString(const AR::Common::String& name) const;
    };

    // The batch search of one camera and level; slot k holds the k-th prepared
    // feature after the search slots are packed. Made once, reused every frame.
    struct SearchData {
        SearchData();

        uint32_t nFeatures;
        AR::Common::Vector<Patch, AR::Common::VectorGrowConstant<16>, AR::Common::VectorAllocAligned<16>> patches;
        // Search centres in pixels of the level.
        AR::Common::Vector<AR::Math::Vec2I, AR::Common::VectorGrowConstant<16>, AR::Common::VectorAllocAligned<16>>
            positions;
        // Only the first is set unless the areas differ per slot.
        AR::Common::Vector<AR::CV::RasterShapePtr> searchAreas;
        AR::Common::Vector<int32_t> featureIndex;
        AR::Common::Vector<AR::CV::PatchMatch8x8::MatchSmallVector> matches;
    };

    typedef AR::Common::Vector<FeatureTrackStats> FeatStatsVector;

    static constexpr int patchSize = 8;
    static constexpr int halfPatchSize = 4;
    static const float invLevelScale[5];
    static const float levelScale[5];

    explicit FeatureTracker(const FullStereoCameraCalibration& calibration);
    ~FeatureTracker() override;
    FeatureTracker(const FeatureTracker&) = delete;
    FeatureTracker& operator=(const FeatureTracker&) = delete;

    // Takes the settings from params (when given) and clears the accumulated
    // statistics. A level count outside 1..3 is reported and clamped.
    void setup(const SensorFusionParameters* params);

    // Tracks the list in every camera with a pyramid this frame. pose: predicted
    // world-to-reference-camera transform of the frame.
    void track(FeatureBasePtrSmallVector& features, const ImgPyramids& pyramids, const SE3Pose& pose,
               float deltaFrameTime);
    // Tracks the list in the pyramid's camera; returns the number measured on level 0.
    int track(FeatureBasePtrSmallVector& features, const ImgPyramid& pyramid, const SE3Pose& pose,
              float deltaFrameTime);

    // ---- the steps of a call, in their order ----

    // One fresh record per feature in the camera's records.
    void setupFeatureStats(int camera, const FeatureBasePtrSmallVector& features);
    // The camera's predictions as the features hold them now; the preparation
    // reads them from here, so that a level can be prepared while the one above
    // still moves the features' predictions.
    void takePredictionSnapshot(const FeatureBasePtrSmallVector& features, int camera);
    void projectAndComputeWarpOnLevel(const FeatureBasePtrSmallVector& features, const SE3Pose& worldToCamera,
                                      int camera, int level, bool parallel);
    void warpPatchOnLevel(const FeatureBasePtrSmallVector& features, int camera, int level, bool parallel);
    TRACK_RETCODE projectFeature(const FeatureBasePtrSmallVector& features, const SE3Pose& worldToCamera, int camera,
                                 int level, size_t i);
    TRACK_RETCODE computeWarpParameters(const FeatureBasePtrSmallVector& features, const SE3Pose& worldToCamera,
                                        int camera, int level, size_t i);
    // Where one camera of the pair sees much less sharply than the other, its
    // matches of the other's reference patches count more pixel noise.
    void weighMatchesAcrossBlur(const FeatureBasePtrSmallVector& features, const ImgPyramids& pyramids);
    TRACK_RETCODE warpPatch(const FeatureBasePtrSmallVector& features, int camera, int level, size_t i);
    // The reference pyramid level whose resolution fits scaleSquare best.
    static int findBestScaleLevelSquare(int numLevels, float scaleSquare);

    void trackFeaturesOnLevel(const FeatureBasePtrSmallVector& features, const ImgPyramid& pyramid, int level);
    void removeFeaturesWherePatchExtractFailed(int camera, const FeatureBasePtrSmallVector& features, int level);
    // The software batch search; false, with searchFailureCode set, when the matcher refused the batch.
    bool searchMatches(const FeatureBasePtrSmallVector& features, int level, const ImgPyramid& pyramid,
                       size_t nFeatures);
    // The accelerator batch search of one level: one candidate per slot, its
    // score the match's or minus the accelerator's status. False, with
    // searchFailureCode set, when the accelerator matched nothing.
    bool searchMatchesKVE(int level, const ImgPyramid& pyramid, size_t nFeatures);
    void testForSuccess(const AR::CV::PatchMatch8x8::MatchSmallVector& matches,
                        FeatureTrackStats::CorrespondencesInfo& info, int level);
    void updateFeatureStats(const FeatureBasePtrSmallVector& features, int camera, int level);
    void printTopLevelTrackPredictionStats(const FeatureBasePtrSmallVector& features, int camera, int level);

    void useLevel1MeasNoiseCov(const FeatureBasePtrSmallVector& features, int camera);
    void rescuePoints(const FeatureBasePtrSmallVector& features, int camera);
    int applyMeasToFeatures(float deltaFrameTime, const SE3Pose& worldToCamera,
                            const FeatureBasePtrSmallVector& features, const ImgPyramid& pyramid);
    void updateFeatObservations(const ImgPyramid& pyramid, const SE3Pose& worldToCamera,
                                const FeatureBasePtrSmallVector& features);

    // Adds the frame camera's level counts to its totals and logs them at INFO.
    void computeSummaryStats(const FrameId& frameId);

    STATS& levelStatsOf(int camera, int level) { return levelStats[camera][uint32_t(level)]; }
    SearchData& searchDataOf(int camera, int level) {
        return searchData[uint32_t(camera * MAX_TRACKING_LEVELS + level)];
    }
    FeatureTrackStats& featStatsOf(int camera, size_t i) { return featStatsVector[uint32_t(camera)][uint32_t(i)]; }

    // ---- data ----

    const FullStereoCameraCalibration& calibration;
    AR::CV::PatchMatch8x8 patchMatcher;
    StatsAllLevels levelStats[2];
    StatsAllLevels accumulatedStats[2];
    AR::Common::Vector<FeatStatsVector> featStatsVector;  // per camera
    AR::Common::Vector<SearchData> searchData;            // per camera, MAX_TRACKING_LEVELS each

    int numTrackingLevels;
    int nccSearchRadius[3];  // by level
    int minNCCVal;           // score scale 128
    float minNCCDifference;
    bool thresholdNCCAtTopLevels;
    bool rescueFeaturesFailedLevel0;
    bool succeedAllLevels;
    bool allowIncompleteObservations;
    bool addObservations;
    float distortionThreshold;
    bool assumePatchNormalToMidpoint;
    bool useLegacyCircle;
    int enlargeSearchAreaForNewFeat;
    bool usePeakOnBorder;
    bool useConcurrency;
    float varPixelNoise;  // pixels squared
    float stdCamNoise;
    bool useAdaptCompFeatMeasCov;
    bool useUndistortFeatMeasCov;
    bool useLevel1MeasNoiseCovIfNoisy;
    int minImageContrast;
    // The vision library's patch warp, else the software resampling (same samples).
    bool useVslPatchWarp;

    // Not owned; set by the owner when an accelerator client exists.
    KVE::KveProcessor* mpKveProcessor;
    AR::Common::String trackerName;

    // The code every searched slot gets when the batch search fails.
    TRACK_RETCODE searchFailureCode;

private:
    // Both level loops: preparation and search per level (one camera), or per
    // camera (all cameras).
    void trackLoop(const FeatureBasePtrSmallVector& features, const ImgPyramid& pyramid,
                   const SE3Pose& worldToCamera);
    void trackLoop(const FeatureBasePtrSmallVector& features, const ImgPyramids& pyramids, const SE3Pose& pose);
    // Prediction and patch warp of one level, from the predictions in the snapshot.
    void prepareLevel(const FeatureBasePtrSmallVector& features, const SE3Pose& worldToCamera, int camera,
                      int level);
    void searchLevel(const FeatureBasePtrSmallVector& features, const ImgPyramid& pyramid, int level);
    void prepareAllLevels(const FeatureBasePtrSmallVector& features, const SE3Pose& worldToCamera, int camera);
    void searchAllLevels(const FeatureBasePtrSmallVector& features, const ImgPyramid& pyramid);
    void startCamera(const FeatureBasePtrSmallVector& features, int camera);
    // Measurements, observation renewal and statistics of one camera after its search.
    int finishCamera(const FeatureBasePtrSmallVector& features, const ImgPyramid& pyramid,
                     const SE3Pose& worldToCamera, float deltaFrameTime);
    bool passesGateFromLevelAbove(const FeatureTrackStats& stats, int level) const;
    bool isTrackedCamera(int camera) const;
    int topLevel() const { return numTrackingLevels - 1; }

    V2 predictionSnapshot[2][MAX_FEATURES_TO_TRACK];
};

// A pixel covariance in normalised distorted units: D S D, D = diag(1/fx, 1/fy).
M2x2 pixelToNormalisedCov(const M2x2& pixelCov, const IntrinsicCamera& camera);

// The bound on each diagonal entry of a measurement's covariance in
// normalised distorted units that the undistortion of the covariance asserts.
constexpr float kMaxNormalisedMeasurementVariance = 0.005f;

// The undistorted measurement of a pixel and its covariance (normalised
// distorted units). False, meas unchanged, outside the camera model's range.
bool getMeasurementWithCov(const V2& pix, const M2x2& featMeasCov, const IntrinsicCamera& camera,
                           const bool useUndistortFeatMeasCov, const FrameId& frameId, PointWithCov& meas);

// Distance in pixels of level level from pix (level-0 pixels) to the nearest
// border of that level's image.
int distanceToBorder(const V2& pix, int level, const ImgPyramid& pyramid);

// One VERBOSE line per feature with its state in the frame's camera.
void logAllFeatureInfo(const FeatureBasePtrSmallVector& features, const FrameId& frameId);

}  // namespace VIO

#endif
