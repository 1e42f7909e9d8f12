/*
 * Finds new corners in an image pyramid with the FAST/Harris base detector while passing it the
 * image positions that are already in use. A detectAgainst... or detectWithOcclusionHandling call
 * takes the lock, lets begin reset the results and settings, has a mask generator append the known
 * positions to tracked, and ends in finish, which hands that list to the base's update. The order
 * matters: the generators append without clearing, so they rely on begin having emptied the list.
 * Settings are read through a pointer at every detection, so a changed value takes effect with the
 * next call.
 */
#include "SLAM/detectors/RobustKeypointDetector.h"

#include "AR/CV/CameraFrustum.h"
#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"

namespace SLAM {

// The settings pointer starts at the block inside nConfig and is read again on every detection, so
// nConfig has to outlive the detector.
RobustKeypointDetector::RobustKeypointDetector(Config_Vesko& nConfig)
    : AR::CV::RobustFASTHarris(detectorSettings),
      config(nConfig),
      settings(&nConfig.KeypointDetector),
      finder(nConfig),
      detectorConfig(AR::CV::RobustFASTHarris::getDefaultConfig()),
      lastBudget(0) {
    fillDetectorConfig(*settings, detectorSettings, true);
    fillDetectorConfig(*settings, detectorConfig.cornerConfig, true);
    // A configured -1 turns into 4294967295 in this cast. That value never reaches update, because
    // begin first replaces it with the maximum resolved for the image size.
    detectorConfig.maxFeaturesInCell = uint32_t(settings->maxPointsPerCell);
    interestPointFilter.prealloc(16384);
    tracked.reserve(4096);
}

RobustKeypointDetector::~RobustKeypointDetector() = default;

// Keeps the pointer, not a copy: the source must stay alive until another one is set. Null goes
// back to the configuration's own block. The lock matters because begin and finish both read the
// pointer, and a switch between them would mix two sets of settings in one detection.
void RobustKeypointDetector::setSettingsSource(const Config_Vesko::KeypointDetectorSettings* source) {
    mutex.lock();
    settings = source != nullptr ? source : &config.KeypointDetector;
    mutex.unlock();
}

// Expects the caller to hold the mutex. Results are cleared before the pyramid is checked, so an
// empty pyramid leaves empty lists instead of those of the previous image, and the caller must
// then skip finish. The total time started here is read in finish.
bool RobustKeypointDetector::begin(const ImagePyramid& pyramid, KeypointDetectorStats& stats) {
    totalTiming.beginSection(true);
    stats = KeypointDetectorStats();
    keypointCoords.clear();
    keypointScores.clear();
    tracked.clear();
    visibilityStats = VisibilityStats();
    // Refilled for every image, ahead of the per-cell check that works on these settings.
    fillDetectorConfig(*settings, detectorSettings, false);
    if (pyramid.numLevels() == 0) {
        AR::Common::logError("index<current_size", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        return false;
    }
    // The per-cell maximum is resolved in the detector's own settings, never
    // in the shared configuration, and handed on resolved.
    checkMaxPointsPerCell(pyramid.level(0).size());
    // The fill comes first and the resolved maximum goes over it; in the other order the fill
    // could put the raw setting back. With -1 configured and an image 600 pixels high, both fields
    // below end up as 28.
    fillDetectorConfig(*settings, detectorConfig.cornerConfig, false);
    detectorConfig.cornerConfig.maxPointsPerCell = detectorSettings.maxPointsPerCell;
    detectorConfig.maxFeaturesInCell = uint32_t(detectorSettings.maxPointsPerCell);
    return true;
}

void RobustKeypointDetector::finish(const ImagePyramid& pyramid, KeypointDetectorStats& stats) {
    // Known positions are added on top of the configured maximum: maxPoints 150 with 40 tracked
    // entries gives 190. Entries are counted, not distinct places, so a position entered twice
    // raises the budget by two.
    lastBudget = unsigned(settings->maxPoints) + tracked.size();
    update(pyramid, tracked, lastBudget, detectorConfig);
    stats.totalTime = totalTiming.getDuration(true);
}

void RobustKeypointDetector::detectAgainstMap(const ImagePyramid& pyramid, const Pose& pose, const SourceMap* map,
                                              const Camera& camera, const Vec2FVector& a, const Vec2FVector& b,
                                              KeypointDetectorStats& stats) {
    // Held from begin to finish because tracked, the settings copies and the result lists are
    // members shared by all calls. It is released by hand, so a return added in between would
    // leave it locked.
    mutex.lock();
    if (begin(pyramid, stats)) {
        generateMaskedPoints(pose, map, camera, a, b, stats, tracked);
        finish(pyramid, stats);
    }
    mutex.unlock();
}

void RobustKeypointDetector::detectAgainst2DPoints(const ImagePyramid& pyramid,
                                                   const ObservedMapPointVector& observations,
                                                   const Vec2FVector& positions, const Camera& camera,
                                                   const Vec2FVector& a, const Vec2FVector& b,
                                                   KeypointDetectorStats& stats) {
    mutex.lock();
    if (begin(pyramid, stats)) {
        generateMaskFrom2DPoints(observations, positions, camera, a, b, stats, tracked);
        finish(pyramid, stats);
    }
    mutex.unlock();
}

// With a null depth image the generator reports an error and adds nothing, not even a and b;
// finish still runs, so corners are then detected with an empty tracked list.
void RobustKeypointDetector::detectAgainst2DPointsAndDepth(const ImagePyramid& pyramid,
                                                           const ObservedMapPointVector& observations,
                                                           const AR::Common::Image* depth,
                                                           const Vec2FVector& positions, const Camera& camera,
                                                           const Vec2FVector& a, const Vec2FVector& b,
                                                           KeypointDetectorStats& stats) {
    mutex.lock();
    if (begin(pyramid, stats)) {
        generateMaskFrom2DPointsAndDepth(observations, depth, positions, camera, a, b, stats, tracked);
        finish(pyramid, stats);
    }
    mutex.unlock();
}

void RobustKeypointDetector::detectWithOcclusionHandling(
    const ImagePyramid& pyramid, const AR::Common::Image* depth, const SourceMapPointSet& points, const SourceMap& map,
    const ObservedMapPointVector& observations, const Camera& camera, const Vec2FVector& positions,
    const MapPointUniqueIdVector& ids, const Pose& pose, int level, const Vec2FVector& a, const Vec2FVector& b,
    KeypointDetectorStats& stats) {
    mutex.lock();
    if (begin(pyramid, stats)) {
        generateMaskWithOcclusionHandling(pyramid, depth, points, map, observations, camera, positions, ids, pose,
                                          level, a, b, stats, tracked);
        finish(pyramid, stats);
    }
    mutex.unlock();
}

// Enters the projections of the map points, then a and b. The pose takes world points into the
// camera; its inverse places the frustum. Without distortion, a camera-space point (0.2, 0.1, 2.0)
// with focal length 500 lands 50 pixels right of and 25 below the principal point. A null map adds
// no projections.
void RobustKeypointDetector::generateMaskedPoints(const Pose& pose, const SourceMap* map, const Camera& camera,
                                                  const Vec2FVector& a, const Vec2FVector& b,
                                                  KeypointDetectorStats& stats, TrackedVector& out) {
    maskTiming.beginSection(true);
    if (map != nullptr) {
        AR::CV::CameraFrustum<float> frustum;
        frustum.set(camera, pose.inverse(), 0.01f, 10000.0f, false);
        const float fx = camera.focalLength.getItem(0), fy = camera.focalLength.getItem(1);
        const float cx = camera.principalPoint.getItem(0), cy = camera.principalPoint.getItem(1);
        for (const SourceMapPoint::Ptr& point : map->getMapPointSet().getMapPoints()) {
            const AR::Math::Vec3F& P = point->getPosition();
            // Tested before the division by the camera-space z below, so points outside the
            // frustum are not projected.
            if (!frustum.isInside(P)) continue;
            const AR::Math::Vec3F X = pose * P;
            const float iz = 1.0f / X.getItem(2);
            const Camera::Vec2 d = camera.distort(Camera::Vec2(X.getItem(0) * iz, X.getItem(1) * iz));
            const AR::Math::Vec2F pixel(fx * d.getItem(0) + cx, fy * d.getItem(1) + cy);
            if (isInsideBorder(pixel, camera)) out.push_back(pixel);
        }
    }
    // Unlike the projections, a and b are entered without a border test.
    for (const AR::Math::Vec2F& p : a) out.push_back(p);
    for (const AR::Math::Vec2F& p : b) out.push_back(p);
    // Stored in gridFilterTime, while the other generators report through maskGenerationTime.
    stats.gridFilterTime = maskTiming.getDuration(true);
}

// Observations count only when found and inside the border, positions only need to be inside, and
// a and b are taken as they are. Nothing is cleared here, which lets the depth variant put its
// holes into the list first.
void RobustKeypointDetector::generateMaskFrom2DPoints(const ObservedMapPointVector& observations,
                                                      const Vec2FVector& positions, const Camera& camera,
                                                      const Vec2FVector& a, const Vec2FVector& b,
                                                      KeypointDetectorStats& stats, TrackedVector& out) {
    maskTiming.beginSection(true);
    for (const ObservedMapPoint& o : observations)
        if (o.status == ObservedMapPoint::STATUS_FOUND && isInsideBorder(o.posPix, camera)) out.push_back(o.posPix);
    for (const AR::Math::Vec2F& p : positions)
        if (isInsideBorder(p, camera)) out.push_back(p);
    for (const AR::Math::Vec2F& p : a) out.push_back(p);
    for (const AR::Math::Vec2F& p : b) out.push_back(p);
    stats.maskGenerationTime = maskTiming.getDuration(true);
}

void RobustKeypointDetector::generateMaskFrom2DPointsAndDepth(const ObservedMapPointVector& observations,
                                                              const AR::Common::Image* depth,
                                                              const Vec2FVector& positions, const Camera& camera,
                                                              const Vec2FVector& a, const Vec2FVector& b,
                                                              KeypointDetectorStats& stats, TrackedVector& out) {
    if (depth == nullptr) {
        AR_LOG_ERROR("RobustKeypointDetector::generateMaskFrom2DPointsAndDepth no valid depth image");
        return;
    }
    const int depthWidth = depth->getSize().getItem(0);
    // Whole-number ratio of camera width to depth width, used for columns and rows alike. With 640
    // over 320 the step is 2, so a hole at (101, 51) is entered as pixel (202, 102). A zero width
    // gives step 0 instead of a division by zero.
    const unsigned step = depthWidth > 0 ? unsigned(camera.imageSize.getItem(0)) / unsigned(depthWidth) : 0;
    OcclusionTests::forEachDepthHole(*depth, [&](int c, int r) {
        out.push_back(AR::Math::Vec2F(float(unsigned(c) * step), float(unsigned(r) * step)));
    });
    generateMaskFrom2DPoints(observations, positions, camera, a, b, stats, out);
}

void RobustKeypointDetector::generateMaskWithOcclusionHandling(
    const ImagePyramid& pyramid, const AR::Common::Image* depth, const SourceMapPointSet& points, const SourceMap& map,
    const ObservedMapPointVector& observations, const Camera& camera, const Vec2FVector& positions,
    const MapPointUniqueIdVector& ids, const Pose& pose, int level, const Vec2FVector& a, const Vec2FVector& b,
    KeypointDetectorStats& stats, TrackedVector& out) {
    maskTiming.beginSection(true);
    // False for a null or empty depth image. The same answer goes to the drawing and to the
    // visibility walk, so both follow the same case.
    const bool depthTest = occlusion.setDepthImage(depth, pyramid.level(0).size());
    const AR::Math::Vec2I cameraSize(int(camera.imageSize.getItem(0)), int(camera.imageSize.getItem(1)));
    if (interestPointFilter.getImageSize() == cameraSize)
        interestPointFilter.clear();
    else
        interestPointFilter.setSize(cameraSize);
    occlusion.prepareDepthMask(camera);
    occlusion.drawDepthMask(depthTest, points, pose, observations, camera, positions, ids, stageTiming, stats);
    // Inside the border, only a found observation scoring below 100 is left out: found with 99 is
    // skipped, found with 100 is entered.
    for (const ObservedMapPoint& o : observations) {
        if (!isInsideBorder(o.posPix, camera)) continue;
        // Unlocated points are kept free of new corners too.
        if (o.status != ObservedMapPoint::STATUS_FOUND || o.score >= 100.0f) out.push_back(o.posPix);
    }
    // Needs the depths drawn above and has to precede the walk, since a cell's threshold is
    // derived from the range of depths drawn into it.
    occlusion.getDepthMask().computeThresholds();

    stageTiming.beginSection(true);
    // Checked once for the whole walk; with an invalid level the callback answers false without
    // touching the pyramid.
    const bool levelValid = OcclusionTests::hasLevel(pyramid, level);
    occlusion.walkVisibility(
        depthTest, interestPointFilter, points, camera, positions, ids, pose,
        [&](const SourceMapPoint& point, float& score) {
            return levelValid && verifyMapPoint(pyramid, camera, level, 1, point, map, pose, score);
        },
        [&](const AR::Math::Vec2F& p, bool located) {
            // An unlocated point is kept free of new corners twice over.
            out.push_back(p);
            if (!located) out.push_back(p);
        },
        visibilityStats, nullptr);
    visibilityTime(stats) = stageTiming.getDuration(true);
    OcclusionTests::logVisibility(positions.size(), visibilityStats);
    for (const AR::Math::Vec2F& p : a) out.push_back(p);
    for (const AR::Math::Vec2F& p : b) out.push_back(p);
    stats.maskGenerationTime = maskTiming.getDuration(true);
}

// Takes no lock, because the walk calls it while the detection already holds the mutex. It works
// on the member finder, so it shares that state with a running detection.
bool RobustKeypointDetector::verifyMapPoint(const ImagePyramid& pyramid, const Camera& camera, int level, int radius,
                                            const SourceMapPoint& point, const SourceMap& map, const Pose& pose,
                                            float& score) {
    return OcclusionTests::verify(finder, config, pyramid, camera, level, radius, point, map, pose, score);
}

// The list stays empty after begin, so the budget is maxPoints alone. lastBudget keeps the value
// of the last finish, and the timings are dropped.
void RobustKeypointDetector::detectUntracked(const ImagePyramid& pyramid) {
    mutex.lock();
    KeypointDetectorStats unused;
    if (begin(pyramid, unused)) update(pyramid, tracked, unsigned(settings->maxPoints), detectorConfig);
    mutex.unlock();
}

}  // namespace SLAM
