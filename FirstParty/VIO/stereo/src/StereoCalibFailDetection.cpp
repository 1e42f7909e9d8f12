/*
 * Turns per-frame stereo match counts into a verdict on the calibration: undetermined, good or
 * bad. notifyMatchRate smooths the counts and compares them with two limits; one good frame clears
 * the stored failures, while a poor one is stored only if its pose is new, its two images look
 * alike and its scene differs from those already stored. The verdict becomes bad once enough such
 * distinct failures have gathered. Looks are compared through brightness histograms of unit
 * length. calibrateThresholds shares the averages and histograms but only logs them, leaving the
 * verdict alone.
 */
#include "VIO/stereo/StereoCalibFailDetection.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "AR/Math/Rotation.h"

namespace VIO {

namespace {

const float kDegreesPerRadian = 57.29578f;
// The entry of the threshold log the current frame is compared with.
const uint32_t kThresholdLogLookBack = 200;

// Only logs; control returns to the caller, so each check that reports here must also handle the
// bad case itself. Function and line are passed in because those macros expand where they are
// written.
void reportAssertion(const char* text, const char* function, int line) {
    AR::Common::logError(text, __FILE__, function, line);
}

}  // namespace

// ---- image statistics ----

StereoCalibFailDetection::ImageStats::ImageStats() { std::fill(bins, bins + kNumBins, 0.0f); }

// Samples every 8th pixel in both directions inside the margin, scales the samples by their mean
// and counts them into bins. Dividing by the mean cancels overall brightness, so two cameras with
// different exposure can still give matching histograms.
StereoCalibFailDetection::ImageStats::ImageStats(const AR::CV::Image8& image, const Config& config) {
    std::fill(bins, bins + kNumBins, 0.0f);
    const int w = image.size().getItem(0);
    const int h = image.size().getItem(1);
    // The margin is a fraction of each side and is cut from both ends: 0.1 of 480 rows keeps rows
    // 48 to 431. A fraction of one half or more leaves no inner area and ends in the early return
    // below.
    const int rowStart = int(config.margin * float(h));
    const int rowEnd = h - rowStart;
    const int colStart = int(config.margin * float(w));
    const int colEnd = w - colStart;
    if (!(rowEnd > rowStart)) reportAssertion("rowEnd > rowStart", __PRETTY_FUNCTION__, __LINE__);
    if (!(colEnd > colStart)) reportAssertion("colEnd > colStart", __PRETTY_FUNCTION__, __LINE__);
    // One sample stands for an 8 by 8 block, hence the division by 64. An inner area of 512 by 384
    // gives 3072, the 64 by 48 samples the loops visit; the two agree exactly when both sides are
    // multiples of 8.
    const int numPixels = rowEnd > rowStart && colEnd > colStart ? ((colEnd - colStart) * (rowEnd - rowStart)) / 64 : 0;
    if (!(numPixels > 0)) {
        // Too small an inner area has no mean to normalise by: the histogram
        // stays zero, so the image looks like no other.
        reportAssertion("numPixels>0", __PRETTY_FUNCTION__, __LINE__);
        return;
    }
    const unsigned char* pixels = image.pixels();
    // Rows are stepped by the buffer width, which may be larger than the visible width.
    const size_t pitch = size_t(image.bufferSize().getItem(0));
    uint64_t sum = 0;
    for (int y = rowStart; y < rowEnd; y += 8)
        for (int x = colStart; x < colEnd; x += 8) sum += pixels[size_t(y) * pitch + size_t(x)];
    const float mean = float(sum) / float(numPixels);
    // Moves the mean to grey level 100. With a mean of 50 the factor is 2, so a sample of 50
    // becomes 100 and lands in bin 6 (100 * 16 / 255 = 6.27).
    const float f = 100.0f / mean;
    // A black area (mean 0) puts every sample into bin 0 rather than
    // converting an infinite or NaN bin to an index.
    const float scale = mean > 0.0f ? f * (16.0f / 255.0f) : 0.0f;
    for (int y = rowStart; y < rowEnd; y += 8) {
        for (int x = colStart; x < colEnd; x += 8) {
            const float b = float(pixels[size_t(y) * pitch + size_t(x)]) * scale;
            // The upper limit is tested while the value is still a float, so very bright samples
            // in a dark image gather in the last bin instead of indexing past the array.
            const int bin = b >= float(kNumBins - 1) ? kNumBins - 1 : int(b);
            bins[std::max(bin, 0)] += 1.0f;
        }
    }
    float lengthSq = 0.0f;
    for (int i = 0; i < kNumBins; ++i) lengthSq += bins[i] * bins[i];
    // Scaling to unit length makes the dot product of two histograms independent of the number of
    // samples: counts of 3 and 4 become 0.6 and 0.8.
    if (lengthSq > 0.0f) {
        const float inv = 1.0f / std::sqrt(lengthSq);
        for (int i = 0; i < kNumBins; ++i) bins[i] *= inv;
    }
    if (AR::Common::Logger::getInstance().getLevel() >= AR::Common::Logger::LEVEL_INFO) {
        char text[16 * 16 + 8];
        int used = 0;
        // snprintf returns the length it wanted to write, so used can pass the end of the buffer.
        // The loop condition stops before the remaining size would wrap around.
        for (int i = 0; i < kNumBins && used < int(sizeof(text)); ++i)
            used += std::snprintf(text + used, sizeof(text) - size_t(used), i == 0 ? "%f" : ",%f", double(bins[i]));
        AR_LOG_INFO("Image mean %f normalizing factor %f histogram (%s)", double(mean), double(f), text);
    }
}

// For unit-length histograms this is the cosine of the angle between them: 1 for the same
// distribution, 0 when no bin is shared. An all-zero histogram scores 0 against everything, itself
// included.
float StereoCalibFailDetection::ImageStats::similarity(const ImageStats& a, const ImageStats& b) {
    float d = 0.0f;
    for (int i = 0; i < kNumBins; ++i) d += a.bins[i] * b.bins[i];
    return d;
}

bool StereoCalibFailDetection::ImageStats::imagesAreSimilar(const ImageStats& a, const ImageStats& b,
                                                            const Config& config) {
    return similarity(a, b) > config.similarityThreshold;
}

// Keeps one entry per camera at the camera's own index. A camera without an image gets a zero
// histogram rather than being left out, so the entries of different frames stay comparable by
// index.
StereoCalibFailDetection::StereoImageStats::StereoImageStats(const ImgPyramids& frames, const Config& config) {
    const uint32_t count = frames.numImgPyramids();
    if (count > images.MAX_SIZE) reportAssertion("new_size<=MAX_SIZE", __PRETTY_FUNCTION__, __LINE__);
    images.resize(std::min<uint32_t>(count, images.MAX_SIZE));
    for (uint32_t k = 0; k < images.size(); ++k) {
        if (!frames.isAvailable(int(k))) {
            reportAssertion("isAvailable(cameraIdx)", __PRETTY_FUNCTION__, __LINE__);
            images[k] = ImageStats();
            continue;
        }
        const ImgPyramid8UWithIdx& pyr = frames.getImgPyramid(int(k));
        if (!pyr.isAvailable()) {
            reportAssertion("pyr.isAvailable(pyramidIdx)", __PRETTY_FUNCTION__, __LINE__);
            images[k] = ImageStats();
            continue;
        }
        images[k] = ImageStats(pyr.level(0), config);
    }
}

// Compares the two cameras of one frame. With fewer than two images the answer is false, which
// notifyMatchRate treats like an obstructed view, so no failure is stored.
bool StereoCalibFailDetection::StereoImageStats::stereoPairIsSimilar(const Config& config) const {
    if (images.size() < 2) {
        reportAssertion("index<current_size", __PRETTY_FUNCTION__, __LINE__);
        return false;
    }
    return ImageStats::imagesAreSimilar(images[0], images[1], config);
}

// Compares the same camera across two frames and needs every camera of a to agree; one mismatch
// decides. Extra images in b are ignored, and an a without images would count as similar to
// anything.
bool StereoCalibFailDetection::StereoImageStats::stereoImagesAreSimilar(const StereoImageStats& a,
                                                                        const StereoImageStats& b,
                                                                        const Config& config) {
    for (uint32_t k = 0; k < a.images.size(); ++k) {
        if (k >= b.images.size()) {
            reportAssertion("index<current_size", __PRETTY_FUNCTION__, __LINE__);
            return false;
        }
        if (!ImageStats::imagesAreSimilar(a.images[k], b.images[k], config)) return false;
    }
    return true;
}

// ---- the detector ----

StereoCalibFailDetection::DebugLog::~DebugLog() {
    // Widening the first term makes the whole sum 64-bit. maxFailuresSize and numTimesNotifyFail
    // are not part of it, as they do not count frames turned away or judged good.
    const int64_t sum = int64_t(numLowPoseQuality) + numSuccess + numIndeterminate + numFailNearExistingFail +
                        numSimilarAppearanceToExistingFail + numDissimilarStereoAppearance;
    if (!(sum > 0)) return;
    AR_LOG_DEBUG("StereoCalibFailDetection: numLowPoseQuality=%d", numLowPoseQuality);
    AR_LOG_DEBUG("StereoCalibFailDetection: numSuccess=%d", numSuccess);
    AR_LOG_DEBUG("StereoCalibFailDetection: numIndeterminate=%d", numIndeterminate);
    AR_LOG_DEBUG("StereoCalibFailDetection: numFailNearExistingFail=%d", numFailNearExistingFail);
    AR_LOG_DEBUG("StereoCalibFailDetection: numSimilarAppearanceToExistingFail=%d", numSimilarAppearanceToExistingFail);
    AR_LOG_DEBUG("StereoCalibFailDetection: numDissimilarStereoAppearance=%d", numDissimilarStereoAppearance);
    AR_LOG_DEBUG("StereoCalibFailDetection: maxFailuresSize=%d", maxFailuresSize);
    AR_LOG_DEBUG("StereoCalibFailDetection: numTimesNotifyFail=%d", numTimesNotifyFail);
}

// Until config is set, the notifying and calibrating methods return at once. The averages start at
// 0, so during the first frames the fixed match counts in the limits weigh more than the
// proportions.
StereoCalibFailDetection::StereoCalibFailDetection()
    : status(NOT_DETERMINED), config(nullptr), averageMatches(0.0f), averageAttempts(0.0f) {}

// Forms the motion between each stored pose and the given one; equal poses give the identity, with
// angle 0 and distance 0. Both limits must be undercut, so exceeding either one is enough to count
// as a new place.
bool StereoCalibFailDetection::hasNearbyFailure(const AR::Math::SE3<float>& pose) const {
    if (!config) return false;
    const AR::Math::SE3<float> inverse = pose.inverse();
    for (uint32_t i = 0; i < failures.size(); ++i) {
        const AR::Math::SE3<float> T = failures[i].pose * inverse;
        const M3x3 R(T.rotation());
        V3 axis;
        float angle = 0.0f;
        AR::Math::matrix2AxisAngle(R, axis, angle);
        const float degrees = angle * kDegreesPerRadian;
        const float dist = AR::Math::length(T.translation());
        if (degrees < config->nearbyAngleDegrees && dist < config->nearbyDistMoved) return true;
    }
    return false;
}

// Pose plays no part here: the scene is compared with every stored failure until one matches. It
// covers places that look alike although hasNearbyFailure found them apart.
bool StereoCalibFailDetection::nearbySceneIsSimilar(const StereoImageStats& stats, const Config& settings) const {
    for (uint32_t i = 0; i < failures.size(); ++i)
        if (StereoImageStats::stereoImagesAreSimilar(failures[i].stats, stats, settings)) return true;
    return false;
}

// The tests run from cheap to costly: the histograms are built only once match rate and pose both
// point to a new failure. Each early return leaves the stored failures as they are, except the
// good case, which clears them.
void StereoCalibFailDetection::notifyMatchRate(int attempts, int matches, float poseScore, const ImgPyramids& frames,
                                               const AR::Math::SE3<float>& pose, int event,
                                               const FullStereoCameraCalibration* calibration) {
    (void)calibration;
    if (!config) return;
    if (frames.numImgPyramids() < 2 || !frames.isAvailable(0) || !frames.isAvailable(1)) return;
    // A frame with a low pose score is dropped before it can touch the averages. The out-of-state
    // event skips this test.
    if (event != EVENT_OUT_OF_STATE_STEREO && poseScore < config->poseScoreThreshold) {
        ++debugLog.numLowPoseQuality;
        return;
    }
    const float a = config->smoothingFactor;
    // Exponential averages: with a factor of 0.1, an average of 50 and 100 new attempts give 55.
    // Both use the same factor, so their ratio stays meaningful.
    averageAttempts = a * float(attempts) + (1.0f - a) * averageAttempts;
    averageMatches = a * float(matches) + (1.0f - a) * averageMatches;

    // For example, 50 average attempts with a proportion of 0.6 and 5 extra matches need more than
    // 35 average matches.
    const float good = averageAttempts * config->propMatchesWhenGoodThresh + float(config->numExtraMatchesWhenGood);
    if (averageMatches > good) {
        failures.clear();
        if (status != CALIBRATION_GOOD) {
            AR_LOG_DEBUG("Stereo calibration appears good: %.2f matches > %.2f (%.2f match attempts)",
                         double(averageMatches), double(good), double(averageAttempts));
        }
        status = CALIBRATION_GOOD;
        ++debugLog.numSuccess;
        return;
    }
    // A bad calibration stays bad until a good frame.
    if (status == CALIBRATION_BAD) return;

    // Between the two limits the status is left as it was, so a good calibration stays good
    // through indeterminate frames.
    const float bad = averageAttempts * config->propMatchesWhenBadThresh - float(config->numFewerMatchesWhenBad);
    if (averageMatches > bad) {
        ++debugLog.numIndeterminate;
        return;
    }
    if (hasNearbyFailure(pose)) {
        ++debugLog.numFailNearExistingFail;
        return;
    }
    AR_LOG_WARNING("Poor stereo matching performance: running av. %.2f matches < %.2f (running av. %.2f match attempts)",
                   double(averageMatches), double(bad), double(averageAttempts));
    const StereoImageStats stats(frames, *config);
    // If the two cameras see different things, poor matching says nothing about the calibration,
    // so the frame is not held against it.
    if (!stats.stereoPairIsSimilar(*config)) {
        AR_LOG_WARNING("Poor stereo matching is probably caused by camera occlusion, a very close scene, or an imaging "
                       "error");
        ++debugLog.numDissimilarStereoAppearance;
        return;
    }
    if (nearbySceneIsSimilar(stats, *config)) {
        AR_LOG_WARNING("Scene has similar appearance to a location where matching has failed previously");
        ++debugLog.numSimilarAppearanceToExistingFail;
        return;
    }
    const int required = config->numFailuresRequired;
    // With 3 failures required, the third stored one also meets the equality test below and sets
    // the status to bad in the same call. Later frames return early, so the list does not grow
    // until a good frame clears it.
    if (int(failures.size()) < required) {
        failures.push_back(StereoFailureDetection(pose, stats));
        debugLog.maxFailuresSize = std::max(debugLog.maxFailuresSize, int32_t(failures.size()));
        AR_LOG_WARNING("Low stereo match rate in %d locations. Failure in %d locations may indicate bad calibration.",
                       int(failures.size()), required);
    }
    if (int(failures.size()) == required) {
        AR_LOG_ERROR("Bad calibration detected in %d distinct locations", int(failures.size()));
        ++debugLog.numTimesNotifyFail;
        status = CALIBRATION_BAD;
    }
}

void StereoCalibFailDetection::calibrateThresholds(const ImgPyramids& frames, const AR::Math::SE3<float>& pose,
                                                   int event, const FullStereoCameraCalibration* calibration) {
    (void)event;
    (void)calibration;
    if (!config) return;
    const StereoImageStats stats(frames, *config);
    // The entry is added before the look-up, so the log is never empty there and the current frame
    // sits at n - 1.
    thresholdLog.push_back(StereoFailureDetection(pose, stats));
    const uint32_t n = thresholdLog.size();
    // With 250 entries this picks index 49, 200 before the current one at 249. Up to 201 entries
    // it picks the first, which on the first call is the current frame itself; the test also keeps
    // the unsigned subtraction from wrapping.
    const StereoFailureDetection& older = thresholdLog[n > kThresholdLogLookBack ? n - 1 - kThresholdLogLookBack : 0];
    // s1 compares the two cameras of this frame, s2 the first camera now and earlier. They show
    // what values similarityThreshold has to separate; a missing image gives 0.
    const float s1 = stats.images.size() >= 2 ? ImageStats::similarity(stats.images[0], stats.images[1]) : 0.0f;
    const float s2 = stats.images.size() >= 1 && older.stats.images.size() >= 1
                         ? ImageStats::similarity(stats.images[0], older.stats.images[0])
                         : 0.0f;
    AR_LOG_DEBUG("CALIBRATE_THRESH\t%f\t%f\t%f\t%f\t", double(s1), double(s2), double(averageMatches),
                 double(averageAttempts));
}

}  // namespace VIO
