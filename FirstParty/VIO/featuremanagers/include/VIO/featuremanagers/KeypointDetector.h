// Finds new corner keypoints in the camera images of a frame, away from the
// features already tracked, chooses which of them become new features (spread
// over a 4 x 3 grid of bins visited in a seeded random order, best score first),
// gives each a pixel covariance from the image, and spawns new out-of-state
// features (default tracker) or slice features (slice-map tracker) from them,
// with a depth from stereo matching where the other camera finds them.
//
// Both tracker cores hold one by value and call it on their frame thread only.
// It owns its corner detector (the sensor-fusion detector, or the robust one
// when configured); every list keeps its capacity from call to call.
#ifndef VIO_KEYPOINTDETECTOR_H
#define VIO_KEYPOINTDETECTOR_H

#include <cstdint>
#include <utility>

#include "AR/CV/FASTHarris.h"
#include "AR/CV/Image/Image.h"
#include "AR/CV/RobustFASTHarris.h"
#include "AR/Common/RandEngine32.h"
#include "AR/Common/SmallVector.h"
#include "AR/Common/Timing.h"
#include "AR/Common/Vector.h"
#include "AR/Math/Vector.h"
#include "VIO/features/DepthEst.h"
#include "VIO/common/FrameId.h"
#include "VIO/rig/FullStereoCameraCalibration.h"
#include "VIO/common/ImgPyramids.h"
#include "VIO/features/InStateFeature.h"
#include "VIO/common/KPI.h"
#include "VIO/featuremanagers/OutStateFeatureManager.h"
#include "VIO/frontend/SensorFusionKeypointDetector.h"
#include "VIO/common/SensorFusionTypes.h"
#include "VIO/features/SliceFeature.h"
#include "VIO/stereo/Stereo.h"

namespace KVE {
class KveProcessor;
}

namespace VIO {

class SensorFusionParameters;

typedef AR::Common::Vector<int> IntVector;
typedef AR::Common::Vector<unsigned int> UIntVector;

class KeypointDetector {
public:
    // Capacity of one selection bin.
    static constexpr uint32_t MAX_POINTS_PER_BIN = 64;
    static constexpr int NUM_BINS_X = 4;
    static constexpr int NUM_BINS_Y = 3;
    // Side of the map mask of slice mapping, in cells.
    static constexpr int MAXBINARYMASKSIZE = 300;

    // A selected keypoint: level-0 pixel and corner score.
    struct Keypoint {
        Keypoint() : coord(0.0f, 0.0f), score(0) {}
        Keypoint(const AR::Math::Vec2F& coord, int32_t score);

        AR::Math::Vec2F coord;
        int32_t score;
    };
    typedef AR::Common::Vector<Keypoint> KeypointVec;

    struct RobustDetection {
        AR::CV::RobustFASTHarris* detector = nullptr;
        AR::CV::RobustFASTHarris::DetectorConfig config;
    };

    struct Detection {
        SensorFusionKeypointDetector* detector = nullptr;
        AR::CV::FASTHarris::STATS stats;
        // The detector refers to this record, so init can change it later.
        AR::CV::FASTHarris::CONFIG config;
    };

    KeypointDetector();
    ~KeypointDetector();
    KeypointDetector(const KeypointDetector&) = delete;
    KeypointDetector& operator=(const KeypointDetector&) = delete;

    // Configures the detectors from the parameters; once, before anything else.
    void init(const SensorFusionParameters* parameters);
    void kveSetProcessor(KVE::KveProcessor* processor);
    const KVE::KveProcessor* kveGetProcessor() const { return mpKveProcessor; }
    // Loads the static mask when one is configured.
    void setStaticMask();
    // Starts the early detection of every camera whose task asks for detection;
    // it needs the vision accelerator, so without one nothing is started.
    void detectKeypoints(const SensorFusionParameters* parameters, const TaskPerCameraVector& tasks,
                         const ImgPyramids& pyramids, KPI::Stats& trackerStats);
    // Full detection on one pyramid without old points; the result is read
    // through getKeypoints and getScores.
    void bootStrap(const ImgPyramid& pyramid);
    // Replaces corner scores by distinctiveness scores (level 1 of the pyramid).
    int recomputeScores(const ImgPyramid& pyramid, Vec2FVector& coords, UIntVector& scores);

    // Candidate indices in selection order, by "SFConfig.Features.initDistrScheme".
    void selectKeypoints_int(const SensorFusionParameters* parameters, const AR::CV::PixelPos& imageSize,
                             const UIntVector& scores, const Vec2FVector& coords, IntVector& selected);
    void selectKeypoints(const SensorFusionParameters* parameters, const ImgPyramid& pyramid,
                         const UIntVector& scores, const Vec2FVector& coords, IntVector& selected);
    // Appends the candidates in selection order.
    void selectSortedKeypoints(const SensorFusionParameters* parameters, const UIntVector& scores,
                               const Vec2FVector& coords, KeypointVec& coords_selected, const ImgPyramid& pyramid);

