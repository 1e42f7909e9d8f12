/*
 * Supplies the steps a visual-inertial tracker runs around its filter: loading and checking
 * cameras at setup, choosing each frame's images and advancing its clock, then copying the filter
 * state into results, status and logs. The steps are free functions that work on what the caller
 * passes in, so lasting state lives in objects such as FrameTime and Results; the exception is a
 * pair of process-wide slow-frame counters. Within a frame, freshImages measures from the previous
 * frame's time and yields the nothingNew flag that startFrameClock takes, so it has to run first.
 * validateFrameInput takes a checksum that validateFrameOutput compares after the update, so both
 * need the same pyramids.
 */
#include "VIO/trackers/TrackerCoreSteps.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "AR/Math/MathDebugging.h"
#include "AR/Math/Rotation.h"
#include "VIO/frontend/FeatureTracker.h"
#include "VIO/frontend/ImageValidation.h"
#include "VIO/common/VIOUtil.h"
#include "arFile.h"
#include "kal.h"

namespace VIO {

namespace {

const char* const kSysTimeFileName = "vioSysTime.txt";
const char* const kSysTimeHeader =
    "systime(nanosec), position x, y, z, velocity x, y, z, gravity x, y, z, orientation[1..3], velocity_cov[1..9], "
    "translation_cov[1..9]\n";

// Shared by all trackers in the process and only ever incremented here. Being atomic, they can be
// counted and read from different threads without a lock.
std::atomic<int> gFramesOver30ms(0);
std::atomic<int> gFramesOver100ms(0);

// A NaN component is passed over, because std::max keeps its first argument when the comparison
// fails. For (-0.9, 0.2, 0.1) the result is 0.9.
float largestAbs(const V3& v) {
    float m = 0.0f;
    for (size_t i = 0; i < 3; ++i) m = std::max(m, std::fabs(v.getItem(i)));
    return m;
}

// A running total that would overflow starts again from the increment.
void addToTotal(float& total, float increment) {
    // A float tops out near 3.4e38, so a total of 3e38 with an increment of 1e38 sums to infinity
    // and the total becomes 1e38.
    const float sum = total + increment;
    total = std::isinf(sum) ? increment : sum;
}

}  // namespace

void startFrameClock(FrameTime& frameTime, SensorFusionParameters& params, KeypointDetector& detector,
                     SensorProcessor& sensors, int64_t t, bool nothingNew) {
    // An index of -1 marks a clock that has seen no frame yet, so the first time must be set
    // before newFrameUpdate works out an interval.
    if (frameTime.mFrameIdx == -1) frameTime.setFirstFrameTime(t);
    // The index tested is the one from before this frame's update. With initFrames at 10, init
    // mode ends in the first call that finds the index at 11. Clearing the flag makes this a
    // one-time change, so the static mask is set here once.
    if (params.VIOMode.useInitMode && params.VIOMode.initModeActive && frameTime.mFrameIdx > params.VIOMode.initFrames) {
        params.VIOMode.initModeActive = false;
        AR_LOG_INFO("Setting VIO out of Init mode");
        if (params.Keypointdetector.useStaticMask) detector.setStaticMask();
    }
    frameTime.newFrameUpdate(t);
    // The camera's intervals are those between its images.
    const int64_t intervalUs = frameTime.mFrameDeltaTime / 1000;
    // Whole microseconds are kept, so 33,333,333 ns enters the statistics as 0.033333 s. Zero,
    // negative and sub-microsecond intervals are left out, as are repeated images, whose spacing
    // says nothing about the camera's rate.
    if (intervalUs >= 1 && !nothingNew) sensors.getCameraDtStats().update(float(double(intervalUs) * 1e-6));
}

// Returns the squared distance of the mean gyroscope reading from the estimated bias, each axis
// weighed by the bias variance plus the variance of the mean; correlations between axes are
// ignored. A difference of 0.02 on one axis with a total variance of 0.0001 adds 0.0004 / 0.0001 =
// 4. turnRate receives the unweighted length of the same difference. With no samples both are
// zero, which callers read as no turn.
double gyroscopeTurnDistance(const State& state, const SensorProcessor::SampleMean& g, double& turnRate) {
    turnRate = 0.0;
    if (g.count == 0) return 0.0;
    const V3& bias = state.getNavStates().wBias;
    double distance = 0.0, rate = 0.0;
    for (size_t a = 0; a < 3; ++a) {
        const double d = double(g.mean.getItem(a)) - double(bias.getItem(a));
        const double variance = double(state.getCovariance()[a][a]) + double(g.varianceOfMean.getItem(a));
        // Written as a negation so that a NaN variance is caught along with zero and negative
        // ones. turnRate is still zero at this point, so both results say no turn.
        if (!(variance > 0.0)) return 0.0;
        distance += d * d / variance;
        rate += d * d;
    }
    turnRate = std::sqrt(rate);
    return distance;
}

// Asks two things: whether the turn stands out from bias and noise, and whether it is large enough
// to see. Angle times focal length approximates the shift near the image centre: 0.1 rad/s over
// 0.033 s at a focal length of 500 pixels gives 1.65 pixels. The longest focal length among the
// initialised cameras is used, as that camera would show the turn most.
bool gyroscopeTurnsCameras(const State& state, const SensorProcessor::SampleMean& g,
                           const FullStereoCameraCalibration& cameras, double interval, double minPixels) {
    double turnRate = 0.0;
    if (!(gyroscopeTurnDistance(state, g, turnRate) > kGyroscopeTurnGate)) return false;
    float focal = 0.0f;
    for (uint32_t c = 0; c < cameras.size(); ++c) {
        if (cameras[c].isInitialized()) focal = std::max(focal, cameras[c].getIntrinsics().focalLength.getItem(0));
    }
    return turnRate * interval * double(focal) >= minPixels;
}

// Decides what the tracker sees when the same images arrive again. They pass through unchanged
// unless the filter is running, time has advanced and the gyroscope shows a turn that should have
// moved the picture. In that case the repeat is either flagged through nothingNew or swapped for
// the images darkInPlaceOfRepeated gives. The result is a reference, so it must not be kept longer
// than the objects passed in.
const ImgPtrVector& freshImages(const ImgPtrVector& images, RepeatedImages& repeated, StillRig& stillRig,
                                SensorProcessor& sensors, const SensorFusionParameters& params, const EkfManager& ekf,
                                ResetState& resetState, bool filterRunning, const FrameTime& frameTime,
                                const State& state, const FullStereoCameraCalibration& cameras, bool* nothingNew) {
    if (nothingNew) *nothingNew = false;
    // Images that differ need no further test. Resetting stillRig here means that its evidence
    // comes only from repeats since the last new image.
    if (!repeated.compare(images)) {
        stillRig.reset();
        return images;
    }
    // The turn test needs a bias and covariance from a running filter, and a previous frame time
    // to measure from.
    if (!filterRunning || frameTime.mFrameIdx < 0) return images;
    const int64_t t = int64_t(images.getDataTimestamp().getAsNanoSeconds());
    // A timestamp that does not advance leaves no positive interval over which to average the
    // gyroscope or scale the turn.
    if (!(t > frameTime.mFrameTime)) return images;
    const SensorProcessor::SampleMean g = sensors.storedGyroMean(&params, ekf, resetState, filterRunning, t);
    const double interval = double(t - frameTime.mFrameTime) * 1e-9;
    if (!gyroscopeTurnsCameras(state, g, cameras, interval, kRepeatedImageTurnPixels)) return images;
    // A still rig whose gyroscope's bias is yet to be learnt: its images are
    // the scene's.
    const State::NavigationStates& nav = state.getNavStates();
    // Rsb.T() carries gravity from the spatial frame into the body frame, so that it can be set
    // against the accelerometer mean.
    if (stillRig.still(g, sensors.storedAccelMean(&params, ekf, resetState, filterRunning, t), nav.wBias,
                       nav.Rsb.T() * nav.Gravity, interval))
        return images;
    // A caller that passes no flag cannot be told to skip the update, so it gets the substitute
    // images for this repeat as well.
    if (nothingNew && repeated.firstRepeatOfEvery(images)) {
        *nothingNew = true;
        return images;
    }
    return repeated.darkInPlaceOfRepeated(images);
}

// Loads calibration from exactly one source: the device config if it has any content, otherwise
// the sensor fusion config. imuCalibration is a pointer to member that selects which Stateinit
// vector is tested for a loaded IMU calibration; that test applies only to the device config path.
// The camera count and pixel noise are checked for both sources.
bool loadTrackerCameras(SensorFusionParameters& params, FullStereoCameraCalibration& cameras,
                        const AR::Common::ConfigNode& sfConfig, const AR::Common::ConfigNode& deviceConfig,
                        bool alreadyInitialised,
                        AR::Math::Vec3F SensorFusionParameters::StateinitParams::*imuCalibration) {
    // Loading is accepted only into an empty set. Nothing here empties cameras after a failure, so
    // a caller that tries again has to start with an empty set itself.
    if (cameras.size() > 0) {
        AR_LOG_ERROR("Cameras already loaded (num cameras=%zu)", size_t(cameras.size()));
        AR_ASSERT(0);
        return false;
    }
    if (deviceConfig.getChildren().size() == 0 && deviceConfig.getAttributes().size() == 0) {
        AR_LOG_ERROR("Empty device config; loading calibration from single config node");
        if (!FullStereoCameraCalibration::loadCamCalibration(cameras, sfConfig)) {
            AR_ASSERT(0);
            return false;
        }
    } else {
        // A second calibration in the sensor fusion config would leave it unclear which one holds,
        // so its mere presence stops the load.
        if (sfConfig.getChild(AR::Common::String("HmdDeviceProfile"))) {
            AR_LOG_ERROR(
                "Camera calibration may be present in both device config and Sensor Fusion config "
                "(HmdDeviceProfile tag found in Sensor Fusion config)");
            AR_ASSERT(0);
            return false;
        }
        if (!loadTrackerDeviceConfig(params, cameras, deviceConfig, alreadyInitialised)) {
            AR_LOG_ERROR("Failed to load device configuration");
            AR_ASSERT(0);
            return false;
        }
        const AR::Math::Vec3F& v = params.Stateinit.*imuCalibration;
        // An exactly zero vector is taken to mean that no calibration was loaded, which is
        // acceptable only if the filter estimates it. So (0, 0, 0) fails with estimateOmbc off,
        // while (0, 0, 0.01) passes either way and merely logs advice when it is on.
        const bool allZero = v.getItem(0) == 0.0f && v.getItem(1) == 0.0f && v.getItem(2) == 0.0f;
        if (allZero && !params.Autocal.estimateOmbc) {
            AR_LOG_ERROR(
                "No IMU calibration loaded, and estimateOmbc disabled. If no IMU calibration is available "
                "then estimateOmbc/estimateTbc (Autocal) must be enabled.");
            return false;
        }
        if (!allZero && params.Autocal.estimateOmbc) {
            AR_LOG_INFO(
                "Ombc is loaded from config and Ombc autocal is enabled. We recommend IMU calibration, then "
                "disabling autocal.");
        }
    }
    const bool stereo = params.StereoCfg.useStereoVIO;
    // The match must be exact, since makeTrackingTasks addresses camera 1 whenever stereo is on
    // and camera 0 alone otherwise.
    if (cameras.size() != (stereo ? 2u : 1u)) {
        AR_LOG_ERROR("Number of cameras loaded doesn't match config (num cameras found=%zu, useStereoVIO=%d",
                     size_t(cameras.size()), int(stereo));
        AR_ASSERT(0);
        return false;
    }
    return pixelNoiseFitsCameras(params, cameras);
}

bool pixelNoiseFitsCameras(const SensorFusionParameters& params, const FullStereoCameraCalibration& cameras) {
    // Each measurement's pixel variance, over a focal length squared, must stay
    // below the bound its undistortion asserts: at or above it every
    // measurement reports, and the filter weighs the features as nearly lost.
    const SensorFusionParameters::MeasurementnoiseParams& m = params.Measurementnoise;
    // Only the combination of undistorted covariance without the adaptive one is tested; other
    // settings return true without a look at the cameras.
    if (!m.useUndistortFeatMeasCov || m.useAdaptCompFeatMeasCov) return true;
    const M2x2 pixelCov(m.varPixelNoise, 0.0f, 0.0f, m.varPixelNoise);
    for (uint32_t i = 0; i < cameras.size(); ++i) {
        const IntrinsicCamera& c = cameras[i].getIntrinsics();
        // The measurement's own conversion, so the test is the assertion's.
        const M2x2 cov = pixelToNormalisedCov(pixelCov, c);
        // Both axes have to pass. Because the passing case is the one spelled out, a NaN
        // covariance falls through to the error.
        if (cov.getItem(0, 0) < kMaxNormalisedMeasurementVariance &&
            cov.getItem(1, 1) < kMaxNormalisedMeasurementVariance)
            continue;
        // These two values serve the message only. Variance is divided by focal length squared, so
        // the shorter focal length gives the tighter limit: at 500 pixels it is 250,000 times the
        // normalised bound.
        const float f = std::min(c.focalLength.getItem(0), c.focalLength.getItem(1));
        const float limit = kMaxNormalisedMeasurementVariance * f * f;
        AR_LOG_ERROR(
            "Measurementnoise.varPixelNoise %g must be below %g, %g of camera %u's focal length %g squared: every "
            "measurement's covariance would break its bound",
            double(m.varPixelNoise), double(limit), double(kMaxNormalisedMeasurementVariance), unsigned(i), double(f));
        return false;
    }
    return true;
}

// The device identifier and the Stateinit values are read again even when alreadyInitialised is
// set; that flag spares only the cameras. The Stateinit read comes first, and if it fails the
// cameras are not touched. A config without deviceUID leaves params.deviceId as it was.
bool loadTrackerDeviceConfig(SensorFusionParameters& params, FullStereoCameraCalibration& cameras,
                             const AR::Common::ConfigNode& deviceConfig, bool alreadyInitialised) {
    if (deviceConfig.doesAttributeExists(AR::Common::String("deviceUID"))) {
        params.deviceId = deviceConfig.getAttributeAsString(AR::Common::String("deviceUID"));
    }
    return params.readDeviceStateinit(deviceConfig) &&
           (alreadyInitialised || FullStereoCameraCalibration::loadCameraCalibFromDeviceConfig(
                                      deviceConfig, params.StereoCfg.useStereoVIO, SE3Pose(), cameras));
}

void setupTrackerCameras(const SensorFusionParameters& params, FullStereoCameraCalibration& cameras) {
    for (uint32_t i = 0; i < cameras.size(); ++i) {
        FullCamera& camera = cameras[i];
        // Set before the intrinsics are logged, so that the undist_quality in the log is the one
        // in force.
        camera.setUndistortionQuality(AR::CV::UNDISTORTION_QUALITY(params.Tracker.undistortionQuality));
        const IntrinsicCamera& c = camera.getIntrinsics();
        AR_LOG_INFO(
            "Camera calibration provided to library:' (camera id: %zu, size: %d %d, pp: %.3f %.3f, fl: %.3f "
            "%.3f, dist_mode: %d, undist_quality: %d)",
            size_t(i), int(c.imageSize.getItem(0)), int(c.imageSize.getItem(1)), double(c.principalPoint.getItem(0)),
            double(c.principalPoint.getItem(1)), double(c.focalLength.getItem(0)), double(c.focalLength.getItem(1)),
            int(c.distortionMode), int(c.undistortionQuality));
        AR_LOG_INFO("Camera distortion provided to library:' (%.3f %.3f %.3f %.3f %.3f %.3f %.3f %.3f)",
                    double(c.distortion.getItem(0)), double(c.distortion.getItem(1)), double(c.distortion.getItem(2)),
                    double(c.distortion.getItem(3)), double(c.distortion.getItem(4)), double(c.distortion.getItem(5)),
                    double(c.distortion.getItem(6)), double(c.distortion.getItem(7)));
    }
}

// Builds one task for the left camera and, in stereo, a second for the right, replacing whatever
// tasks held. The left camera always tracks and detects; what the right one does depends on the
// two stereo tracking switches.
void makeTrackingTasks(const SensorFusionParameters& params, bool rightLevelsOnlyWhenTracked,
                       TaskPerCameraVector& tasks) {
    // Detection asks for one level beyond its own count, and the result is never below one. Three
    // tracking levels and three detection levels therefore give four.
    const int levels =
        std::max(std::max(params.Tracker.numTrackingLevels, params.Keypointdetector.numDetectionLevels + 1), 1);
    tasks.clear();
    TaskPerCamera left;
    left.cameraIdx = 0;
    left.numLevels = levels;
    left.trackInState = left.trackOutState = left.detectKeypoints = 1;
    tasks.push_back(left);
    if (!params.StereoCfg.useStereoVIO) return;
    const bool s = params.StereoCfg.useStereoTrack;
    const bool o = params.StereoCfg.useStereoOutstateTrack;
    TaskPerCamera right;
    right.cameraIdx = 1;
    // A right camera that tracks nothing can make do with its base level, but only if the caller
    // allows it through rightLevelsOnlyWhenTracked.
    right.numLevels = (s || o || !rightLevelsOnlyWhenTracked) ? levels : 1;
    right.trackInState = s;
    right.trackOutState = o;
    // Keypoints are detected on the right only if one of the two kinds of tracking is on there.
    right.detectKeypoints = s || o;
    tasks.push_back(right);
}

// Chains the body pose with the camera's mounting (Ombc, Tbc) and inverts the result, so the
// returned pose takes spatial points into the camera frame. The translation equals -Rsc.T() * (Tsb
// + Rsb * Tbc). With identity rotations, Tsb = (1, 0, 0) and Tbc = (0.1, 0, 0), it is (-1.1, 0,
// 0).
SE3Pose cameraPoseFromBodyPose(const State::NavigationStates& nav, const M3x3& Rsb, const V3& Tsb) {
    const M3x3& M = nav.Ombc;
    const V3& tbc = nav.Tbc;
    const M3x3 Rsc = Rsb * M;
    const M3x3 Mt = M.T();
    const V3 Tcs = -(Mt * (Rsb.T() * Tsb)) - Mt * tbc;
    AR_ASSERT(AR::Math::isGoodVector(Tcs));
    SE3Pose pose;
    static_cast<M3x3&>(pose.rotation()) = Rsc.T();
    pose.translation() = Tcs;
    return pose;
}

// Adds the motion since the last call to the running path lengths, so going out and back counts
// twice rather than cancelling. The first call only records the starting pose. The reference is
// totalledBodyPose, not previousBodyPose, which fillResultsFromState moves on its own schedule.
void addMotionTotals(Results& r) {
    if (r.motionTotalled) {
        const V3 step = r.bodyPose.translation() - r.totalledBodyPose.translation();
        M3x3 A = M3x3(r.bodyPose.rotation()).T() * M3x3(r.totalledBodyPose.rotation());
        // Rounding leaves the product slightly off a true rotation, so it is corrected before the
        // axis and angle are taken from it.
        AR::Math::enforceRotation(A);
        V3 axis;
        float angle = 0.0f;
        AR::Math::matrix2AxisAngle(A, axis, angle);
        addToTotal(r.distanceTravelled, AR::Math::length(step));
        // A zero or NaN axis adds nothing, which keeps a meaningless angle out of the total.
        // Otherwise the length is positive even when the angle is negative.
        addToTotal(r.rotationTravelled, AR::Math::dot(axis, axis) > 0.0f ? AR::Math::length(axis * angle) : 0.0f);
    }
    r.totalledBodyPose = r.bodyPose;
    r.motionTotalled = true;
}

// Copies the filter state into the results. With predictionOnly set, just the pose, velocity and
// their covariances are refreshed, and the biases, calibration and bodyToCamera keep the values of
// the last full call.
void fillResultsFromState(Results& r, const State& state, bool predictionOnly) {
    // Has to come before the next line overwrites bodyPose.
    r.previousBodyPose = r.bodyPose;
    state.getBodyPoseAndCov(r.bodyPose, r.bodyPoseCov, r.bodyPoseScalar);
    const State::NavigationStates& nav = state.getNavStates();
    nav.validate();
    r.velocity = nav.Vsb;
    const Mnxn& P = state.getCovariance();
    // Velocity occupies rows and columns 12 to 14 of the filter covariance. The code below relies
    // on the same layout, with the gyroscope bias at 0 to 2 and the accelerometer bias at 6 to 8.
    for (size_t i = 0; i < 3; ++i)
        for (size_t j = 0; j < 3; ++j) r.velocityCov.getItem(i, j) = P[12 + i][12 + j];
    if (predictionOnly) return;
    r.wBias = nav.wBias;
    r.aBias = nav.aBias;
    r.gravity = nav.Gravity;
    r.delta = nav.delta;
    r.Kg = nav.Kg;
    r.Ka = nav.Ka;
    r.Ombg = nav.Ombg;
    r.TaInv = nav.TaInv;
    r.TgInv = nav.TgInv;
    r.Ombc = nav.Ombc;
    r.Tbc = nav.Tbc;
    for (size_t i = 0; i < 3; ++i) {
        r.wBiasStd.getItem(i) = std::sqrt(P[i][i]);
        r.aBiasStd.getItem(i) = std::sqrt(P[6 + i][6 + i]);
    }
    // Inverts the camera mounting. The corrected A is used for the translation too, so that both
    // halves describe the same transform, while r.Ombc keeps the filter's own matrix.
    M3x3 A = nav.Ombc.T();
    AR::Math::enforceRotation(A);
    static_cast<M3x3&>(r.bodyToCamera.rotation()) = A;
    r.bodyToCamera.translation() = -(A * nav.Tbc);
}

void selectOutputPose(Results& results, const State::NavigationStates& nav, const SensorFusionParameters& params,
                      PropHighRatePose* hrp, int64_t frameTime) {
    HRpose pose;
    // The high-rate pose wins when it is enabled and available, and it brings its own timestamp,
    // converted from seconds to nanoseconds. If getPose fails, the filter's pose for this frame is
    // used instead.
    if (params.Logging.outputCameraPoseFromHRP && hrp && hrp->getPose(pose)) {
        results.outputCameraPose = cameraPoseFromBodyPose(nav, pose.Rsb, pose.Tsb);
        results.outputTimestamp = int64_t(AR::Common::TimeStamp::fromSeconds(pose.timeStamp).getAsNanoSeconds());
        return;
    }
    // When gravity is estimated, its direction in the spatial frame can shift, so the pose is
    // turned by the alignment matrix before conversion. Otherwise results.cameraPose is passed on,
    // which the caller must have filled beforehand.
    if (params.Autocal.estimateGravity) {
        const M3x3 G = getGravityAlignMatrix(nav.Gravity);
        results.outputCameraPose = cameraPoseFromBodyPose(nav, G * nav.Rsb, G * nav.Tsb);
    } else {
        results.outputCameraPose = results.cameraPose;
    }
    results.outputTimestamp = frameTime;
}

void addFilterPoseToHRP(PropHighRatePose& hrp, const State::NavigationStates& nav, int64_t frameTime, bool takeAtOnce) {
    PropHighRatePose::HRPStates s;
    s.wBias = nav.wBias;
    s.aBias = nav.aBias;
    s.Gravity = nav.Gravity;
    s.Ombg = nav.Ombg;
    s.TaInv = nav.TaInv;
    s.TgInv = nav.TgInv;
    // The pose is stamped in seconds, with the filter's time offset added to the image time:
    // 2,000,000,000 ns and a delta of 0.005 give 2.005 s.
    s.BodyPose.timeStamp = double(frameTime) * 1e-9 + double(nav.delta);
    s.BodyPose.Rsb = nav.Rsb;
    s.BodyPose.Tsb = nav.Tsb;
    s.BodyPose.Vsb = nav.Vsb;
    hrp.addCameraPose(s, takeAtOnce);
}

// Estimates brightness from every eighth pixel in both directions of pyramid level 2. Each sample
// stands for 64 pixels, which is exact when both sides are multiples of 8: a 160 by 120 level has
// 300 samples, and at a value of 100 they give 64 * 30000 / 19200 = 100. A missing image or too
// short a pyramid gives 0.
int imageMean(const ImgPyramids& frames) {
    AR_ASSERT(frames.isAvailable(0));
    if (!frames.isAvailable(0)) return 0;
    const ImgPyramid8UWithIdx& pyramid = frames.getImgPyramid(0);
    AR_ASSERT(pyramid.numLevels() > 2);
    if (!(pyramid.numLevels() > 2)) return 0;
    const AR::CV::Image8& level = pyramid.level(2);
    const int w = level.size().getItem(0);
    const int h = level.size().getItem(1);
    // Rows lie one buffer width apart, which can be more than the visible width.
    const size_t pitch = size_t(level.bufferSize().getItem(0));
    int64_t sum = 0;
    for (int y = 0; y < h; y += 8)
        for (int x = 0; x < w; x += 8) sum += level.pixels()[size_t(y) * pitch + size_t(x)];
    return w * h > 0 ? int(64 * sum / (int64_t(w) * h)) : 0;
}

// Returns false when the frame must not reach the filter: an available image differs in size from
// its calibration, or the left image is missing. A missing right image is tolerated. checksum is
// written only with validateOnline on, and not after a size mismatch.
bool validateFrameInput(const ImgPyramids& pyramids, const FullStereoCameraCalibration& cameras,
                        const SensorFusionParameters& params, int frameIdx, const State& state, int& checksum) {
    AR_ASSERT(pyramids.numImgPyramids() == cameras.size());
    for (uint32_t c = 0; c < pyramids.numImgPyramids() && c < cameras.size(); ++c) {
        if (!pyramids.isAvailable(int(c))) continue;
        const AR::CV::Image8& level0 = pyramids.getImgPyramid(int(c)).level(0);
        const IntrinsicCamera& camera = cameras[c].getIntrinsics();
        const int w = int(camera.imageSize.getItem(0));
        const int h = int(camera.imageSize.getItem(1));
        if (level0.size().getItem(0) != w || level0.size().getItem(1) != h) {
            AR_LOG_ERROR("Input frame size does not match calibration size. Input %d %d, calibration %d %d",
                         level0.size().getItem(0), level0.size().getItem(1), w, h);
            return false;
        }
    }
    if (params.Logging.validateOnline) {
        // Runs on frames 2, 32, 62 and so on, one frame after the periodic report in
        // validateFrameOutput, so that the two costs do not fall on the same frame.
        if (frameIdx % 30 == 2) {
            validateImages(pyramids);
            const FullCamera& left = cameras[0];
            const IntrinsicCamera& c = left.getIntrinsics();
            const V3& T = left.getCamReferenceToLocal().translation();
            AR_LOG_DEBUG("Left Cam T=%f %f %f R(0,0)=%f dist mode=%d dist(0)=%f dist(7)=%f f=%f", double(T.getItem(0)),
                         double(T.getItem(1)), double(T.getItem(2)),
                         double(left.getCamReferenceToLocal().rotation().getItem(0, 0)), int(c.distortionMode),
                         double(c.distortion.getItem(0)), double(c.distortion.getItem(7)),
                         double(c.focalLength.getItem(0)));
            AR_LOG_DEBUG("Max Abias %f", double(largestAbs(state.getNavStates().aBias)));
        }
        checksum = imageChecksum(pyramids);
    }
    if (!pyramids.isAvailable(0)) {
        AR_LOG_WARNING("Left frame missing--no update");
        return false;
    }
    return true;
}

// The 100 ms count is a subset of the 30 ms count: a frame of 120 ms raises both, one of exactly
// 30 ms neither. A NaN time is not counted.
void countSlowFrame(float updateTotalMs) {
    if (!(updateTotalMs > 30.0f)) return;
    AR_LOG_WARNING("time update total too long : %f", double(updateTotalMs));
    ++gFramesOver30ms;
    if (updateTotalMs > 100.0f) ++gFramesOver100ms;
}

int framesOver30ms() { return gFramesOver30ms; }

int framesOver100ms() { return gFramesOver100ms; }

void validateFrameOutput(const FrameOutputCheck& check, const ImgPyramids& pyramids,
                         const SensorFusionParameters& params, const State& state, EkfManager& ekf) {
    // Comes before the early return so that slow frames are counted even with online validation
    // off.
    countSlowFrame(check.updateTotalMs);
    if (!params.Logging.validateOnline) return;
    if (imageChecksum(pyramids) != check.checksum)
        AR_LOG_ERROR("VALIDATE_ONLINE: Image data changed/corrupted during update loop!");
    if (check.frameIdx % 30 != 1) return;
    // The cycle count of one update fits 32 bits; the difference itself is 64-bit.
    const int cycles = static_cast<int>(KAL_perf_get_pcycles() - check.startCycles);
    const int frames = check.frameIdx;
    // Each counter is read once, so that the count and the percentage in the log agree even if
    // another thread adds to it meanwhile.
    const int over30 = gFramesOver30ms;
    const int over100 = gFramesOver100ms;
    const float ms = check.updateElapsedMs;
    // Cycles divided by microseconds give megahertz: 15,000,000 cycles in 30 ms come to 500 MHz.
    // The guards keep a zero frame index or elapsed time from being a divisor.
    AR_LOG_DEBUG("%d/%d frames>30ms (%.2f percent), %d/%d frames>100ms (%.2f percent). %.1fMHz (%d cycles in %.1fms)",
                 over30, frames, frames > 0 ? 100.0 * over30 / frames : 0.0, over100, frames,
                 frames > 0 ? 100.0 * over100 / frames : 0.0, ms > 0.0f ? double(cycles) / (double(ms) * 1000.0) : 0.0,
                 cycles, double(ms));
    const State::NavigationStates& nav = state.getNavStates();
    if (largestAbs(nav.aBias) > 0.8f) {
        AR_LOG_DEBUG("High biases: Abias %f %f %f g %f %f %f", double(nav.aBias.getItem(0)),
                     double(nav.aBias.getItem(1)), double(nav.aBias.getItem(2)), double(nav.Gravity.getItem(0)),
                     double(nav.Gravity.getItem(1)), double(nav.Gravity.getItem(2)));
    }
    ekf.getDebugZeroVelUpdates().print();
    AR::Common::printMaxAllocation();
}

void fillInputQualities(TrackingStatus& ts, const SensorProcessor& sensors, const SensorFusionParameters& params) {
    auto intervalOk = [](const SensorProcessor::DtStats& s, int sigmas) {
        // Squares are compared, which avoids a root and ignores the sign of the residual. With a
        // variance of 1e-6 and 3 sigmas the limit is 9e-6, so a residual of up to 0.003 passes.
        const float limit = s.variance * float(sigmas) * float(sigmas);
        return !(s.lastResidual * s.lastResidual > limit);
    };
    const int sensorSigmas = params.PoseQuality.thresSigmaSensors;
    // The product makes this 1 only if both the gyroscope and the accelerometer arrived on time;
    // one late sensor brings it to 0.
    ts.sensor_quality = (intervalOk(sensors.getGyroDtStats(), sensorSigmas) ? 1.0f : 0.0f) *
                        (intervalOk(sensors.getAccelDtStats(), sensorSigmas) ? 1.0f : 0.0f);
    ts.camera_quality = intervalOk(sensors.getCameraDtStats(), params.PoseQuality.thresSigmaCamera) ? 1.0f : 0.0f;
}

void fillStatusQualities(TrackingStatus& ts, const SensorProcessor& sensors, const SensorFusionParameters& params,
                         const State::NavigationStates& nav, bool gravityAligned) {
    fillInputQualities(ts, sensors, params);
    fillStatusPose(ts, nav, gravityAligned);
}

void fillStatusPose(TrackingStatus& ts, const State::NavigationStates& nav, bool gravityAligned) {
    const M3x3 G = gravityAligned ? getGravityAlignMatrix(nav.Gravity) : M3x3(AR::Math::IdentityMatrix(3));
    M3x3 R = G * nav.Rsb;
    // Corrects the rounding of the matrix product before it is stored as a rotation.
    AR::Math::enforceRotation(R);
    static_cast<M3x3&>(ts.pose.rotation()) = R;
    ts.pose.translation() = G * nav.Tsb;
}

// Reports a frame that brought no new image: the pose is filled from nav, while the other status
// fields stay as the last update left them.
void carryLastUpdate(Results& results, FrameTime& frameTime, const FrameTime& lastImage,
                     const State::NavigationStates& nav, TrackingStatus& status, bool gravityAligned) {
    // Must precede the next line, which winds the clock back to the last image. The results thus
    // carry this frame's time, while the next interval is measured from the last image: with
    // images at 0 and 66 ms and a repeat at 33 ms, it is 66 ms.
    results.frameTimestamp = frameTime.mFrameTime;
    frameTime = lastImage;
    fillStatusPose(results.trackingStatus, nav, gravityAligned);
    status = results.trackingStatus;
}

// Both limits are themselves acceptable: with a minimum of 20, a mean of 19 sets the low light bit
// and 20 does not.
uint32_t lightErrorBits(int imageMean, const SensorFusionParameters& params) {
    uint32_t bits = 0;
    if (params.PoseQuality.minImageMeanTrackError > imageMean) bits |= LOW_LIGHT_ERROR;
    if (imageMean > params.PoseQuality.maxImageMeanTrackError) bits |= BRIGHT_LIGHT_ERROR;
    return bits;
}

uint32_t trackingErrorBits(float score, bool tooFewFeaturesTracked, const SensorFusionParameters& params,
                           const ImgPyramids& pyramids, bool inRecovery) {
    uint32_t bits = inRecovery ? IN_RECOVERY : 0u;
    // Causes are looked for only when the score is not good enough, so a dark image that still
    // tracks well raises no error and costs no pass over its pixels. A NaN score counts as poor.
    if (!(score > params.PoseQuality.thresholdForGoodTracking)) {
        const int mean = imageMean(pyramids);
        AR_LOG_DEBUG("Im mean %d pq %f", mean, double(score));
        bits |= lightErrorBits(mean, params);
        if (tooFewFeaturesTracked) bits |= LOW_FEATURE_COUNT_ERROR;
    }
    return bits;
}

// The caller owns the file and releases it through closeTrackerFile. Null means that it could not
// be opened, and then no header is written.
std::FILE* openSysTimeFile() {
    std::FILE* file = openFileForWriting(kSysTimeFileName);
    if (file) arFileWrite(file, kSysTimeHeader, 1, uint32_t(std::strlen(kSysTimeHeader)));
    return file;
}

// Null can mean either that logging is off or that the file failed to open; the caller cannot tell
// which.
std::FILE* openResultLog(const SensorFusionParameters::LoggingParams& logging) {
    return logging.logToJSON ? openFileForWriting(logging.JSONfilename.c_str()) : nullptr;
}

// Takes the pointer by reference and clears it, so a second call does nothing.
void closeTrackerFile(std::FILE*& file) {
    if (file) arFileClose(file);
    file = nullptr;
}

// Either limit alone is enough. An offset of 6 mm gives 3.6e-5 and calls for realignment even
// without rotation, while 4 mm with 0.05 degrees gives 1.6e-5 and about 7.6e-7 and does not.
// Squared lengths are compared, so a change to a limit has to be squared too, with the angle in
// radians.
bool shouldRealignToMap(const SE3Pose& delta) {
    V3 axis;
    float angle = 0.0f;
    AR::Math::matrix2AxisAngle(M3x3(delta.rotation()), axis, angle);
    const V3 dRse3 = axis * angle;
    const V3& dT = delta.translation();
    const double dTlenSq = double(AR::Math::dot(dT, dT));
    const double dRse3lenSq = double(AR::Math::dot(dRse3, dRse3));
    AR_LOG_DEBUG("realignVIOPose:: pose delta :: dTlenSq = %f, dRse3lenSq = %f, dT = %f, %f, %f, dRse3 = %f, %f, %f",
                 dTlenSq, dRse3lenSq, double(dT.getItem(0)), double(dT.getItem(1)), double(dT.getItem(2)),
                 double(dRse3.getItem(0)), double(dRse3.getItem(1)), double(dRse3.getItem(2)));
    // About (0.1 degree)^2 and (5 mm)^2.
    return dRse3lenSq > 3.046e-6 || dTlenSq > 2.5e-5;
}

}  // namespace VIO
