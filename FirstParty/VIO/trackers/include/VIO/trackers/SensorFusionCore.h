// The default tracker of the library: the error-state filter of the filter core
// driven by IMU pairs and camera frames of one or two cameras, with the reset
// scoring, the frame log and the optional mapper and relocator. One object per
// tracker owns every part it uses; it is built, initialised, driven frame by
// frame and destroyed on the front end's command thread, while imuUpdate_int
// runs on the IMU caller's thread under the front end's pose mutex (the sample
// store and the high-rate propagator guard themselves).
#ifndef VIO_SENSORFUSIONCORE_H
#define VIO_SENSORFUSIONCORE_H

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "AR/Common/ConfigNode.h"
#include "AR/Common/Timing.h"
#include "KVE/KveProcessor.h"
#include "TrackerInterface/HeadTrackerInterface.h"
#include "VIO/trackers/StillRig.h"
#include "VIO/trackers/DebugData.h"
#include "VIO/filter/DebugHelper.h"
#include "VIO/filter/DetectZeroVelocity.h"
#include "VIO/filter/EkfManager.h"
#include "VIO/features/FeatureInfo.h"
#include "VIO/trackers/FeatureTracks.h"
#include "VIO/common/FrameTime.h"
#include "VIO/rig/FullStereoCameraCalibration.h"
#include "VIO/trackers/HeatMap.h"
#include "VIO/trackers/IVIOMapper.h"
#include "VIO/frontend/ImageMotionChecker.h"
#include "VIO/frontend/RepeatedImages.h"
#include "VIO/common/ImgPyramids.h"
#include "VIO/featuremanagers/InStateFeatureManager.h"
#include "VIO/common/KPI.h"
#include "VIO/featuremanagers/KeypointDetector.h"
#include "VIO/filter/Logger.h"
#include "VIO/featuremanagers/OutStateFeatureManager.h"
#include "VIO/filter/PropHighRatePose.h"
#include "VIO/filter/ResetState.h"
#include "VIO/features/Results.h"
#include "VIO/common/SensorFusionParameters.h"
#include "VIO/filter/SensorProcessor.h"
#include "VIO/filter/StateManager.h"
#include "VIO/stereo/Stereo.h"
#include "VIOMap/VIOMapping.h"

namespace VIO {

// The default tracker's tracking state.
enum VIOState : int32_t {
    VIOSTATE_UNINITIALIZED = 0,
    VIOSTATE_TRACKING = 1,
    VIOSTATE_ACTIVATE_RELOCATOR = 2,
    VIOSTATE_RELOCATED = 3,
    VIOSTATE_TESTING_RELOCATED_POSE = 4
};

// The median of the depths (the mean of the middle two for an even count); 1.0
// (the default prior) for fewer than two. Reorders depths.
float medianDepth(AR::Common::Vector<float>& depths);
// The promotions and batch updates of a sliding-window keyframe: numSelected
// features selected for batch updates, numRanked ranked, budget free slots.
void augmentationCounts(const SensorFusionParameters& params, int numSelected, int numRanked, int budget,
                        int& numAppend, int& numBatch);
// A keyframe with ranked or in-state features lowers the reset state's
// Gauss-Newton failure count (never below 0); one without them but with
// refinements raises it.
void updateGNFailureCounter(ResetState& resetState, int numRanked, int numInState, int numGNRefinements);

class SensorFusionCore : public TrackerInterface::HeadTrackerInterface {
public:
    // The heat maps of the three feature kinds.
    enum HeatMapKind { HEAT_MAP_IN_STATE = 0, HEAT_MAP_OUT_OF_STATE = 1, HEAT_MAP_MAP = 2, NUM_HEAT_MAPS = 3 };

    typedef SensorFusionParameters::WarmStart::MotionRequirements MotionRequirements;

    // The motion seen since the last reset: a warm start is worth saving only
    // when the filter saw enough movement about and along every axis.
    struct WarmstartMotionChecker {
        WarmstartMotionChecker() { reset(); }
        void reset();
        void notifyPose(const State::NavigationStates& nav, const MotionRequirements& requirements);
        bool isSufficientMotion(const MotionRequirements& requirements) const;
        // The smallest per-axis range; -infinity before any moving frame.
        float rotationRange() const;
        float translationRange() const;