    // The initial depth of new features without stereo: the median depth of the
    // in-state features in view in the frame's camera, else 1.0.
    SFType computeDepthPrior(const SensorFusionParameters* parameters, const InStateFeatureVector& inStateFeatures,
                             const SE3Pose& pose, const FrameId& frameId);

    // ---- spawning of out-of-state features ----

    // What became of one keypoint offered for a new feature.
    enum SpawnResult {
        // Not undistortable or no measurement: no feature object, no id.
        SPAWN_SKIPPED,
        // The feature's init failed: its id is used, the object back in the pool.
        SPAWN_FAILED,
        SPAWN_ADDED
    };

    // Keypoints of one camera that may become new features: twice the free
    // slots of the out-of-state list, 0 when it is full.
    static uint32_t spawnQuota(const SensorFusionParameters* parameters, uint32_t numOutStateFeatures);
    // The estimate of a new feature without stereo depth: initDepth with an
    // inverse-depth variance of 3.
    static DepthEst makeDefaultDepthEstimate(float initDepth, const FrameId& frameId);
    // Fills oldPoints with everything already tracked in camera c: in-state
    // features tracked there, map features in view (with maskMapFeatures),
    // out-of-state features tracked there. With slice mapping it also lays the
    // map features in view into binaryMask.
    void collectOldPoints(const SensorFusionParameters* parameters, const FullStereoCameraCalibration& calibration,
                          int c, const InStateFeatureVector& inStateFeatures, const FeatureBasePtrVector& mapFeatures,
                          const OutStateFeatureVector& outStateFeatures);
    // With flagMappedFeatures: flags the in-state features tracked in camera c
    // near a map feature and keeps only the selected keypoints away from them.
    void maskMappedFeatures(const SensorFusionParameters* parameters, const FullStereoCameraCalibration& calibration,
                            int c, InStateFeatureVector& inStateFeatures, const FeatureBasePtrVector& mapFeatures);
    // One new out-of-state feature from a keypoint of camera cameraIdx with its
    // depth estimate (from stereo, or the default one). An added feature goes to
    // the end of outStateFeatures and its id into the frame's statistics;
    // duplicates grows by its map-mask byte with slice mapping.
    SpawnResult spawnOutStateFeature(const SensorFusionParameters* parameters,
                                     const FullStereoCameraCalibration& calibration, const V2& keypoint,
                                     uint32_t score, int cameraIdx, const DepthEst& depthEst,
                                     OutStateFeatureVector& outStateFeatures, OutStateFeaturePool& pool,
                                     int& featureId, const ImgPyramids& pyramids, const SE3Pose& pose,
                                     KPI::Stats& trackerStats, int& duplicates);

    // Appends one stereo request per keypoint of the source camera.
    void setupFeaturesToMatch(int sourceCameraIdx, const KeypointVec& keypoints, const SensorFusionParameters* parameters,
                              Stereo::StereoFeatureMatchVector& matches) const;
    // One frame's detection and spawning of out-of-state features, in every
    // camera whose task asks for detection.
    void detectKeypointsAndSpawnNewOutStateFeatures(
        const SensorFusionParameters* parameters, const FullStereoCameraCalibration& calibration,
        const TaskPerCameraVector& tasks, Stereo& stereo, const SE3Pose& pose, InStateFeatureVector& inStateFeatures,
        const FeatureBasePtrVector& mapFeatures, OutStateFeatureVector& outStateFeatures, OutStateFeaturePool& pool,
        int& featureId, const ImgPyramids& pyramids, KPI::Stats& trackerStats);
    // New out-of-state features from the requests, in list order, up to the
    // quota: a matched request gives its stereo depth, the others initDepth.
    void spawnNewFeatureTracksNew(const SensorFusionParameters* parameters,
                                  const FullStereoCameraCalibration& calibration, const float initDepth,
                                  const Stereo::StereoFeatureMatchVector& coordsToMatch,
                                  OutStateFeatureVector& outStateFeatures, OutStateFeaturePool& pool, int& featureId,
                                  const ImgPyramids& pyramids, const SE3Pose& pose, KPI::Stats& trackerStats);

    // ---- spawning of slice features ----

