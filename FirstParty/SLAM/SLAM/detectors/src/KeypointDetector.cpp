/*
 * Finds new FAST/Harris corners away from the points that are already tracked. The four mask-based
 * detections hold the mutex from start to end and either hand the call to the robust twin or run
 * here: begin refreshes the settings, old points and released regions go into the grid filter, and
 * admitAndSelect thins the new corners into keypointCoords and keypointScores. The map variant
 * detects on the whole image and filters afterwards, while the other three build the mask first
 * and detect under it. The filter, the failure counter and the timers are shared by the steps, so
 * the order within a detection matters.
 */
#include "SLAM/detectors/KeypointDetector.h"

#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"

namespace SLAM {

namespace {

const char* const kStepMap = "filterPoints";
const char* const kStep2D = "generateMaskFrom2DPoints";
const char* const kStep2DDepth = "generateMaskFrom2DPointsAndDepth";
const char* const kStepOcclusion = "generateMaskWithOcclusionHandling";

}  // namespace

// The base is given detectorSettings by reference, so refilling that block later changes what the
// base detects with. Until useSettings is called, settings points into the configuration itself,
// and edits made there take effect at the next detection.
KeypointDetector::KeypointDetector(Config_Vesko& nConfig)
    : AR::CV::FASTHarris(detectorSettings),
      config(nConfig),
      ownSettings(nConfig.KeypointDetector),
      settings(&nConfig.KeypointDetector),
      finder(nConfig),
      robust(nConfig),
      failures(0) {
    // This is the one fill that includes the text. The later ones pass false, so a changed
    // debugName in the settings block does not reach the detector after construction.
    fillDetectorConfig(*settings, detectorSettings, true);
    interestPointFilter.prealloc(16384);
}

KeypointDetector::~KeypointDetector() = default;

// The block is copied, so the caller's object may go away afterwards. Both detectors are pointed
// at the member copy, which meets the robust twin's demand that the block stays alive. The lock
// keeps the copy from changing under a running detection.
void KeypointDetector::useSettings(const Settings& nSettings) {
    mutex.lock();
    ownSettings = nSettings;
    settings = &ownSettings;
    robust.setSettingsSource(&ownSettings);
    mutex.unlock();
}

// Null makes the robust twin fall back to the configuration's block, the same one settings points
// to here. The two must switch together, or the choice of detector and its thresholds would come
// from different blocks.
void KeypointDetector::useConfiguredSettings() {
    mutex.lock();
    settings = &config.KeypointDetector;
    robust.setSettingsSource(nullptr);
    mutex.unlock();
}

// Must run with the mutex held and before any step that counts failures or reads detectorSettings.
// The fill overwrites maxPointsPerCell with the configured value each time, so
// checkMaxPointsPerCell has to follow it. That check needs the size of level 0, hence the early
// false for an empty pyramid, on which callers skip the rest.
bool KeypointDetector::begin(const ImagePyramid& pyramid, KeypointDetectorStats& stats) {
    fillDetectorConfig(*settings, detectorSettings, false);
    failures = 0;
    visibilityStats = VisibilityStats();
    startDetection(stats);
    if (pyramid.numLevels() == 0) {
        AR::Common::logError("index<current_size", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        return false;
    }
    checkMaxPointsPerCell(pyramid.level(0).size());
    return true;
}

void KeypointDetector::sizeFilter(const Camera& camera) {
    const AR::Math::Vec2I size(int(camera.imageSize.getItem(0)), int(camera.imageSize.getItem(1)));
    if (float(interestPointFilter.getImageSize().getItem(0)) == camera.imageSize.getItem(0) &&
        float(interestPointFilter.getImageSize().getItem(1)) == camera.imageSize.getItem(1))
        interestPointFilter.clear();
    else
        interestPointFilter.setSize(size);
}

// A refused point is counted and otherwise ignored: the detection goes on, and a new corner may
// then appear close to that point.
void KeypointDetector::addOld(const AR::Math::Vec2F& p) {
    if (!interestPointFilter.addOldPoint(p, 256)) ++failures;
}

void KeypointDetector::releaseRegion(const AR::Math::Vec2F& p) {
    if (!OcclusionTests::release(interestPointFilter, p)) ++failures;
}

// Up to 256 refused entries pass silently; the 257th brings the warning. The counter covers the
// whole detection since begin, including refused releases and the entries refused during the
// visibility walk.
void KeypointDetector::warnFailures(const char* step, size_t total) const {
    if (failures > 256)
        AR_LOG_WARNING("%s: Failed to store %d/%zu points in ImagePointFilter, probably because bin is full", step,
                       failures, total);
}

// Expects keypoints from the detection and a filter that already holds the old points. The grid
// filter first limits each cell to maxPointsPerCell, then filterAgainstMaxWithGrid reduces the
// survivors to maxPoints over the image and writes the final lists. The cell limit comes first so
// that one textured area cannot use up the total budget.
void KeypointDetector::admitAndSelect(const AR::Math::Vec2I& size0, KeypointDetectorStats& stats) {
    stageTiming.beginSection(true);
    for (uint32_t i = 0; i < keypoints.size(); ++i) {
        const Keypoint& k = keypoints[i];
        if (!(k.score >= 0)) AR::Common::logError("keypoints[i].score >= 0", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        const AR::Math::Vec2F p(float(k.pos.getItem(0)), float(k.pos.getItem(1)));
        interestPointFilter.addNewPoint(p, unsigned(k.score) & 0xFFFFu);
    }
    interestPointFilter.filter(size_t(detectorSettings.maxPointsPerCell), -1);
    stats.gridFilterTime = stageTiming.getDuration(true);
    filterAgainstMaxWithGrid(interestPointFilter.filteredNewCoords, interestPointFilter.filteredNewScores, size0,
                             detectorSettings.maxPoints, keypointCoords, keypointScores);
}

void KeypointDetector::detectAgainstMap(const ImagePyramid& pyramid, const Pose& pose, const SourceMap* map,
                                        const Camera& camera, const Vec2FVector& a, const Vec2FVector& b,
                                        KeypointDetectorStats& stats) {
    mutex.lock();
    // The robust twin is called with this mutex still held, so useSettings cannot swap the shared
    // block halfway through its detection.
    if (settings->useRobustFastHarris) {
        robust.detectAgainstMap(pyramid, pose, map, camera, a, b, stats);
        mutex.unlock();
        return;
    }
    if (begin(pyramid, stats)) {
        // No mask exists yet, so corners are found everywhere; the old points take effect later,
        // when admitAndSelect runs the filter. With a null map just a and b are entered.
        getPoints(pyramid, stats);
        sizeFilter(camera);
        size_t total = a.size() + b.size();
        if (map != nullptr) {
            const float fx = camera.focalLength.getItem(0), fy = camera.focalLength.getItem(1);
            const float cx = camera.principalPoint.getItem(0), cy = camera.principalPoint.getItem(1);
            for (const SourceMapPoint::Ptr& point : map->getMapPointSet().getMapPoints()) {
                // Pinhole without a sign test: a point behind the camera still masks.
                const AR::Math::Vec3F X = pose * point->getPosition();
                // With fx 500, cx 320 and a camera-space point at x 0.2 and z 2, the pixel column
                // is 500 * 0.2 / 2 + 320 = 370.
                const AR::Math::Vec2F pixel(fx * X.getItem(0) / X.getItem(2) + cx,
                                            fy * X.getItem(1) / X.getItem(2) + cy);
                // Counted before the border test, so the total in the warning includes map points
                // that were never offered to the filter.
                ++total;
                if (isInsideBorder(pixel, camera)) addOld(pixel);
            }
        }
        for (const AR::Math::Vec2F& p : a) addOld(p);
        for (const AR::Math::Vec2F& p : b) addOld(p);
        warnFailures(kStepMap, total);
        admitAndSelect(pyramid.level(0).size(), stats);
        stats.totalTime = totalTiming.getDuration(true);
    }
    mutex.unlock();
}

// The caller must have started maskTiming and sized the filter, and may have stamped the mask
// already, as the depth variant does with its holes. Observations and positions must lie inside
// the border, whereas a and b are entered without that test and depend on the filter to refuse
// what does not fit.
void KeypointDetector::generateMaskFrom2DPoints(const char* step, const ObservedMapPointVector& observations,
                                                const Vec2FVector& positions, const Camera& camera,
                                                const Vec2FVector& a, const Vec2FVector& b,
                                                KeypointDetectorStats& stats) {
    for (const ObservedMapPoint& o : observations)
        if (o.status == ObservedMapPoint::STATUS_FOUND && isInsideBorder(o.posPix, camera)) addOld(o.posPix);
    for (const AR::Math::Vec2F& p : positions)
        if (isInsideBorder(p, camera)) addOld(p);
    for (const AR::Math::Vec2F& p : a) addOld(p);
    for (const AR::Math::Vec2F& p : b) addOld(p);
    warnFailures(step, size_t(observations.size()) + positions.size() + a.size() + b.size());
    stats.maskGenerationTime = maskTiming.getDuration(true);
}

void KeypointDetector::detectAgainst2DPoints(const ImagePyramid& pyramid, const ObservedMapPointVector& observations,
                                             const Vec2FVector& positions, const Camera& camera, const Vec2FVector& a,
                                             const Vec2FVector& b, KeypointDetectorStats& stats) {
    mutex.lock();
    if (settings->useRobustFastHarris) {
        robust.detectAgainst2DPoints(pyramid, observations, positions, camera, a, b, stats);
        mutex.unlock();
        return;
    }
    if (begin(pyramid, stats)) {
        maskTiming.beginSection(true);
        sizeFilter(camera);
        generateMaskFrom2DPoints(kStep2D, observations, positions, camera, a, b, stats);
        getMaskedPoints(pyramid, stats);
        // Here the mask alone keeps corners away from old points: each masked keypoint is taken
        // over, with neither the per-cell limit nor maxPoints applied.
        if (detectorSettings.skipPointFiltering) {
            for (const Keypoint& k : keypoints) {
                keypointCoords.push_back(AR::Math::Vec2F(float(k.pos.getItem(0)), float(k.pos.getItem(1))));
                keypointScores.push_back(unsigned(k.score));
            }
        } else {
            admitAndSelect(pyramid.level(0).size(), stats);
        }
        stats.totalTime = totalTiming.getDuration(true);
    }
    mutex.unlock();
}

void KeypointDetector::detectAgainst2DPointsAndDepth(const ImagePyramid& pyramid,
                                                     const ObservedMapPointVector& observations,
                                                     const AR::Common::Image* depth, const Vec2FVector& positions,
                                                     const Camera& camera, const Vec2FVector& a, const Vec2FVector& b,
                                                     KeypointDetectorStats& stats) {
    mutex.lock();
    if (settings->useRobustFastHarris) {
        robust.detectAgainst2DPointsAndDepth(pyramid, observations, depth, positions, camera, a, b, stats);
        mutex.unlock();
        return;
    }
    if (begin(pyramid, stats)) {
        if (depth == nullptr) {
            AR_LOG_ERROR("KeypointDetector::generateMaskFrom2DPointsAndDepth no valid depth image");
        } else {
            maskTiming.beginSection(true);
            sizeFilter(camera);
            interestPointFilter.clear();
            const int depthWidth = depth->getSize().getItem(0);
            // Whole number of image pixels per depth pixel; the shift by 2 below then turns image
            // pixels into mask pixels of four. With a 640 wide camera and a 320 wide depth image
            // the step is 2, so depth column 11 gives 22 >> 2 = 5. Zero width gives step 0 instead
            // of a division by zero.
            const unsigned step = depthWidth > 0 ? unsigned(camera.imageSize.getItem(0)) / unsigned(depthWidth) : 0;
            AR::CV::Image8& mask = interestPointFilter.mask;
            // Holes are written straight into the mask, bypassing the filter's bins, so they
            // cannot be refused or counted as failures. Nonzero mask pixels are closed to
            // detection, which keeps new corners off places without depth.
            OcclusionTests::forEachDepthHole(*depth, [&](int c, int r) {
                const int mx = int((unsigned(c) * step) >> 2);
                const int my = int((unsigned(r) * step) >> 2);
                if (mx >= mask.size().getItem(0) || my >= mask.size().getItem(1)) {
                    AR::Common::logError(mx >= mask.size().getItem(0) ? "nX >= 0 && nX<(int)(mSize(0))"
                                                                      : "nY >= 0 && nY<(int)(mSize(1))",
                                         __FILE__, __PRETTY_FUNCTION__, __LINE__);
                    return;
                }
                mask.at(mx, my) = 255;
            });
            generateMaskFrom2DPoints(kStep2DDepth, observations, positions, camera, a, b, stats);
        }
        getMaskedPoints(pyramid, stats);
        admitAndSelect(pyramid.level(0).size(), stats);
        stats.totalTime = totalTiming.getDuration(true);
    }
    mutex.unlock();
}

void KeypointDetector::detectWithOcclusionHandling(const ImagePyramid& pyramid, const AR::Common::Image* depth,
                                                   const SourceMapPointSet& points, const SourceMap& map,
                                                   const ObservedMapPointVector& observations, const Camera& camera,
                                                   const Vec2FVector& positions, const MapPointUniqueIdVector& ids,
                                                   const Pose& pose, int level, const Vec2FVector& a,
                                                   const Vec2FVector& b, KeypointDetectorStats& stats) {
    mutex.lock();
    if (settings->useRobustFastHarris) {
        robust.detectWithOcclusionHandling(pyramid, depth, points, map, observations, camera, positions, ids, pose,
                                           level, a, b, stats);
        mutex.unlock();
        return;
    }
    if (begin(pyramid, stats)) {
        maskTiming.beginSection(true);
        // Decides how the whole call tests visibility: by the depth image, or by the depth mask
        // drawn from the map points. The image is kept by pointer and set anew on each call.
        const bool depthTest = occlusion.setDepthImage(depth, pyramid.level(0).size());
        sizeFilter(camera);
        occlusion.prepareDepthMask(camera);
        occlusion.drawDepthMask(depthTest, points, pose, observations, camera, positions, ids, stageTiming, stats);
        // A lost point frees its surroundings for new corners, and a found one with a score of at
        // least 100 blocks them. A point found with a lower score does neither.
        for (const ObservedMapPoint& o : observations) {
            if (!isInsideBorder(o.posPix, camera)) continue;
            if (o.status != ObservedMapPoint::STATUS_FOUND)
                releaseRegion(o.posPix);
            else if (o.score >= 100.0f)
                addOld(o.posPix);
        }
        // Must come after the mask is drawn and before the walk, because expectVisibility reads
        // the threshold of each cell.
        occlusion.getDepthMask().computeThresholds();

        stageTiming.beginSection(true);
        // Asked once before the walk, so a missing level is reported a single time and not for
        // each point. Undecided points then count as not located, and their regions are released.
        const bool levelValid = OcclusionTests::hasLevel(pyramid, level);
        occlusion.walkVisibility(
            depthTest, interestPointFilter, points, camera, positions, ids, pose,
            [&](const SourceMapPoint& point, float& score) {
                return levelValid && verifyMapPoint(pyramid, camera, level, 1, point, map, pose, score);
            },
            [&](const AR::Math::Vec2F& p, bool located) {
                if (!located)
                    releaseRegion(p);
                else if (!interestPointFilter.addOldUntestedPoint(p))
                    ++failures;
            },
            visibilityStats, &failures);
        visibilityTime(stats) = stageTiming.getDuration(true);
        OcclusionTests::logVisibility(positions.size(), visibilityStats);
        for (const AR::Math::Vec2F& p : a) addOld(p);
        for (const AR::Math::Vec2F& p : b) addOld(p);
        warnFailures(kStepOcclusion, size_t(observations.size()) + positions.size() + a.size() + b.size());

        // Released regions are free for detection even where old points were stamped.
        AR::CV::Image8& mask = interestPointFilter.mask;
        // Has to follow the last addOld and precede getMaskedPoints. A released region wins over
        // any old point, including those from a and b, whatever the order in which they were
        // entered.
        const AR::CV::Image8& bad = interestPointFilter.maskBad;
        for (int y = 0; y < mask.size().getItem(1); ++y) {
            unsigned char* m = mask.pixels(0, y);
            const unsigned char* r = bad.pixels(0, y);
            for (int x = 0; x < mask.size().getItem(0); ++x)
                if (r[x] != 0) m[x] = 0;
        }
        // Spans everything since the mask timer was started, so it includes the depth mask and
        // visibility times that are also reported on their own.
        stats.maskGenerationTime = maskTiming.getDuration(true);
        getMaskedPoints(pyramid, stats);
        admitAndSelect(pyramid.level(0).size(), stats);
        stats.totalTime = totalTiming.getDuration(true);
    }
    mutex.unlock();
}

// Detection without any tracked points. The plain path refreshes detectorSettings first, since the
// base reads them by reference; the robust path ignores useGrid.
void KeypointDetector::detect(const ImagePyramid& pyramid, STATS& stats, bool useGrid) {
    if (!settings->useRobustFastHarris) {
        mutex.lock();
        fillDetectorConfig(*settings, detectorSettings, false);
        mutex.unlock();
        AR::CV::FASTHarris::detect(pyramid, stats, useGrid);
        return;
    }
    // The statistics stay as they are.
    robust.detectUntracked(pyramid);
}

// The list is chosen by the settings in force now, not by those of the last detection, so read it
// before switching between the detectors. The reference is to the detector's own vector, which
// later detections refill.
const AR::CV::FASTHarris::KeypointCoordVector& KeypointDetector::getKeypoints() const {
    if (settings->useRobustFastHarris) return robust.getKeypoints();
    return keypointCoords;
}

// Takes no lock; detectWithOcclusionHandling calls it with the mutex already held. It uses the
// same finder as that detection.
bool KeypointDetector::verifyMapPoint(const ImagePyramid& pyramid, const Camera& camera, int level, int radius,
                                      const SourceMapPoint& point, const SourceMap& map, const Pose& pose,
                                      float& score) {
    return OcclusionTests::verify(finder, config, pyramid, camera, level, radius, point, map, pose, score);
}

}  // namespace SLAM