        float minRotVec[3];
        float maxRotVec[3];
        float minTsb[3];
        float maxTsb[3];
        float maxSpeedSq;
        int32_t numMovingFrames;
        int32_t numStationaryFrames;
    };

    // The outcomes of the save decision, reported when the tracker goes away.
    struct WarmstartMotionCheckStats {
        ~WarmstartMotionCheckStats();
        int32_t numLowPoseScore = 0;
        int32_t numOkToSave = 0;
        int32_t numTooFast = 0;
        int32_t numInsufficientMotion = 0;
    };

    // A ready tracker, or null (after an ERROR line) when init fails.
    static TrackerInterface::HeadTrackerInterface* createMethod(const AR::Common::ConfigNode& sfConfig,
                                                                const AR::Common::ConfigNode& deviceConfig,
                                                                const WarmStartParams* warmStart);

    SensorFusionCore();
    ~SensorFusionCore() override;

    bool init(const AR::Common::ConfigNode& sfConfig, const AR::Common::ConfigNode& deviceConfig,
              const WarmStartParams* warmStart);

    // Filter state cleared; the next tracking frame bootstraps again. A full
    // reset also forgets the pose scores and the image-motion reference.
    void reset(bool full);
    void resetStateAndCovariance();
    void setStateUninitialized();

    int addAnchor(const AR::Math::SE3<float>& pose) override;
    void removeAnchor(unsigned int id) override;
    // With mapping off: no anchors.
    TrackerInterface::AnchorList getAnchorData() const override;
    // With mapping off: 0 points, the revision as it was, true.
    bool getPointCloud(PointCloud& cloud) const override;
    bool getCalibrationData(CalibrationResult& out) const override;
    // The selection of the request's mask into its buffer (debug-data layout
    // version 1 or 2); true when anything was written.
    bool writeDebugData(DebugDataBuffer& request) override;
    // The frame's feature infos: the in-state features in view in a camera, then
    // the out-of-state ones with a 3-D estimate; an ERROR line for two of a kind
    // at the same measured pixel. clearOnly: the list is only emptied.
    void setupFeatureInfo(int64_t timestamp, bool clearOnly);
    const FeatureInfoVector& getFeatureInfos() const { return mFeatureInfos; }
    // One JSON record of the frame, when the result log is open; stopUpdates:
    // the frame's filter updates were stopped.
    void logResultsToJSON(bool stopUpdates);

    // Fills the host's record only when canSaveWarmstart agrees.
    bool getWarmstartParamsFromTracker(WarmStartParams* out) const override;
    bool canSaveWarmstart() const;
    const WarmstartMotionChecker& getWarmstartMotionChecker() const { return mWarmstartMotionChecker; }
    const WarmstartMotionCheckStats& getWarmstartMotionCheckStats() const { return mWarmstartMotionCheckStats; }

    bool isInitialized() const { return mInitialized; }
    // Null unless the vision accelerator is enabled and its client started.
    const KVE::KveProcessor* getKveProcessor() const { return mKveProcessor.get(); }
    const ImgPyramids& getPyramids() const { return mPyramids; }
    bool isStateVectorInitialized() const { return mStateVectorInitialized; }
    int32_t getVIOState() const { return mVIOState; }
    const SensorFusionParameters& getParameters() const { return mParameters; }
    const FullStereoCameraCalibration& getCameras() const { return mCameras; }
    const TaskPerCameraVector& getTasks() const { return mTasks; }
    const ResetState& getResetState() const { return mResetState; }
    const FrameTime& getFrameTime() const { return mFrameTime; }
    bool hasMapper() const { return bool(mVIOMapper); }
    // The mapper client (null without mapping) and the embedded mapping bridge.
    const IVIOMapper* getMapper() const { return mVIOMapper.get(); }
    const VIOMap::VIOMapping& getMapping() const { return mVIOMapping; }
    bool hasRelocator() const { return bool(mRelocator); }
    const Results& getResults() const { return mResults; }
    const StateManager& getStateManager() const { return mStateManager; }
    const SensorProcessor& getSensorProcessor() const { return mSensorProcessor; }
    const KPI& getKPI() const { return mKPI; }
    const DebugData& getDebugData() const { return mDebugData; }
    const DebugHelper::HeatMap& getHeatMap(HeatMapKind kind) const { return mHeatMaps[kind]; }
    const DebugHelper::FeatureTracks& getFeatureTracks() const { return mFeatureTracks; }
    bool areOverlayImagesOn() const { return mOverlayImagesOn; }
    bool areHeatMapsOn() const { return mHeatMapsOn; }