    // New slice features on camera 0, away from the slice features present;
    // only keypoints with a stereo match become features.
    void detectKeypointsAndSpawnNewSliceFeatures(const SensorFusionParameters* parameters,
                                                 const FullStereoCameraCalibration& calibration, Stereo& stereo,
                                                 const AR::Math::SE3<float>& pose,
                                                 AR::Common::Vector<SliceFeature>& sliceFeatures, int& featureId,
                                                 const ImgPyramids& pyramids, KPI::Stats& trackerStats);
    void spawnNewSliceFeatureTracksNew(const SensorFusionParameters* parameters, const FullCamera& camera,
                                       const Stereo::StereoFeatureMatchVector& coordsToMatch,
                                       AR::Common::Vector<SliceFeature>& sliceFeatures, int& featureId,
                                       const ImgPyramids& pyramids, const AR::Math::SE3<float>& pose);

    // The covariance of a new feature's normalised measurement at keypoint:
    // from the image (computeFeatMeasCov) with the adaptive covariance on,
    // else the configured pixel variance.
    M2x2 newFeatureMeasCov(const SensorFusionParameters* parameters, const ImgPyramid& pyramid,
                           const FullCamera& camera, const AR::Math::Vec2F& keypoint);
    // The 2x2 pixel covariance of a new keypoint's position, from the image.
    void computeFeatMeasCov(const SensorFusionParameters* parameters, const ImgPyramid& pyramid,
                            const AR::Math::Vec2F& point, AR::Math::Matrix<float, 2, 2>& cov);
    // The choice between the level-0 and level-1 covariances (each present when
    // its measurement succeeded); radius0 is the level-0 search radius.
    static M2x2 chooseFeatMeasCov(bool ok0, const M2x2& cov0, bool ok1, const M2x2& cov1, int radius0);

    // The active corner detector's last result.
    const AR::CV::FASTHarris::KeypointCoordVector& getKeypoints() const;
    const AR::Common::Vector<unsigned int>& getScores() const;

    const KeypointVec& getSelectedKeypoints() const { return selectedKeypoints; }
    KeypointVec& getSelectedKeypoints() { return selectedKeypoints; }
    const Vec2FVector& getOldPoints() const { return oldPoints; }
    const Stereo::StereoFeatureMatchVector& getFeaturesToMatch() const { return featuresToMatch; }
    int getDetectionBorder() const { return detectionBorder; }
    bool isUsingRobustFastHarris() const { return useRobustFastHarris; }
    SensorFusionKeypointDetector& getSensorFusionDetector() { return *mKeypointDetection.detector; }
    const AR::CV::FASTHarris::CONFIG& getDetectionConfig() const { return mKeypointDetection.config; }
    // The map-mask cell of a level-0 pixel; cells outside the mask read as unmarked.
    uint8_t binaryMaskAt(const V2& pixel, int levelBinaryMask) const;

private:
    typedef std::pair<uint32_t, uint32_t> ScoreIndex;

    void selectGrid(const SensorFusionParameters* parameters, const AR::CV::PixelPos& imageSize,
                    const UIntVector& scores, const Vec2FVector& coords, IntVector& selected);
    // Marks the map-mask cell of a level-0 pixel; cells outside the mask are skipped.
    void markBinaryMask(const V2& pixel, int levelBinaryMask);
    void clearBinaryMask();
    // Detection against oldPoints on one camera with the active detector, then
    // the selection into selectedKeypoints.
    void detectAndSelect(const SensorFusionParameters* parameters, const FullCamera& camera,
                         const ImgPyramid& pyramid, unsigned robustMaxPoints);
    // The stereo requests of camera c matched into the other camera when it is
    // available; true when they were matched.
    bool matchNewKeypoints(const SensorFusionParameters* parameters, const FullStereoCameraCalibration& calibration,
                           int c, Stereo& stereo, const ImgPyramids& pyramids);

    RobustDetection mRobustDetection;
    Detection mKeypointDetection;
    AR::Common::SmallVector<ScoreIndex, MAX_POINTS_PER_BIN> keypointBins[NUM_BINS_X][NUM_BINS_Y];
    Vec2FVector oldPoints;
    AR::Common::Vector<AR::Math::Vec2I, AR::Common::VectorGrowConstant<16>, AR::Common::VectorAllocAligned<16>>
        binCoords;
    IntVector binOrder;
    IntVector detected_feature_indices_temp;
    Stereo::StereoFeatureMatchVector featuresToMatch;
    KeypointVec selectedKeypoints;
    uint8_t binaryMask[MAXBINARYMASKSIZE][MAXBINARYMASKSIZE];
    AR::Common::RandEngine32 mRandEngine;
    bool useRobustFastHarris;
    int32_t detectionBorder;
    AR::Common::Timing mTotalTiming;
    AR::Common::Timing mStereoTiming;
    KVE::KveProcessor* mpKveProcessor;
    // Scratch of the best-score-first selection.
    AR::Common::Vector<ScoreIndex> sortedCandidates;
    // Scratch of the slice spawning: the slice features already there.
    FeatureBasePtrVector presentSliceFeatures;
};

}  // namespace VIO

#endif
