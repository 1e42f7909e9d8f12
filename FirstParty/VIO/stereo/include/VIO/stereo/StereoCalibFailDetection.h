// Watches the stereo match rate for signs that the extrinsic calibration
// between the two cameras has gone bad. A low rate alone is not enough (an
// occluded camera or a very close scene lowers it too), so the rate is
// smoothed, the two images' brightness histograms must look alike, and low
// rates must be seen at several distinct poses and scenes. The stereo matcher
// holds one by value and points it at its settings when it is initialised; the
// default tracker feeds it once per frame.
#ifndef VIO_STEREOCALIBFAILDETECTION_H
#define VIO_STEREOCALIBFAILDETECTION_H

#include <cstdint>

#include "AR/CV/Image/Image.h"
#include "AR/Common/SmallVector.h"
#include "AR/Common/Vector.h"
#include "AR/Math/SE3.h"
#include "VIO/common/ImgPyramids.h"
#include "VIO/common/SensorFusionParameters.h"

namespace VIO {

class FullStereoCameraCalibration;

class StereoCalibFailDetection {
public:
    enum CalibrationStatus : uint8_t { CALIBRATION_GOOD = 0, CALIBRATION_BAD = 1, NOT_DETERMINED = 2 };
    // The event the default tracker passes after stereo matching of its
    // out-of-state features; other events are gated by the pose quality.
    enum Event : int32_t { EVENT_OTHER = 0, EVENT_OUT_OF_STATE_STEREO = 1 };

    typedef SensorFusionParameters::StereoConfig::StereoCalibFailDetectConfig Config;

    // A brightness histogram of unit length over the inner area of one image.
    struct ImageStats {
        static const int kNumBins = 16;
        ImageStats();
        ImageStats(const AR::CV::Image8& image, const Config& config);
        static float similarity(const ImageStats& a, const ImageStats& b);
        static bool imagesAreSimilar(const ImageStats& a, const ImageStats& b, const Config& config);
        float bins[kNumBins];
    };

    // The histograms of the frame's images, in pyramid order.
    struct StereoImageStats {
        StereoImageStats() = default;
        StereoImageStats(const ImgPyramids& frames, const Config& config);
        bool stereoPairIsSimilar(const Config& config) const;
        // True when every image of a looks like the same image of b (true for an empty a).
        static bool stereoImagesAreSimilar(const StereoImageStats& a, const StereoImageStats& b, const Config& config);
        AR::Common::SmallVector<ImageStats, 2> images;
    };

    // A place where a low match rate was accepted as a failure.
    struct StereoFailureDetection {
        StereoFailureDetection() = default;
        StereoFailureDetection(const AR::Math::SE3<float>& p, const StereoImageStats& s) : pose(p), stats(s) {}
        AR::Math::SE3<float> pose;
        StereoImageStats stats;
    };

    // The outcome counters, reported when the detector goes away.
    struct DebugLog {
        ~DebugLog();
        int32_t numLowPoseQuality = 0;
        int32_t numSuccess = 0;
        int32_t numIndeterminate = 0;
        int32_t numFailNearExistingFail = 0;
        int32_t numSimilarAppearanceToExistingFail = 0;
        int32_t numDissimilarStereoAppearance = 0;
        int32_t maxFailuresSize = 0;
        int32_t numTimesNotifyFail = 0;
    };

    static const int kMaxFailures = 10;

    StereoCalibFailDetection();

    // The settings are read, never owned; they outlive the detector.
    void setConfig(const Config* settings) { config = settings; }
    const Config* getConfig() const { return config; }

    // One frame's stereo match attempts and matches at a pose. The calibration
    // argument is not needed by the decision.
    void notifyMatchRate(int attempts, int matches, float poseScore, const ImgPyramids& frames,
                         const AR::Math::SE3<float>& pose, int event, const FullStereoCameraCalibration* calibration);
    CalibrationStatus calibrationStatus() const { return status; }
    bool hasNearbyFailure(const AR::Math::SE3<float>& pose) const;
    bool nearbySceneIsSimilar(const StereoImageStats& stats, const Config& settings) const;
    // A tuning aid: logs the pair similarity and the similarity to an older frame.
    void calibrateThresholds(const ImgPyramids& frames, const AR::Math::SE3<float>& pose, int event,
                             const FullStereoCameraCalibration* calibration);

    float getAverageMatches() const { return averageMatches; }
    float getAverageAttempts() const { return averageAttempts; }
    uint32_t numFailures() const { return failures.size(); }
    const DebugLog& getDebugLog() const { return debugLog; }

private:
    CalibrationStatus status;
    AR::Common::SmallVector<StereoFailureDetection, kMaxFailures> failures;
    const Config* config;
    float averageMatches;
    float averageAttempts;
    AR::Common::Vector<StereoFailureDetection> thresholdLog;
    DebugLog debugLog;
};

}  // namespace VIO

#endif