    // True in the states where the filter runs (0, 1 and 4) unless flag is set.
    bool isTracking(bool flag) const;
    // States 2 to 4: relocalising, or testing a relocated pose.
    bool isRelocating() const;
    // World-to-camera transform of the body pose (Rsb, Tsb).
    SE3Pose getCameraPoseFromPsb(const M3x3& Rsb, const V3& Tsb) const;
    // The keyframe and keypoint-detection rules of a frame.
    bool checkForNewKeyframe();
    bool checkForCornerDetection() const;

    // One filter update per camera with an image (camera 0 always) from the
    // in-state features tracked in it.
    void updateEkfFromInstateFeaturesAllCameras(const ImgPyramids& frames);
    void updateEkfFromInstateFeaturesOneCamera(const FrameId& frameId);
    void updateEkfFromInstateFeaturesOneCamera_logged(const FrameId& frameId);
    // When the map client was told of a loop closing, the map's points weigh
    // as the key's default has them for a while from this frame on.
    void followLoopClosing();
    // Features tracked in both cameras whose left and right measurements disagree
    // by the stereo limit or more lose both tracks and become outliers.
    void detectOutliersAndResetTrackStatus(const ImgPyramids& frames, InStateFeatureVector& inStateFeatures,
                                           const FeatureBasePtrVector& mapFeatures);
    // The smallest depth deviation of the features measured in frameId; for
    // camera 0 it feeds the depth-uncertainty score.
    void updateInStateFeatureDepthPoints(const FrameId& frameId);
    // A feature tracked in both cameras whose left and right measurements
    // disagree by the stereo limit or more loses both tracks (an outlier); kind
    // names it in the log line. True when it was rejected.
    bool rejectStereoOutlier(FeatureBase& f, const FrameId& leftId, const FrameId& rightId, const char* kind);
    // The in-state slots free for promoted features.
    int budgetMaxNumNewFeat() const;

    InStateFeatureManager& getInStateFeatureManager() { return mInStateFeatureManager; }
    const InStateFeatureManager& getInStateFeatureManager() const { return mInStateFeatureManager; }

    // For tests: a mapper or relocator of the test's own, and a chosen tracking state.
    void setMapperForTesting(std::unique_ptr<IVIOMapper> mapper) { mVIOMapper = std::move(mapper); }
    void setRelocatorForTesting(std::shared_ptr<IVIORelocator> relocator) {
        mRelocator = std::move(relocator);
        mRelocRequestOpen = false;
    }
    const std::shared_ptr<IVIORelocator>& relocatorForTesting() const { return mRelocator; }
    void setTrackingStateForTesting(int32_t state, bool stateVectorInitialized) {
        mVIOState = state;
        mStateVectorInitialized = stateVectorInitialized;
    }
    void setLastKeyframeForTesting(int32_t frameNumber) { mLastKeyframeFrameNumber = frameNumber; }
    void setStationaryHistoryForTesting(bool heldLastFrame, bool movedSinceBootstrap,
                                        bool bootstrappedWithLearntBiases) {
        mHeldLastFrame = heldLastFrame;
        mMovedSinceBootstrap = movedSinceBootstrap;
        mBootstrappedWithLearntBiases = bootstrappedWithLearntBiases;
    }
    FrameTime& frameTimeForTesting() { return mFrameTime; }
    void setNewKeyframeForTesting(bool newKeyframe) { mNewKeyframe = newKeyframe; }
    StateManager& stateManagerForTesting() { return mStateManager; }
    KeypointDetector& keypointDetectorForTesting() { return mKeypointDetector; }
    ResetState& resetStateForTesting() { return mResetState; }
    DetectZeroVelocity& detectZeroVelocityForTesting() { return mDetectZeroVelocity; }
    PropHighRatePose* propHighRatePoseForTesting() { return mPropHighRatePose.get(); }
    SensorFusionParameters& parametersForTesting() { return mParameters; }
    OutStateFeaturePtrVector& outStateFeaturesForTesting() { return mOutStateFeatures; }
    InStateFeatureVector& inStateFeaturesForTesting() { return mInStateFeatures; }
    FeatureInfoVector& featureInfosForTesting() { return mFeatureInfos; }
    Results& resultsForTesting() { return mResults; }
    KPI& kpiForTesting() { return mKPI; }
    OutStateFeatureManager& outStateFeatureManagerForTesting() { return mOutStateFeatureManager; }
    const Stereo& stereoForTesting() const { return mStereo; }
    // The out-of-state step of a tracked frame on the current pyramids.
    void updateOutOfStateFeaturesForTesting(int numTracked) { updateOutOfStateFeatures(numTracked); }
    bool bootstrapInitialFeaturesForTesting() { return bootstrapInitialFeatures(); }
    int32_t nextFeatureIdForTesting() const { return mNextFeatureId; }

