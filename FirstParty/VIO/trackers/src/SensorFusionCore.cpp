/*
 * Sets up the tracker from its configuration, wipes it in several degrees, and passes IMU samples,
 * anchors, point clouds and calibration between callers and the parts that hold them.
 * createMethod() runs init(), which loads the parameters first because the later steps read them,
 * then picks a mapper, loads the cameras and wires up the members. Many parts are handed the
 * addresses of mParameters and mCameras, so they all see one shared copy, which has to outlive
 * them. The mapper and relocator are chosen early but initialised last, once the cameras are set
 * up.
 */
#include "VIO/trackers/SensorFusionCore.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "VIO/rig/CalibrationResult.h"
#include "VIO/trackers/FeatureMapper.h"
#include "VIO/trackers/SLAMMapper.h"
#include "VIO/trackers/TrackerCoreSteps.h"
#include "VIO/common/VIOUtil.h"
#include "VIOMap/SLAMRelocator.h"

namespace VIO {

namespace {


// The target is a bare pointer with no size check, so the caller must supply room for three floats
// from that address on.
void copy3(const AR::Math::Vec3F& from, float* to) {
    for (size_t i = 0; i < 3; ++i) to[i] = from.getItem(i);
}

}  // namespace

TrackerInterface::HeadTrackerInterface* SensorFusionCore::createMethod(const AR::Common::ConfigNode& sfConfig,
                                                                       const AR::Common::ConfigNode& deviceConfig,
                                                                       const WarmStartParams* warmStart) {
    // If init() fails, the unique_ptr destroys the half-built tracker, so the destructor has to
    // cope with an init() that stopped at any step. On success release() hands ownership to the
    // caller.
    std::unique_ptr<SensorFusionCore> core(new SensorFusionCore());
    if (!core->init(sfConfig, deviceConfig, warmStart)) return nullptr;
    return core.release();
}

// Members are built in the order the class declares them, whatever the order here. mStateManager
// and the two feature managers must therefore be declared before the members that are initialised
// from them, such as mInStateFeatures and mOutStateFeatures.
SensorFusionCore::SensorFusionCore()
    : mEkfManager(mStateManager),
      mInitialized(false),
      mStateVectorInitialized(false),
      mLost(false),
      mFeaturesTracked(false),
      mLastKeyframeFrameNumber(0),
      mNextFeatureId(0),
      mSysTimeFile(nullptr),
      mVIOState(VIOSTATE_UNINITIALIZED),
      mPredictionTimeMs(0.0f),
      mPyramidTimeMs(0.0f),
      mNewKeyframe(false),
      mDetectKeypoints(false),
      mNumMapFeaturesOffered(0),
      mClosedMapPullEndNs(0),
      mRelocWaitFrames(0),
      mRelocTestedFrames(0),
      mRelocTrackability(0.0f),
      mLossOrientationValid(false),
      mLossRsb(AR::Math::IdentityMatrix(3)),
      mLossGyroRsb(AR::Math::IdentityMatrix(3)),
      mLossTime(0),
      mLossGyroGaps(0),
      mLossGyroBias(AR::Math::ZeroVector()),
      mRelocRequestOpen(false),
      mRelocRequestGyroValid(false),
      mRelocRequestGyroRsb(AR::Math::IdentityMatrix(3)),
      mRelocRequestGyroGaps(0),
      mInStateFeatureManager(mStateManager, mCameras),
      mInStateFeatures(mInStateFeatureManager.getFeatures()),
      mOutStateFeatureManager(mStateManager),
      mOutStateFeatures(mOutStateFeatureManager.mOutStateFeatures),
      mOverlayImagesOn(false),
      mHeatMapsOn(false),
      mJSONFile(nullptr),
      mJSONRecordCount(0) {
    AR_LOG_DEBUG("VIO::SensorFusionCore compiled for %s", "float");
}

SensorFusionCore::~SensorFusionCore() {
    saveHeatMaps();
    AR_LOG_INFO("SensorFusionCore::~SensorFusionCore");
    if (!mResetState.resetTriggered) mDebugHelper.logState("Final EKF State:", mStateManager.getState().getNavStates());
    closeTrackerFile(mSysTimeFile);
    closeTrackerFile(mJSONFile);
    const DebugUpdateStatus& u = mDebugUpdateStatus;
    // Updated and skipped frames are shares of their sum, while zero velocity frames are a share
    // of the updates alone. With 90 updates, 10 skipped and 45 zero velocity frames the log shows
    // 90, 10 and 50 percent. The last ratio has its own zero check, as total can be positive when
    // every frame was skipped.
    const int total = u.updates + u.skipped;
    if (total > 0) {
        AR_LOG_DEBUG("%d/%d EKF updates (%.2f percent)", u.updates, total, 100.0 * u.updates / total);
        AR_LOG_DEBUG("%d/%d updates skipped (%.2f percent)", u.skipped, total, 100.0 * u.skipped / total);
        AR_LOG_DEBUG("%d/%d frames have zero velocity (%.2f percent)", u.zeroVelocityFrames, u.updates,
                     u.updates > 0 ? 100.0 * u.zeroVelocityFrames / u.updates : 0.0);
    }
}

bool SensorFusionCore::init(const AR::Common::ConfigNode& sfConfig, const AR::Common::ConfigNode& deviceConfig,
                            const WarmStartParams* warmStart) {
    if (!mParameters.init(sfConfig, AR::Common::String())) {
        AR_ASSERT(0);
        return false;
    }
    if (!initMapperAndRelocator()) return false;
    if (!initCameraCalibration(sfConfig, deviceConfig)) return false;
    // The only step here that cannot stop init(): a failed warm start is logged as a warning and
    // set-up goes on.
    initWarmstart(warmStart);
    if (!initMembers()) return false;
    // Has to follow initMembers(), which runs setupTrackerCameras() on the cameras passed here.
    if (mRelocator && !mRelocator->init(mParameters, mCameras, sfConfig)) {
        AR_LOG_ERROR("Relocator initialization failed");
        return false;
    }
    if (mVIOMapper && !mVIOMapper->init(mParameters, mCameras, mStateManager, sfConfig)) {
        AR_LOG_ERROR("Mapper initialization failed (likely allocation failure)");
        return false;
    }
    return true;
}

// Chooses one of three set-ups. With slice mapping off there is a FeatureMapper or no mapper at
// all, and this method makes no relocator; with it on there is a SLAMMapper, joined by a relocator
// if that is enabled. Other methods therefore test mVIOMapper and mRelocator for null before use.
bool SensorFusionCore::initMapperAndRelocator() {
    if (!mParameters.SliceMappingCfg.enabled) {
        if (mParameters.MappingCfg.enabled) mVIOMapper.reset(new FeatureMapper());
        return true;
    }
    // A client made before goes first: it gives its records back to the bridge.
    mVIOMapper.reset();
    mVIOMapper.reset(new SLAMMapper(&mVIOMapping));
    if (!mParameters.Relocator.enabled) return true;
    // It makes its own relocaliser, whose database the mapper keeps up to date
    // and whose loop detector the mapper's loop closer asks, when that is on.
    std::shared_ptr<VIOMap::SLAMRelocator> relocator = std::make_shared<VIOMap::SLAMRelocator>(nullptr);
    // The bridge gets the database and loop detector of the same relocator that mRelocator goes on
    // to hold, so mapper and relocator work on shared data. Replacing one without the other would
    // split them.
    mVIOMapping.setRelocatorFeatureDatabase(relocator->getRelocatorFeatureDatabase());
    mVIOMapping.setLoopDetector(relocator->getLoopDetector());
    mRelocator = relocator;
    // A new relocaliser has no request of ours.
    mRelocRequestOpen = false;
    return true;
}

bool SensorFusionCore::initCameraCalibration(const AR::Common::ConfigNode& sfConfig,
                                             const AR::Common::ConfigNode& deviceConfig) {
    return loadTrackerCameras(mParameters, mCameras, sfConfig, deviceConfig, mInitialized,
                              &SensorFusionParameters::StateinitParams::aBias);
}

void SensorFusionCore::initWarmstart(const WarmStartParams* warmStart) {
    if (!warmStart) return;
    // Saving alone is reason enough to go on, since the parameters take in the warm start data for
    // either use.
    if (!mParameters.Warmstart.useWarmstart && !mParameters.Warmstart.saveWarmstart) return;
    if (!mParameters.initWarmStart(warmStart)) {
        AR_LOG_WARNING("Warmstart init failed. This is ok if we're generating it for the first time.");
    }
}

bool SensorFusionCore::initMembers() {
    mEkfManager.setParameters(&mParameters, &mCameras);
    setupTrackerCameras(mParameters, mCameras);
    mFrameLog.reset();
    mResetState.init(&mParameters);
    mStateManager.setParameters(&mParameters, &mCameras);
    mStateManager.resetStateAndCovariance(SE3Pose(), V3(0.0f, 0.0f, 0.0f), V3(0.0f, 0.0f, 0.0f), true);
    mStateVectorInitialized = false;
    mVIOState = VIOSTATE_UNINITIALIZED;
    mResults.parameters = &mParameters;
    mDetectZeroVelocity.setParameters(&mParameters);
    // Until this object exists imuUpdate_int() stores samples but returns false, as there is
    // nothing to propagate a pose with.
    mPropHighRatePose.reset(new PropHighRatePose(mParameters));
    mInStateFeatureManager.init(&mParameters);
    mStereo.init(&mParameters);
    mOutStateFeatureManager.init(&mParameters, mCameras);
    mKeypointDetector.init(&mParameters);

    mSysTimeFile = openSysTimeFile();
    if (mParameters.KveConfig.enable) {
        AR_LOG_DEBUG("KveProcessor.init - entering");
        // Needs the cameras already loaded: the processor is sized from the left camera's image.
        const IntrinsicCamera& left = mCameras[0].getIntrinsics();
        std::unique_ptr<KVE::KveProcessor> processor(new KVE::KveProcessor());
        if (!processor->init(mParameters.StereoCfg.useStereoVIO, mParameters.KveConfig,
                             AR::Math::Vec2I(int(left.imageSize.getItem(0)), int(left.imageSize.getItem(1))))) {
            AR_LOG_ERROR("KveProcessor.init failed despite being enabled!");
            AR::Common::logError("false", __FILE__, __PRETTY_FUNCTION__, __LINE__);
            // An enabled processor that cannot start fails the whole init(); there is no fallback
            // to running without it.
            return false;
        }
        AR_LOG_DEBUG("KveProcessor.init success!");
        // Ownership moves to mKveProcessor before the raw pointers are given out. The three users
        // do not own the processor, so it must not be replaced without setting their pointers
        // again.
        mKveProcessor = std::move(processor);
        mInStateFeatureManager.kveSetProcessor(mKveProcessor.get());
        mOutStateFeatureManager.kveSetProcessor(mKveProcessor.get());
        mKeypointDetector.kveSetProcessor(mKveProcessor.get());
    }

    makeTrackingTasks(mParameters, true, mTasks);
    if (mKveProcessor) setupPyramidsForKVE();
    if (!initDiagnostics()) return false;
    mInitialized = true;
    return true;
}

// Clears sensor data, filter state, features and the frame log, but leaves mVIOState as it was. A
// plain reset also keeps mResetState and the image motion checker; only a full one clears those.
void SensorFusionCore::reset(bool full) {
    AR_LOG_DEBUG("SensorFusionCore::reset(): init ");
    // With slice mapping on, the reset is not passed on to the mapper.
    if (!mParameters.SliceMappingCfg.enabled && mVIOMapper) mVIOMapper->reset();
    if (mPropHighRatePose) mPropHighRatePose->resetState();
    mFramesToTakeAtOnce = 0;
    mClosedMapPullEndNs = 0;
    mSensorProcessor.reset();
    mStateManager.clearState();
    mInStateFeatureManager.reset();
    mOutStateFeatureManager.reset();
    mLastKeyframeFrameNumber = 0;
    mFrameLog.reset();
    mStateVectorInitialized = false;
    mWarmstartMotionChecker.reset();
    if (full) {
        mResetState.reset();
        mImageMotionChecker.reset();
    }
}

// Puts the filter back to its starting values, as initMembers() does, and marks it uninitialised.
// Features, queued sensor data and the frame log stay; setStateUninitialized() is the one that
// clears them.
void SensorFusionCore::resetStateAndCovariance() {
    mStateManager.resetStateAndCovariance(SE3Pose(), V3(0.0f, 0.0f, 0.0f), V3(0.0f, 0.0f, 0.0f), true);
    mStateVectorInitialized = false;
    mVIOState = VIOSTATE_UNINITIALIZED;
}

// Narrower than reset(): the mapper, the high rate pose, the warm start motion checker and
// mVIOState are not touched.
void SensorFusionCore::setStateUninitialized() {
    mSensorProcessor.reset();
    mLastKeyframeFrameNumber = 0;
    mStateManager.clearState();
    mInStateFeatureManager.reset();
    mOutStateFeatureManager.reset();
    mStateVectorInitialized = false;
    mFrameLog.reset();
}

int SensorFusionCore::addAnchor(const AR::Math::SE3<float>& pose) { return mVIOMapping.addAnchor(pose); }

void SensorFusionCore::removeAnchor(unsigned int id) { mVIOMapping.removeAnchor(id); }

// Anchors are added through the bridge but read back through the mapper, so without a mapper the
// list is empty even after addAnchor().
TrackerInterface::AnchorList SensorFusionCore::getAnchorData() const {
    if (!mVIOMapper) return TrackerInterface::AnchorList();
    return mVIOMapper->getAnchorData();
}

// Having no mapper counts as success with zero points, so a caller must look at the count and not
// just at the result. Otherwise the mapper gets a rotation made from the current gravity estimate.
bool SensorFusionCore::getPointCloud(PointCloud& cloud) const {
    if (!mVIOMapper) {
        cloud.count = 0;
        return true;
    }
    const M3x3 G = getGravityAlignMatrix(mStateManager.getState().getNavStates().Gravity);
    return mVIOMapper->getPointCloud(cloud, G);
}

// Returns false and leaves the output untouched unless the first camera is initialised. The IMU
// values come from the Stateinit parameters, not from the filter's running estimate.
bool SensorFusionCore::getCalibrationData(CalibrationResult& out) const {
    if (mCameras.size() == 0 || !mCameras[0].isInitialized()) return false;
    out.name = mParameters.deviceId;
    out.setCameraCalibration(mCameras);
    const SensorFusionParameters::StateinitParams& s = mParameters.Stateinit;
    IMUCalibration imu;
    copy3(s.wBias, imu.gyroBias);
    copy3(s.aBias, imu.accelBias);
    copy3(s.kg, imu.gyroScale);
    copy3(s.ka, imu.accelScale);
    // trackerTerms is filled in blocks of three: ng in items 0 to 2, na in 3 to 5 and ombg in 6 to
    // 8. Code that reads it back has to keep this order.
    copy3(s.ng, imu.trackerTerms);
    copy3(s.na, imu.trackerTerms + 3);
    copy3(s.ombg, imu.trackerTerms + 6);
    copy3(s.ombc, imu.camToImuRotation);
    copy3(s.tbc, imu.camToImuTranslation);
    imu.imuCameraTimeOffset = s.delta;
    out.setImuCalibration(imu);
    return true;
}

// Each sample is stored for the filter first, whatever the tracker's state; the mapper is left out
// while the relocator is being activated. False means that no high rate pose came out, not that
// the sample was dropped.
bool SensorFusionCore::imuUpdate_int(const AR::Common::SensorMeasurement<float>& gyro,
                                     const AR::Common::SensorMeasurement<float>& accel, HRpose& pose) {
    mSensorProcessor.storeSensorData(&mParameters, mEkfManager, gyro, accel);
    if (mVIOMapper && mVIOState != VIOSTATE_ACTIVATE_RELOCATOR) mVIOMapper->addIMUMeasurements(gyro, accel);
    if (!mPropHighRatePose) return false;
    return mPropHighRatePose->hrpImuUpdate(gyro, accel, pose);
}

}  // namespace VIO
