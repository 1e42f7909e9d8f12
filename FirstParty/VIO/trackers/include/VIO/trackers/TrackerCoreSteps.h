// The steps both tracker cores take the same way: start-up of the camera rig
// from the configuration, the camera pose of a body pose, the high-rate pose
// correction, the frame's input and output checks and the per-frame status
// (qualities, error bits, gravity-aligned pose) handed to the front end.
#ifndef VIO_TRACKERCORESTEPS_H
#define VIO_TRACKERCORESTEPS_H

#include <cstdint>
#include <cstdio>

#include "AR/Common/ConfigNode.h"
#include "AR/Math/Vector.h"
#include "VIO/filter/EkfManager.h"
#include "VIO/common/FrameTime.h"
#include "VIO/frontend/RepeatedImages.h"
#include "VIO/rig/FullStereoCameraCalibration.h"
#include "VIO/common/ImgPyramids.h"
#include "VIO/filter/PropHighRatePose.h"
#include "VIO/filter/ResetState.h"
#include "VIO/features/Results.h"
#include "VIO/featuremanagers/KeypointDetector.h"
#include "VIO/common/SensorFusionParameters.h"
#include "VIO/filter/SensorProcessor.h"
#include "VIO/common/State.h"
#include "VIO/common/TrackingStatus.h"
#include "VIO/trackers/StillRig.h"