    // Moves the elements from n on to the front, in order, and drops the rest (n
    // at most the size).
    template <class MatchVector>
    void removeFromFront(int n, MatchVector& matches) const {
        const uint32_t size = matches.size();
        const uint32_t first = n < 0 ? 0u : std::min(uint32_t(n), size);
        for (uint32_t i = first; i < size; ++i) matches[i - first] = matches[i];
        matches.resize(size - first);
    }

protected:
    // The feature part of the bootstrap; false when it has no features.
    bool bootstrapInitialFeatures();
    // Enters the in-state features measured in the pyramid's camera into the
    // filter, with their stereo depths as priors.
    void setupInstateFeatInEKF(const ImgPyramid8UWithIdx& pyramid);
    // The first in-state features from the matches of camera 0, in order, up to
    // "SFConfig.Features.maxInState"; the matches tried are dropped.
    void bootstrap_addNewInstateFeatures(const FullCamera& camera, const ImgPyramid8UWithIdx& pyramid,
                                         const ImgPyramids& pyramids, Stereo::StereoFeatureMatchVector& matches);
    // The depth prior of the bootstrap's out-of-state features: the median of the
    // in-state features' stereo depths of this frame (1.0 with fewer than two).
    float bootstrapDepthPrior(const ImgPyramids& pyramids);

    bool imuUpdate_int(const AR::Common::SensorMeasurement<float>& gyro,
                       const AR::Common::SensorMeasurement<float>& accel, HRpose& pose) override;
    bool cameraUpdate_int(const ImgPtrVector& images, TrackingStatus& status) override;

    // True when the frame is exactly stationary and its update is skipped.
    bool testForStationary(const ImgPyramids& frames);
    // The gyroscope turned since the last frame by more than the filter's bias
    // and its uncertainty allow, where the image says the camera is still.
    bool gyroscopeTurnedWhileStill();
    void testForStationaryByDirectPatchMatch(const ImgPyramids& frames);
    void detectZeroVelocityFromFeatures(const ImgPyramids& frames, bool useOutState, bool setupPatches);

private:
    // The counters of the filter updates, reported at destruction.
    struct DebugUpdateStatus {
        int32_t updates = 0;
        int32_t skipped = 0;
        int32_t zeroVelocityFrames = 0;

        void updateStats(bool skippedUpdate, STATSTATE stationary);
    };

