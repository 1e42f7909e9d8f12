// The slice-map tracker: no visual features in the filter. Per frame it tracks
// slice features of the SLAM map, turns their 2-D/3-D correspondences into one
// IRLS camera pose and applies that pose to the error-state filter as a single
// pose measurement; its mapper bridge feeds the mapping side on a thread of
// its own. Built, initialised, driven frame by frame and destroyed on the front
// end's command thread; imuUpdate_int runs on the IMU caller's thread under the
// front end's pose mutex.
#ifndef VIO_TRACKER3_5CORE_H
#define VIO_TRACKER3_5CORE_H

#include <cstdint>
#include <cstdio>
#include <memory>

#include "AR/Common/ConfigNode.h"
#include "AR/Common/Mutex.h"
#include "AR/Common/Timing.h"
#include "TrackerInterface/HeadTrackerInterface.h"
#include "VIO/filter/DebugHelper.h"
#include "VIO/filter/EkfManager.h"
#include "VIO/featuremanagers/FeatureManager.h"
#include "VIO/common/FrameTime.h"
#include "VIO/rig/FullStereoCameraCalibration.h"
#include "VIO/trackers/StillRig.h"
#include "VIO/trackers/IVIOMapper.h"
#include "VIO/features/IVIOMapping.h"
#include "VIO/frontend/ImageMotionChecker.h"
#include "VIO/frontend/RepeatedImages.h"
#include "VIO/common/ImgPyramids.h"
#include "VIO/common/KPI.h"
#include "VIO/featuremanagers/KeypointDetector.h"
#include "VIO/filter/Logger.h"
#include "VIO/trackers/MapperBridge.h"
#include "VIO/filter/PoseMeasurement.h"
#include "VIO/filter/PropHighRatePose.h"
#include "VIO/filter/ResetState.h"
#include "VIO/features/Results.h"
#include "VIO/filter/STATSTATE.h"
#include "VIO/common/SensorFusionParameters.h"
#include "VIO/filter/SensorProcessor.h"
#include "VIO/filter/StateManager.h"
#include "VIOMap/SimplifiedVIOMapping.h"

namespace VIO {

class Tracker3_5Core : public TrackerInterface::HeadTrackerInterface {
public:
    // A ready tracker over its own mapping side, or null (after an ERROR
    // line) when init fails.
    static TrackerInterface::HeadTrackerInterface* createMethod(const AR::Common::ConfigNode& sfConfig,
                                                                const AR::Common::ConfigNode& deviceConfig,
                                                                const WarmStartParams* warmStart);
    // The same over a mapping object the caller keeps alive longer than the
    // tracker (null: the tracker's own).
    static Tracker3_5Core* createMethod(const AR::Common::ConfigNode& sfConfig,
                                        const AR::Common::ConfigNode& deviceConfig, const WarmStartParams* warmStart,
                                        IVIOMapping* mapping);

    // mapping: not owned; null for the tracker's own mapping side.
    explicit Tracker3_5Core(IVIOMapping* mapping = nullptr);
    ~Tracker3_5Core() override;
    Tracker3_5Core(const Tracker3_5Core&) = delete;
    Tracker3_5Core& operator=(const Tracker3_5Core&) = delete;

    // The warm-start record is not applied by this tracker.
    bool init(const AR::Common::ConfigNode& sfConfig, const AR::Common::ConfigNode& deviceConfig,
              const WarmStartParams* warmStart);
    bool initCameraCalibration(const AR::Common::ConfigNode& sfConfig, const AR::Common::ConfigNode& deviceConfig);
    bool initMembers(const FullStereoCameraCalibration& cameras);
    bool initMapperAndRelocator();
    // The slice-map defaults of the parameters.
    bool updateSFParameters();
    bool overrideConfig(const char* xml);
    void reset(bool full);

    // Anchors live in the tracker's own mapping side; over another one none
    // can be added and removing one changes nothing.
    int addAnchor(const AR::Math::SE3<float>& pose) override;
    void removeAnchor(unsigned int id) override;
    TrackerInterface::AnchorList getAnchorData() const override;
    // Not supported: false, nothing written.
    bool getWarmstartParamsFromTracker(WarmStartParams* out) const override;
    bool writeDebugData(DebugDataBuffer& buffer) override;

    bool imuUpdate_int(const AR::Common::SensorMeasurement<float>& gyro,
                       const AR::Common::SensorMeasurement<float>& accel, HRpose& pose) override;
    bool cameraUpdate_int(const ImgPtrVector& images, TrackingStatus& status) override;

    // World-to-camera transform of the body pose (Rsb, Tsb), and of the current state.
    SE3Pose getCameraPoseFromPsb(const M3x3& Rsb, const V3& Tsb) const;
    SE3Pose getCameraPose() const;
    // Applies the delta pose of a loop closure to the filter when it is large
    // enough to matter.
    bool realignVIOPose();
    // The stationary state handed to the high-rate pose and the reset state.
    void updateStatState(STATSTATE s);
    // One JSON record of the frame, when the result log is open.
    void logResultsToJSON();