namespace VIO {

// The squared Mahalanobis distance of the gyroscope's mean from the filter's
// bias above which the device turned: chi-square, 3 degrees of freedom, 0.999.
constexpr double kGyroscopeTurnGate = 16.27;
// A camera's image that repeats while the gyroscope turns it by this many
// pixels (its focal length times the turn) is a stuck stream, not a still
// scene: a pixel is over twice the exact-stationary test's threshold.
constexpr double kRepeatedImageTurnPixels = 1.0;

// The squared Mahalanobis distance of the gyroscope's mean g from the state's
// bias (0 when it cannot be told), and the turn rate beyond the bias (rad/s).
double gyroscopeTurnDistance(const State& state, const SensorProcessor::SampleMean& g, double& turnRate);
// True when g, the gyroscope over interval seconds, turned beyond the state's
// bias (kGyroscopeTurnGate) and by minPixels or more of the widest camera.
bool gyroscopeTurnsCameras(const State& state, const SensorProcessor::SampleMean& g,
                           const FullStereoCameraCalibration& cameras, double interval, double minPixels);
// The frame's images to track: a dark image in place of each camera's that
// repeats its last one while the gyroscope, since the previous frame, turns
// the running filter's rig by kRepeatedImageTurnPixels or more, unless the
// IMU shows the rig still over the run of repeats (stillRig). With
// nothingNew given, a first repeat of every camera is not replaced: it comes
// back unchanged with *nothingNew set, for the caller to carry the pose over
// the frame on the IMU.
const ImgPtrVector& freshImages(const ImgPtrVector& images, RepeatedImages& repeated, StillRig& stillRig,
                                SensorProcessor& sensors, const SensorFusionParameters& params, const EkfManager& ekf,
                                ResetState& resetState, bool filterRunning, const FrameTime& frameTime,
                                const State& state, const FullStereoCameraCalibration& cameras,
                                bool* nothingNew = nullptr);

// Starts the frame's clock at t (ns): the first frame's time, the end of the
// init mode (the detector then takes its static mask), the frame interval and,
// unless the frame holds nothing new, the camera's interval statistics.
void startFrameClock(FrameTime& frameTime, SensorFusionParameters& params, KeypointDetector& detector,
                     SensorProcessor& sensors, int64_t t, bool nothingNew);

// Loads the cameras from the device configuration (or, when it is empty, from
// sfConfig) with the IMU calibration of the device configuration.
// imuCalibration names the vector whose all-zero value means "no IMU
// calibration loaded". alreadyInitialised: the cameras stay as they are.
// False also when the pixel noise does not fit the cameras (below).
bool loadTrackerCameras(SensorFusionParameters& params, FullStereoCameraCalibration& cameras,
                        const AR::Common::ConfigNode& sfConfig, const AR::Common::ConfigNode& deviceConfig,
                        bool alreadyInitialised, AR::Math::Vec3F SensorFusionParameters::StateinitParams::*imuCalibration);
bool loadTrackerDeviceConfig(SensorFusionParameters& params, FullStereoCameraCalibration& cameras,
                             const AR::Common::ConfigNode& deviceConfig, bool alreadyInitialised);
// False, with an ERROR line, when the pixel variance over a camera's focal
// length squared is not below the measurement covariance's bound.
bool pixelNoiseFitsCameras(const SensorFusionParameters& params, const FullStereoCameraCalibration& cameras);

// Sets each camera's undistortion quality and logs its calibration.
void setupTrackerCameras(const SensorFusionParameters& params, FullStereoCameraCalibration& cameras);
// The per-camera tasks: the left camera does everything; the right one (with
// stereo) tracks as the stereo settings say, at the left camera's levels or,
// with rightLevelsOnlyWhenTracked, at one level when it tracks nothing.
void makeTrackingTasks(const SensorFusionParameters& params, bool rightLevelsOnlyWhenTracked,
                       TaskPerCameraVector& tasks);

// World-to-camera transform of the body pose (Rsb, Tsb) through the state's
// camera-to-body extrinsics.
SE3Pose cameraPoseFromBodyPose(const State::NavigationStates& nav, const M3x3& Rsb, const V3& Tsb);

// The results' poses, covariances and velocity from the state; with
// predictionOnly false also the biases, calibration terms and the
// camera-from-body transform.
void fillResultsFromState(Results& results, const State& state, bool predictionOnly);

// Adds the body's motion since the frame it was last called in to the
// results' distance and rotation totals (the first call only starts them).
void addMotionTotals(Results& results);

// The output camera pose and its time stamp: the high-rate pose when asked for
// and available, else the filter's pose (gravity-aligned when gravity is
// estimated) at frameTime.
void selectOutputPose(Results& results, const State::NavigationStates& nav, const SensorFusionParameters& params,
                      PropHighRatePose* hrp, int64_t frameTime);

// After a restart onto a map (relocated, or back from covered cameras) the
// filter is pulled onto the map over several frames, and a relocated filter's
// velocity (it restarts from rest) over about two seconds of walking. The
// propagator's smoothing would take each pull for a jump to hide, and with
// its drift since the loss keep its output off the tracked pose for seconds
// (up to its 15 cm limit) at a good quality. For this many frames it takes
// the filter's state at once instead.
const int kFramesHighRatePoseTakenAtOnce = 40;

// Hands the filter's navigation state of the frame at frameTime (ns) to the
// high-rate propagator; with takeAtOnce its output becomes the filter's pose
// (its own state and correction dropped).
void addFilterPoseToHRP(PropHighRatePose& hrp, const State::NavigationStates& nav, int64_t frameTime, bool takeAtOnce);

// Mean of every 8th pixel of camera 0's level 2, scaled by 64.
int imageMean(const ImgPyramids& frames);

// The frame's size and presence checks; checksum receives the pixels' checksum
// when online validation is on.
bool validateFrameInput(const ImgPyramids& pyramids, const FullStereoCameraCalibration& cameras,
                        const SensorFusionParameters& params, int frameIdx, const State& state, int& checksum);

// The slow-frame counters shared by every tracker of the process, and the
// online validation of the frame's output.
struct FrameOutputCheck {
    float updateTotalMs;      // the frame's "Update Total"
    float updateElapsedMs;    // the update stopwatch now
    int frameIdx;
    int checksum;
    unsigned long long startCycles;
};
void validateFrameOutput(const FrameOutputCheck& check, const ImgPyramids& pyramids,
                         const SensorFusionParameters& params, const State& state, EkfManager& ekf);
void countSlowFrame(float updateTotalMs);
int framesOver30ms();
int framesOver100ms();

// The failure bits of TrackFailStatus.
enum TrackFailBit : uint32_t {
    LOW_FEATURE_COUNT_ERROR = 1u << 0,
    LOW_LIGHT_ERROR = 1u << 1,
    BRIGHT_LIGHT_ERROR = 1u << 2,
    STEREO_CAMERA_CALIBRATION_ERROR = 1u << 3,
    IN_RECOVERY = 1u << 4
};

// Sensor and camera quality from the sample-interval statistics.
void fillInputQualities(TrackingStatus& status, const SensorProcessor& sensors, const SensorFusionParameters& params);
// The body pose, gravity-aligned unless gravityAligned is false: then the
// filter's own, in the frame the high-rate pose of a filter that does not
// estimate gravity is given in.
void fillStatusPose(TrackingStatus& status, const State::NavigationStates& nav, bool gravityAligned = true);
// The input qualities, and the body pose as fillStatusPose gives it.
void fillStatusQualities(TrackingStatus& status, const SensorProcessor& sensors, const SensorFusionParameters& params,
                         const State::NavigationStates& nav, bool gravityAligned = true);
// A frame whose images repeat the last ones, with the filter carried to it
// on the IMU (the output pose selected at it): the results and the status
// give the predicted pose at the frame's time, with the qualities and error
// bits of the last update. The frame is none to the tracker: frameTime goes
// back to lastImage, so that its frame count and interval run from image to
// image (a camera sending each frame twice is one at half the rate; counted
// at the full rate, the mono scale went 6 % off).
void carryLastUpdate(Results& results, FrameTime& frameTime, const FrameTime& lastImage,
                     const State::NavigationStates& nav, TrackingStatus& status, bool gravityAligned = true);
// The error bits of a frame: in recovery (bit 4), and with a score at or
// below the good-tracking threshold the light bits of the image mean and the
// feature-count bit when too few features were tracked.
uint32_t trackingErrorBits(float score, bool tooFewFeaturesTracked, const SensorFusionParameters& params,
                           const ImgPyramids& pyramids, bool inRecovery);
// The light bits of an image mean against "SFConfig.PoseQuality.minImageMeanTrackError"
// and "SFConfig.PoseQuality.maxImageMeanTrackError".
uint32_t lightErrorBits(int imageMean, const SensorFusionParameters& params);

// The files a tracker core writes beside its work, through the platform layer:
// "vioSysTime.txt" with its header line, and the JSON result log when
// "SFConfig.Logging.logToJSON" asks for it. Null when not opened;
// closeTrackerFile closes the file and nulls the pointer.
std::FILE* openSysTimeFile();
std::FILE* openResultLog(const SensorFusionParameters::LoggingParams& logging);
void closeTrackerFile(std::FILE*& file);

// The re-alignment rule of a tracker whose map a loop closing moved: a delta
// rotating by more than about 0.1 degree or moving by more than 5 mm.
bool shouldRealignToMap(const SE3Pose& delta);

}  // namespace VIO

#endif