    // The stages of a frame.
    void setupPyramids(const ImgPtrVector& images);
    void setupPyramidsForKVE();
    // nothingNew: the frame's images repeat the last ones (only propagated).
    bool predict(bool& stationary, bool nothingNew = false);
    bool update(bool stationary, TrackingStatus& status);
    bool updateInstateFeatures(int& numTracked);
    void updateDebugData(bool tracked);
    void updateFinish(bool stationary, TrackingStatus& status);
    int updateRelocator();
    int getNumTrackedMapPoints();
    void updateStatState(STATSTATE s);
    void runStateMachine(int numMapPoints);
    void restartFilterBookkeeping();
    // Tracking lost: the filter stops and every frame goes to the relocator.
    // imuCarries: the filter's orientation is the device's and the gyroscope
    // goes on without a gap, so it can carry the orientation through the loss.
    void startRelocating(bool imuCarries);
    // False when the relocated body orientation Rsb is farther from the one
    // the gyroscope carried through the loss than the gyroscope can drift.
    bool fitsCarriedOrientation(const M3x3& Rsb) const;
    // The relocated body pose of the asking frame carried on to this one.
    SE3Pose carriedFromRequest(const SE3Pose& body) const;
    // The frame after a gap in the IMU samples: relocalises against a large
    // enough map, else restarts the filter (which bootstraps on a later frame).
    bool loseTrackAtImuGap(TrackingStatus& status);
    // The status of a frame without a pose: quality 0 and the bits that say
    // why (too few features unless tooFewFeatures is false); the pose words
    // keep the last pose given.
    void reportLost(TrackingStatus& status, bool tooFewFeatures = true);
    bool bootstrapFilter();
    // The out-of-state step of a tracked frame: tracking, the stereo outlier
    // test, spawning and, on sliding-window keyframes, the window clone, the
    // ranking, promotion and batch updates. numTracked: the in-state features
    // tracked this frame.
    void updateOutOfStateFeatures(int numTracked);
    // Moves the best ranked features into the state and applies batch updates
    // with the first of them.
    void featureAugmentationAndBatchUpdate(int numRanked);

    // Results, output pose, qualities and error bits.
    void updateSensorFusionResults(bool predictOnly);
    void selectOutputPose(const State::NavigationStates& nav);
    void flagTrackingErrors();
    void updateHRP();
    bool validateInput(int& checksum);
    void validateOutput(int checksum, unsigned long long startCycles);
    // numMapPoints: the map points tracked this frame.
    void updateQualities(int numMapPoints);

    bool initMapperAndRelocator();
    bool initCameraCalibration(const AR::Common::ConfigNode& sfConfig, const AR::Common::ConfigNode& deviceConfig);
    void initWarmstart(const WarmStartParams* warmStart);
    bool initMembers();
    // Overlay images, heat maps and the JSON result log as configured.
    bool initDiagnostics();
    void saveHeatMaps();

    // First member so that it goes last: the pyramids and the trackers use its memory.
    std::unique_ptr<KVE::KveProcessor> mKveProcessor;
    StateManager mStateManager;
    FullStereoCameraCalibration mCameras;
    Stereo mStereo;
    SensorProcessor mSensorProcessor;
    // The gyroscope samples of the frame held as stationary, for its update at rest.
    SensorProcessor::SampleMean mHeldGyro;
    // The frame before was held as stationary.
    bool mHeldLastFrame = false;
    // Each camera's last image, to tell a stuck stream.
    RepeatedImages mRepeatedImages;
    StillRig mStillRig;
    // Where the filter last bootstrapped, whether it has been 10 cm from there
    // since, and whether it started from biases a saved state had learnt.
    V3 mBootstrapPosition = V3(0.0f, 0.0f, 0.0f);
    bool mMovedSinceBootstrap = false;
    bool mBootstrappedWithLearntBiases = false;
    // This frame's bootstrap attempt found fewer keypoints than a start needs.
    bool mBootstrapTooFewFeatures = false;
    // Frames left in which the high-rate pose takes the filter's at once.
    int mFramesToTakeAtOnce = 0;
    EkfManager mEkfManager;
    // The bridge outlives its client, which is destroyed first.
    VIOMap::VIOMapping mVIOMapping;
    std::unique_ptr<IVIOMapper> mVIOMapper;
    std::shared_ptr<IVIORelocator> mRelocator;
    SensorFusionParameters mParameters;
    KPI mKPI;
    Logger mFrameLog;
    std::unique_ptr<PropHighRatePose> mPropHighRatePose;
    bool mInitialized;
    bool mStateVectorInitialized;
    // The tracker had a pose and lost it (reset or relocating) and has not
    // tracked a frame since.
    bool mLost;
    // The last tracked frame tracked at least one in-state feature; a frame
    // held as stationary keeps the value of the frame before it.
    bool mFeaturesTracked;
    int32_t mLastKeyframeFrameNumber;
    int32_t mNextFeatureId;
    ResetState mResetState;
    ImageMotionChecker mImageMotionChecker;
    FrameTime mFrameTime;
    DebugHelper mDebugHelper;
    std::FILE* mSysTimeFile;
    int32_t mVIOState;
    TaskPerCameraVector mTasks;
    ImgPyramids mPyramids;

