// The accelerator path of the sensor-fusion corner detector: Harris corners of
// a coarse level found by the vision accelerator (asynchronously during the
// frame, or at once for a bootstrap), then refined level by level to full
// resolution with a local Harris-maximum search.
#include <algorithm>
#include <climits>
#include <cstdint>

#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "KVE/KveProcessor.h"
#include "VIO/frontend/SensorFusionKeypointDetector.h"
#include "visilib_harris.h"

namespace VIO {

// Besides refusing an empty pyramid, this adapts the points per cell to the full-resolution size,
// so it is more than a plain check.
bool SensorFusionKeypointDetector::kveEntryChecks(const ImgPyramid& pyramid) {
    if (pyramid.numLevels() == 0) {
        AR::Common::logError("index<current_size", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        return false;
    }
    checkMaxPointsPerCell(pyramid.level(0).size());
    return true;
}

// Only starts the accelerator for this camera; no corners are read here and keypoints stays
// unchanged.
void SensorFusionKeypointDetector::detectKeypoints(const ImgPyramid& pyramid) {
    if (!kveEntryChecks(pyramid)) return;
    if (!mpKveProcessor) {
        AR::Common::logError("mpKveProcessor", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        return;
    }
    mpKveProcessor->runHcdAsync(mpKveProcessor->getConfig().HcdParams.StartLevel, pyramid.getCameraIdx());
}

// Runs the accelerator on its start level without a mask and refines the result into keypoints.
// Without a processor it returns silently and leaves keypoints alone.
void SensorFusionKeypointDetector::kveGetPoints(STATS& stats, const ImgPyramid& pyramid) {
    if (!kveEntryChecks(pyramid) || !mpKveProcessor) return;
    AR_LOG_INFO("SensorFusionKeypointDetector::kveGetPoints() - enter, camIdx(%d)", pyramid.getCameraIdx());
    const int level = mpKveProcessor->getConfig().HcdParams.StartLevel;
    stageTiming.beginSection(true);
    const int n = mpKveProcessor->runHcd(level, keypointsLevel2, nullptr, false, pyramid.getCameraIdx());
    AR_LOG_INFO("KveProcessor detect %d features on image level%d", n, level);
    stats.level2Time = stageTiming.getDuration(true);
    refineKveCorners(level, stats, pyramid);
    AR_LOG_INFO("SensorFusionKeypointDetector::kveGetPoints() - exit");
}

void SensorFusionKeypointDetector::kveGetMaskedPoints(STATS& stats, const ImgPyramid& pyramid) {
    if (!kveEntryChecks(pyramid) || !mpKveProcessor) return;
    AR_LOG_INFO("SensorFusionKeypointDetector::kveGetMaskedPoints() - enter, imgIdx(%d)", pyramid.getCameraIdx());
    const int level = mpKveProcessor->getConfig().HcdParams.StartLevel;
    stageTiming.beginSection(true);
    // Unlike kveGetPoints this hands over the grid filter's mask, so the old points must have been
    // drawn into it before.
    mpKveProcessor->runHcd(level, keypointsLevel2, &interestPointFilter.mask, true, pyramid.getCameraIdx());
    stats.level2Time = stageTiming.getDuration(true);
    refineKveCorners(level, stats, pyramid);
    AR_LOG_INFO("SensorFusionKeypointDetector::kveGetPoints() - exit");
}

// Goes down exactly two levels, through keypointsTmp into keypoints. The result is in
// full-resolution pixels only for a start level of 2; from level 1 the second step would ask for
// level -1, log an error and leave keypoints empty.
void SensorFusionKeypointDetector::refineKveCorners(int level, STATS& stats, const ImgPyramid& pyramid) {
    stageTiming.beginSection(true);
    kveVerifyKeypoints(level - 1, keypointsLevel2, keypointsTmp, true, pyramid);
    stats.level1Time = stageTiming.getDuration(true);
    stageTiming.beginSection(true);
    kveVerifyKeypoints(level - 2, keypointsTmp, keypoints, true, pyramid);
    stats.level0Time = stageTiming.getDuration(true);
}

// Moves each corner of base to the strongest Harris response near its place on this level. Corners
// near the edge, without a local maximum or not above the threshold are left out, so out can be
// shorter than base. out is cleared first and must therefore not be the same vector as base.
void SensorFusionKeypointDetector::kveVerifyKeypoints(int level, const KeypointVector& base, KeypointVector& out,
                                                      bool upscale, const ImgPyramid& pyramid) {
    AR_LOG_INFO("SensorFusionKeypointDetector::kveVerifyKeypoints() - enter");
    out.clear();
    if (level < 0 || uint32_t(level) >= pyramid.numLevels()) {
        AR::Common::logError("index<current_size", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        return;
    }
    const AR::CV::Image8& image = pyramid.level(uint32_t(level));
    const int width = image.size().getItem(0), height = image.size().getItem(1);
    const int stride = image.bufferSize().getItem(0);
    for (const Keypoint& k : base) {
        // A coarse pixel covers two fine ones per axis, so the search starts at 2x + 1: 10 becomes
        // 21, and 43 one level further down if the maximum does not move.
        const int x = upscale ? 2 * k.pos.getItem(0) + 1 : k.pos.getItem(0);
        const int y = upscale ? 2 * k.pos.getItem(1) + 1 : k.pos.getItem(1);
        // Keeps five pixels free on each side: with a width of 640, x may be 5 to 634.
        if (!(4 < x && x < width - 5 && 4 < y && y < height - 5)) continue;
        int maxX = 0, maxY = 0;
        int32_t maxScore = 0;
        if (vslLocalHarrisMaxu8(image.pixels(), width, height, stride, x, y, &maxX, &maxY, &maxScore) == 0) continue;
        if (!(maxScore > config.harrisThreshold)) continue;
        // Combines the response here with the score from the coarser level: a response of 8192
        // gives 4, a score of 100 gives 50, together 200. The lower bound of 1 keeps responses
        // under 2048 from wiping out the score. The product is formed in 64 bits because it can
        // exceed an int32_t.
        const int64_t product = int64_t(std::max(maxScore >> 11, 1)) * int64_t(k.score >> 1);
        int32_t score = int32_t(product);
        // Clipping keeps strong corners at the top; the narrowed value from above would be
        // meaningless here and is replaced.
        if (product > INT_MAX) {
            score = INT_MAX;
            AR_LOG_INFO("Corner score clipped to INT_MAX: baseKeypoints[i].score=%d tinymaxval=%d score=%d", k.score,
                        maxScore, INT_MAX);
        }
        Keypoint refined;
        refined.pos = AR::Math::Vec2I(maxX, maxY);
        refined.cell = k.cell;
        refined.score = score;
        out.push_back(refined);
    }
    AR_LOG_INFO("SensorFusionKeypointDetector::kveVerifyKeypoints() - exit");
}

// Detection without old points. It holds the mutex by hand from startDetection to the end, so a
// new return in between would have to unlock first. The plain copies below append to
// keypointCoords and keypointScores, which must be empty at that point.
void SensorFusionKeypointDetector::kveDetect(STATS& stats, bool useGrid, const ImgPyramid& pyramid) {
    if (!kveEntryChecks(pyramid)) return;
    AR_LOG_INFO("SensorFusionKeypointDetector::kveDetect() - enter");
    mutex.lock();
    startDetection(stats);
    kveGetPoints(stats, pyramid);
    const AR::Math::Vec2I size0 = pyramid.level(0).size();
    if (useGrid) {
        filterAgainstGrid(keypoints, size0, stats);
        // Below the limit all corners that survived the grid are taken over as they are. From
        // exactly maxPoints on, the grid-aware selection decides.
        if (int(interestPointFilter.filteredNewCoords.size()) < config.maxPoints) {
            for (uint32_t i = 0; i < interestPointFilter.filteredNewCoords.size(); ++i) {
                keypointCoords.push_back(interestPointFilter.filteredNewCoords[i]);
                keypointScores.push_back(interestPointFilter.filteredNewScores[i]);
            }
        } else {
            filterAgainstMaxWithGrid(interestPointFilter.filteredNewCoords, interestPointFilter.filteredNewScores,
                                     size0, config.maxPoints, keypointCoords, keypointScores);
        }
    } else if (int(keypoints.size()) > config.maxPoints) {
        // Without the grid only the total is limited, so the corners may crowd together in one
        // part of the image.
        filterAgainstMax(keypoints, config.maxPoints, keypointCoords, keypointScores);
    } else {
        for (const Keypoint& k : keypoints) {
            keypointCoords.push_back(AR::Math::Vec2F(float(k.pos.getItem(0)), float(k.pos.getItem(1))));
            keypointScores.push_back(unsigned(k.score));
        }
    }
    stats.totalTime = totalTiming.getDuration(true);
    AR_LOG_INFO("SensorFusionKeypointDetector::kveDetect() - exit");
    mutex.unlock();
}

}  // namespace VIO