    bool isInitialized() const { return mInitialised; }
    bool isFilterBootstrapped() const { return mFilterBootstrapped; }
    bool hasMapperBridge() const { return bool(mMapperBridge); }
    bool hasRelocator() const { return bool(mRelocator); }
    const SensorFusionParameters& getParameters() const { return mParameters; }
    const FullStereoCameraCalibration& getCameras() const { return mCameras; }
    const TaskPerCameraVector& getTasks() const { return mTasks; }
    const Results& getResults() const { return mResults; }
    const ResetState& getResetState() const { return mResetState; }
    const StateManager& getStateManager() const { return mStateManager; }
    const KPI& getKPI() const { return mKPI; }
    const FeatureManager& getFeatureManager() const { return mFeatureManager; }
    const ImgPyramids& getPyramids() const { return mPyramids; }
    MapperBridge* getMapperBridge() { return mMapperBridge.get(); }
    // The mapping side the bridge feeds, and the tracker's own.
    IVIOMapping* getMapping() const { return mMapping; }
    VIOMap::SimplifiedVIOMapping& getOwnMapping() { return mOwnMapping; }

    // For tests: a relocator of the test's own, the filter state and the scores.
    void setRelocatorForTesting(std::shared_ptr<IVIORelocator> relocator) { mRelocator = std::move(relocator); }
    StateManager& stateManagerForTesting() { return mStateManager; }
    ResetState& resetStateForTesting() { return mResetState; }
    SensorFusionParameters& parametersForTesting() { return mParameters; }
    KPI& kpiForTesting() { return mKPI; }

private:
    // The stages of a frame.
    void setupPyramids(const ImgPtrVector& images);
    // nothingNew: the frame's images repeat the last ones (its interval is not the camera's).
    bool predict(const ImgPyramids& pyramids, bool nothingNew = false);
    // The frame after a gap in the IMU samples: the filter restarts (it
    // bootstraps on a later frame) and the frame reports no pose.
    void restartAtImuGap(TrackingStatus& status);
    // The status of a frame without a pose: quality 0 and the bits that say
    // why (too few features only when tooFewFeatures).
    void reportNoPose(const ImgPyramids& pyramids, bool tooFewFeatures, TrackingStatus& status);
    // Asks the mapper for a new map (the bridge passes the request on with
    // the next frame it hands over).
    void startNewMap();
    // The map score at 0, as at construction: the bridge drops the old map's
    // features until the new map starts.
    void clearMapScore();
    // Fewer of the map features tried were tracked than the map score
    // expects: after a dark stretch, the old map is not found again.
    bool oldMapNotFound(const KPI::Stats& stats) const;
    bool update(const ImgPyramids& pyramids, TrackingStatus& status);
    bool updatePrepare(const ImgPyramids& pyramids);
    bool validateInput(const ImgPyramids& pyramids, int& checksum);
    void validateOutput(const ImgPyramids& pyramids, int checksum, unsigned long long startCycles);
    bool bootstrapFilter(const ImgPyramids& pyramids);
    void updateSliceFeatures(const ImgPyramids& pyramids);
    void updateEkfFromSliceFeaturesOnlyAllCameras(const ImgPyramids& pyramids);
    void updateFinish(const ImgPyramids& pyramids, SFLogStats& stats, TrackingStatus& status);
    void updateHRP();
    void updateSensorFusionResults(bool isPrediction);
    void selectOutputPose(const State::NavigationStates& nav);

    StateManager mStateManager;
    FullStereoCameraCalibration mCameras;
    SensorProcessor mSensorProcessor;
    EkfManager mEkfManager;
    Results mResults;
    FeatureManager mFeatureManager;
    // Outlives the bridge, whose post-track thread drives it.
    VIOMap::SimplifiedVIOMapping mOwnMapping;
    std::unique_ptr<MapperBridge> mMapperBridge;
    IVIOMapping* mMapping;
    std::shared_ptr<IVIORelocator> mRelocator;
    KeypointDetector mKeypointDetector;
    SensorFusionParameters mParameters;
    KPI mKPI;
    Logger mLogger;
    std::unique_ptr<PropHighRatePose> mHighRatePose;
    bool mInitialised;
    bool mFilterBootstrapped;
    // Frames in a row in which the map's points were lost (too dark or too
    // bright to track, or lit and showing too little), and whether any of
    // them was dark or glaring: the filter drifts on the IMU alone. A lit
    // frame after kDarkFramesForNewMap of them is back from a loss (the
    // high-rate pose takes the filter's at once); after enough of them it
    // must find the old map again, or a new map starts.
    int mFramesMapLost;
    bool mBackFromLoss;
    bool mLostInTheDark = false;
    // Frames left in which the high-rate pose takes the filter's at once.
    int mFramesToTakeAtOnce = 0;
    ResetState mResetState;
    ImageMotionChecker mImageMotionChecker;
    // Each camera's last image, to tell a stuck stream.
    RepeatedImages mRepeatedImages;
    StillRig mStillRig;
    FrameTime mFrameTime;
    DebugHelper mDebugHelper;
    AR::Common::Timing mStageTiming;
    AR::Common::Timing mSubStageTiming;
    AR::Common::Timing mPredictTiming;
    AR::Common::Timing mUpdateTiming;
    AR::Common::Timing mFinishTiming;
    std::FILE* mSysTimeFile;
    // The JSON result log and the number of records written to it.
    std::FILE* mJSONFile;
    uint32_t mJSONRecordCount;
    TaskPerCameraVector mTasks;
    float mNumMapFeaturesTried;
    ImgPyramids mPyramids;
    // Serialises the mapper bridge's IMU store between the IMU path and the frame path.
    AR::Common::Mutex mBridgeImuMutex;
    // The frame's pose measurement, set up anew each frame; kept so that a
    // frame does not allocate its innovation.
    PoseMeasurement mPoseMeasurement;
};

}  // namespace VIO

#endif