    DetectZeroVelocity mDetectZeroVelocity;
    Results mResults;
    AR::Common::Timing mUpdateTiming;
    AR::Common::Timing mPredictionTiming;
    AR::Common::Timing mSectionTiming;
    AR::Common::Timing mInStateUpdateTiming;
    float mPredictionTimeMs;
    float mPyramidTimeMs;
    bool mNewKeyframe;
    bool mDetectKeypoints;
    int32_t mNumMapFeaturesOffered;
    // After a loop closing moved the map: the frame time (ns) up to which the
    // map's points weigh as the key's default has them; 0 while no closing
    // came since the start or the last reset.
    int64_t mClosedMapPullEndNs;
    // The relocated-pose test: frames waited, frames tested, accumulated trackability.
    int32_t mRelocWaitFrames;
    int32_t mRelocTestedFrames;
    float mRelocTrackability;
    // At the loss: the filter's body orientation, the gyroscope's integral
    // (ResetState::resetRsb), the frame time and the integral's gaps; valid
    // when the IMU carries.
    bool mLossOrientationValid;
    M3x3 mLossRsb;
    M3x3 mLossGyroRsb;
    int64_t mLossTime;
    int32_t mLossGyroGaps;
    // The filter's gyroscope bias at the loss.
    V3 mLossGyroBias;
    // A relocalisation answers for the frame it was asked with and may arrive
    // with a later one: the gyroscope's integral and its gaps at the asking
    // frame, to turn the answer on to the frame it arrives with.
    bool mRelocRequestOpen;
    bool mRelocRequestGyroValid;
    M3x3 mRelocRequestGyroRsb;
    int32_t mRelocRequestGyroGaps;
    DebugUpdateStatus mDebugUpdateStatus;
    MapPointIdVector mRelocationIds;
    MapPointVector mRelocationPoints;
    // The map points tracked this frame, marked by the relocator; kept to
    // reuse its storage.
    IVIORelocator::MapPointFlags mTrackedMapPointFlags;
    // The features of the frame: in-state ones in the order of the state's
    // feature blocks, and the out-of-state ones.
    InStateFeatureManager mInStateFeatureManager;
    // The manager's list.
    InStateFeatureVector& mInStateFeatures;
    // The features the last removal took out of the state, for the mapper.
    InStateFeatureVector mRemovedInStateFeatures;
    OutStateFeatureManager mOutStateFeatureManager;
    // The manager's list.
    OutStateFeaturePtrVector& mOutStateFeatures;
    KeypointDetector mKeypointDetector;
    // The stereo requests of the out-of-state features, refilled per frame.
    Stereo::StereoFeatureMatchVector mStereoMatches;
    SFLogStats mLogStats;
    // The frame's feature summaries (in-state, then out-of-state), for the
    // debug data and the FEATINFO lines.
    FeatureInfoVector mFeatureInfos;
    DebugData mDebugData;
    // The debug-image block.
    DebugHelper::FeatureTracks mFeatureTracks;
    DebugHelper::HeatMap mHeatMaps[NUM_HEAT_MAPS];
    bool mOverlayImagesOn;
    bool mHeatMapsOn;
    // The JSON result log and the number of records written to it.
    std::FILE* mJSONFile;
    uint32_t mJSONRecordCount;

    WarmstartMotionChecker mWarmstartMotionChecker;
    // Counted by the const save decision.
    mutable WarmstartMotionCheckStats mWarmstartMotionCheckStats;
};

}  // namespace VIO

#endif
