// The slice-map tracker's object and start-up: its defaults, the camera rig,
// the members it configures and the mapper bridge over the mapping side.
#include "VIO/trackers/Tracker3_5Core.h"

#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "SLAM/map/SourceAnchor.h"
#include "VIO/trackers/MapperClientSteps.h"
#include "VIO/trackers/TrackerCoreSteps.h"
#include "VIOMap/SLAMRelocator.h"

namespace VIO {

// A null mapping makes the constructor fall back to the tracker's own mapping, mOwnMapping.
TrackerInterface::HeadTrackerInterface* Tracker3_5Core::createMethod(const AR::Common::ConfigNode& sfConfig,
                                                                     const AR::Common::ConfigNode& deviceConfig,
                                                                     const WarmStartParams* warmStart) {
    return createMethod(sfConfig, deviceConfig, warmStart, nullptr);
}

// The caller owns the returned tracker. Until init succeeds the unique_ptr holds it, so a failed
// start destroys the half-built object and gives nullptr.
Tracker3_5Core* Tracker3_5Core::createMethod(const AR::Common::ConfigNode& sfConfig,
                                             const AR::Common::ConfigNode& deviceConfig,
                                             const WarmStartParams* warmStart, IVIOMapping* mapping) {
    std::unique_ptr<Tracker3_5Core> core(new Tracker3_5Core(mapping));
    if (!core->init(sfConfig, deviceConfig, warmStart)) return nullptr;
    return core.release();
}

// A mapping passed in is kept as a plain pointer and not deleted here, so it has to outlive the
// tracker. Later methods compare mMapping with &mOwnMapping to tell which of the two is in use.
Tracker3_5Core::Tracker3_5Core(IVIOMapping* mapping)
    : mEkfManager(mStateManager),
      mMapping(mapping ? mapping : &mOwnMapping),
      mInitialised(false),
      mFilterBootstrapped(false),
      mFramesMapLost(0),
      mBackFromLoss(false),
      mSysTimeFile(nullptr),
      mJSONFile(nullptr),
      mJSONRecordCount(0),
      mNumMapFeaturesTried(0.0f) {
    AR_LOG_DEBUG("VIO::Tracker3_5Core compiled for %s", "float");
}

Tracker3_5Core::~Tracker3_5Core() {
    AR_LOG_INFO("Tracker3_5Core::~Tracker3_5Core");
    if (!mResetState.resetTriggered) mDebugHelper.logState("Final EKF State:", mStateManager.getState().getNavStates());
    closeTrackerFile(mSysTimeFile);
    closeTrackerFile(mJSONFile);
    // The bridge's post-track thread drives the mapping side: it goes first.
    mMapperBridge.reset();
    // With the bridge gone, no post-track call is still running on the mapping side when the
    // tracker lets go of its relocator.
    mRelocator.reset();
}

// The order matters: parameters decide whether a relocator is made, cameras are loaded before the
// members that use them, and the relocator and bridge start last, on finished members. The
// warm-start argument is ignored.
bool Tracker3_5Core::init(const AR::Common::ConfigNode& sfConfig, const AR::Common::ConfigNode& deviceConfig,
                          const WarmStartParams*) {
    // This overwrites whole parameter groups, so it has to run before the configuration is read;
    // called afterwards it would wipe configured values.
    updateSFParameters();
    if (!mParameters.init(sfConfig, AR::Common::String())) {
        AR_ASSERT(0);
        return false;
    }
    if (!initMapperAndRelocator()) return false;
    if (!initCameraCalibration(sfConfig, deviceConfig)) return false;
    if (!initMembers(mCameras)) return false;
    // A relocator or bridge that cannot start leaves a tracker that cannot map:
    // refuse it, as the default tracker does.
    if (mRelocator && !mRelocator->init(mParameters, mCameras, sfConfig)) {
        AR_LOG_ERROR("Relocator initialization failed");
        return false;
    }
    if (mMapperBridge && !mMapperBridge->init(&mParameters, &mCameras, &mFeatureManager, &sfConfig)) {
        AR_LOG_ERROR("Mapper initialization failed (likely allocation failure)");
        return false;
    }
    // The filter is not started here: bootstrapFilter does that on the first frame that passes its
    // motion and light checks.
    mFilterBootstrapped = false;
    return true;
}

bool Tracker3_5Core::updateSFParameters() {
    // The groups are first put back to the record's own defaults.
    mParameters.Stateinit = SensorFusionParameters::StateinitParams();
    mParameters.Processnoise = SensorFusionParameters::ProcessnoiseParams();
    mParameters.Measurementnoise = SensorFusionParameters::MeasurementnoiseParams();
    mParameters.Initialuncertainty = SensorFusionParameters::InitialuncertaintyParams();

    // Turns a standard deviation into a variance: 0.02 becomes 0.0004 and 0.1 becomes 0.01. Values
    // set without it go in as they stand.
    auto square = [](float stdDev) { return stdDev * stdDev; };
    auto all = [](float v) { return AR::Math::Vec3F(v, v, v); };
    mParameters.Pseudomeasurements.useGravityUpdate = false;
    // updateFinish hands this flag on for the reported pose, which has to be in the same frame as
    // the high-rate pose.
    mParameters.Autocal.estimateGravity = false;
    mParameters.Processnoise.aBias = square(2e-4f);
    mParameters.Processnoise.varAccelNoise = all(0.0002f);
    mParameters.Processnoise.varGyroNoise = all(0.0f);
    mParameters.Processnoise.gyroMeasurementRange = 29.0f;
    mParameters.Processnoise.accelMeasurementRange = 79.0f;
    mParameters.Measurementnoise.varPixelNoise = 1.0f;
    mParameters.Initialuncertainty.wbias = all(square(0.02f));
    mParameters.Initialuncertainty.Vsb = square(0.1f);
    mParameters.Initialuncertainty.Kg = all(square(0.0005f));
    mParameters.Initialuncertainty.Ka = all(square(0.002f));
    mParameters.StereoCfg.useStereoTrack = false;
    mParameters.StereoCfg.useStereoUpdate = true;
    mParameters.StereoCfg.minScoreForAcceptSAD = 90;
    mParameters.StereoCfg.minScoreDiffForAccept = 5;
    mParameters.StereoCfg.matchingMeasure = 0;
    return true;
}

// Only builds and connects the objects; init starts them later. With the relocator disabled
// mRelocator can stay null, which updateFinish counts as a small map.
bool Tracker3_5Core::initMapperAndRelocator() {
    // A bridge made before goes first: it gives its records back.
    mMapperBridge.reset();
    mMapperBridge.reset(new MapperBridge(mMapping));
    if (!mParameters.Relocator.enabled) return true;
    // The test's relocator, when it set one, stands in for VIOMap::SLAMRelocator.
    if (mRelocator) return true;
    // It makes its own relocaliser; the mapper keeps its database up to date
    // and its loop closer asks it for loops.
    std::shared_ptr<VIOMap::SLAMRelocator> relocator = std::make_shared<VIOMap::SLAMRelocator>(nullptr);
    // Only the tracker's own mapping is wired to the relocator; a mapping passed in by the caller
    // is left as it is.
    if (mMapping == &mOwnMapping) {
        mOwnMapping.setRelocatorFeatureDatabase(relocator->getRelocatorFeatureDatabase());
        mOwnMapping.setLoopDetector(relocator->getLoopDetector());
    }
    mRelocator = relocator;
    return true;
}

bool Tracker3_5Core::initCameraCalibration(const AR::Common::ConfigNode& sfConfig,
                                           const AR::Common::ConfigNode& deviceConfig) {
    // On a first start mInitialised is still false here, since initMembers sets it afterwards.
    return loadTrackerCameras(mParameters, mCameras, sfConfig, deviceConfig, mInitialised,
                              &SensorFusionParameters::StateinitParams::ombc);
}

bool Tracker3_5Core::initMembers(const FullStereoCameraCalibration&) {
    mEkfManager.setParameters(&mParameters, &mCameras);
    setupTrackerCameras(mParameters, mCameras);
    mLogger.reset();
    mResetState.init(&mParameters);
    mStateManager.setParameters(&mParameters, &mCameras);
    // The state starts at the identity pose with zero vectors, after the state manager has been
    // given its parameters and cameras.
    mStateManager.resetStateAndCovariance(SE3Pose(), V3(0.0f, 0.0f, 0.0f), V3(0.0f, 0.0f, 0.0f), true);
    mResults.parameters = &mParameters;
    mKeypointDetector.init(&mParameters);
    mFeatureManager.init(&mParameters, &mCameras, &mStateManager, &mKeypointDetector);
    // bootstrapFilter uses this object without a null test, relying on updatePrepare having
    // checked mInitialised first.
    mHighRatePose.reset(new PropHighRatePose(mParameters));

    mSysTimeFile = openSysTimeFile();
    mJSONFile = openResultLog(mParameters.Logging);

    makeTrackingTasks(mParameters, false, mTasks);
    // Set once the members stand: predict and updatePrepare refuse to work before it.
    mInitialised = true;
    return true;
}

// The text is parsed into a separate tree first, so malformed XML leaves mParameters untouched.
// Nothing is rebuilt afterwards: enabling the relocator here, for example, does not create one,
// and mTasks keeps what initMembers made.
bool Tracker3_5Core::overrideConfig(const char* xml) {
    if (!xml) {
        AR_LOG_ERROR("%s:%d - NULL pointer", __FILE__, __LINE__);
        return false;
    }
    AR::Common::ConfigNode tree;
    if (!tree.setFromXMLString(xml)) {
        AR_LOG_ERROR("Failed to parse config string");
        return false;
    }
    if (!mParameters.override(tree)) {
        AR_LOG_ERROR("Failed to override mParameters configuration");
        return false;
    }
    return true;
}

// Sends the filter back to its bootstrap. A partial reset keeps mResetState, so the reset count
// that restartAtImuGap has just raised survives.
void Tracker3_5Core::reset(bool full) {
    AR_LOG_DEBUG("Tracker3_5Core::reset(): init ");
    // With slice mapping enabled the bridge is left alone; restartAtImuGap then asks for a fresh
    // map through startNewMap.
    if (!mParameters.SliceMappingCfg.enabled && mMapperBridge) mMapperBridge->reset();
    if (mHighRatePose) mHighRatePose->resetState();
    mSensorProcessor.reset();
    mStateManager.clearState();
    mFilterBootstrapped = false;
    mFramesMapLost = 0;
    mLostInTheDark = false;
    // Cleared here, which is why restartAtImuGap sets its own count only after calling reset.
    mFramesToTakeAtOnce = 0;
    mLogger.reset();
    if (full) {
        mResetState.reset();
        mImageMotionChecker.reset();
    }
}

// Anchors can be added only to the tracker's own mapping. With a mapping passed in, the caller
// gets the invalid id and has to check for it.
int Tracker3_5Core::addAnchor(const AR::Math::SE3<float>& pose) {
    if (mMapping != &mOwnMapping) return int(SLAM::SourceAnchor::InvalidId.get());
    return int(mOwnMapping.addAnchor(pose));
}

// Does nothing when the mapping was passed in, matching addAnchor, which gives out no valid id in
// that case.
void Tracker3_5Core::removeAnchor(unsigned int id) {
    if (mMapping == &mOwnMapping) mOwnMapping.removeAnchor(id);
}

// Reads through the bridge, so it works with either mapping; without a bridge the list is empty.
TrackerInterface::AnchorList Tracker3_5Core::getAnchorData() const {
    if (!mMapperBridge) return TrackerInterface::AnchorList();
    return toAnchorList(mMapperBridge->getAnchorData());
}

// This tracker offers no warm-start data: the argument is left unwritten and the result is false.
bool Tracker3_5Core::getWarmstartParamsFromTracker(WarmStartParams*) const { return false; }

bool Tracker3_5Core::writeDebugData(DebugDataBuffer&) { return false; }

}  // namespace VIO
