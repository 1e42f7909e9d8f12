// The robust twin of the SLAM keypoint detector: the same four detections, but
// what the plain detector enters into its mask is collected here as a list of
// tracked positions for the robust FAST/Harris detector, which finds new
// corners away from them. Carried and called by the SLAM keypoint detector.
#ifndef SLAM_ROBUSTKEYPOINTDETECTOR_H
#define SLAM_ROBUSTKEYPOINTDETECTOR_H

#include "SLAM/common/Camera.h"
#include "SLAM/config/Config_Vesko.h"
#include "SLAM/common/ImagePyramid.h"
#include "SLAM/common/MapIdentifiers.h"
#include "SLAM/mappointfinder/MapPointFinder.h"
#include "SLAM/records/ObservedMapPoint.h"
#include "SLAM/detectors/OcclusionTests.h"
#include "SLAM/common/Pose.h"
#include "SLAM/map/SourceMap.h"
#include "SLAM/records/TrackingResults.h"

#include "AR/CV/RobustFASTHarris.h"
#include "AR/Common/Image.h"
#include "AR/Common/RefCounterT.h"

namespace SLAM {

// Holds the detector's own settings so that they exist before the detector
// base that keeps a reference to them.
struct KeypointDetectorSettingsHolder {
    AR::CV::FASTHarris::CONFIG detectorSettings;
};

class RobustKeypointDetector : public AR::Common::RefCounterT<AR::Common::RefCounterHelper::AccessProtector_ThreadSafe>,
                               private KeypointDetectorSettingsHolder,
                               public AR::CV::RobustFASTHarris {
public:
    typedef OcclusionTests::VisibilityStats VisibilityStats;
    typedef AR::CV::RobustFASTHarris::Vec2FVector TrackedVector;

    explicit RobustKeypointDetector(Config_Vesko& config);
    ~RobustKeypointDetector() override;

    void detectAgainstMap(const ImagePyramid& pyramid, const Pose& pose, const SourceMap* map, const Camera& camera,
                          const Vec2FVector& a, const Vec2FVector& b, KeypointDetectorStats& stats);
    void detectAgainst2DPoints(const ImagePyramid& pyramid, const ObservedMapPointVector& observations,
                               const Vec2FVector& positions, const Camera& camera, const Vec2FVector& a,
                               const Vec2FVector& b, KeypointDetectorStats& stats);
    void detectAgainst2DPointsAndDepth(const ImagePyramid& pyramid, const ObservedMapPointVector& observations,
                                       const AR::Common::Image* depth, const Vec2FVector& positions,
                                       const Camera& camera, const Vec2FVector& a, const Vec2FVector& b,
                                       KeypointDetectorStats& stats);
    void detectWithOcclusionHandling(const ImagePyramid& pyramid, const AR::Common::Image* depth,
                                     const SourceMapPointSet& points, const SourceMap& map,
                                     const ObservedMapPointVector& observations, const Camera& camera,
                                     const Vec2FVector& positions, const MapPointUniqueIdVector& ids, const Pose& pose,
                                     int level, const Vec2FVector& a, const Vec2FVector& b,
                                     KeypointDetectorStats& stats);

    // The collecting steps; each appends to tracked.
    void generateMaskedPoints(const Pose& pose, const SourceMap* map, const Camera& camera, const Vec2FVector& a,
                              const Vec2FVector& b, KeypointDetectorStats& stats, TrackedVector& tracked);
    void generateMaskFrom2DPoints(const ObservedMapPointVector& observations, const Vec2FVector& positions,
                                  const Camera& camera, const Vec2FVector& a, const Vec2FVector& b,
                                  KeypointDetectorStats& stats, TrackedVector& tracked);
    void generateMaskFrom2DPointsAndDepth(const ObservedMapPointVector& observations, const AR::Common::Image* depth,
                                          const Vec2FVector& positions, const Camera& camera, const Vec2FVector& a,
                                          const Vec2FVector& b, KeypointDetectorStats& stats, TrackedVector& tracked);
    void generateMaskWithOcclusionHandling(const ImagePyramid& pyramid, const AR::Common::Image* depth,
                                           const SourceMapPointSet& points, const SourceMap& map,
                                           const ObservedMapPointVector& observations, const Camera& camera,
                                           const Vec2FVector& positions, const MapPointUniqueIdVector& ids,
                                           const Pose& pose, int level, const Vec2FVector& a, const Vec2FVector& b,
                                           KeypointDetectorStats& stats, TrackedVector& tracked);

    bool verifyMapPoint(const ImagePyramid& pyramid, const Camera& camera, int level, int radius,
                        const SourceMapPoint& point, const SourceMap& map, const Pose& pose, float& score);

    // The settings block read at every call: null names the configuration's.
    // The caller keeps the block alive while it is in use.
    void setSettingsSource(const Config_Vesko::KeypointDetectorSettings* source);

    // The robust detection with nothing tracked and the plain budget; no
    // statistics.
    void detectUntracked(const ImagePyramid& pyramid);

    // The settings of the last detection: the per-cell maximum resolved by
    // the image height.
    const AR::CV::RobustFASTHarris::DetectorConfig& getDetectorConfig() const { return detectorConfig; }
    // The budget handed to the last robust detection.
    unsigned getLastBudget() const { return lastBudget; }
    const TrackedVector& getTrackedPositions() const { return tracked; }
    const VisibilityStats& getVisibilityStats() const { return visibilityStats; }

private:
    // Lock held: refreshes the settings, resolves the per-cell maximum, zeroes
    // the statistics and the results; false for an empty pyramid.
    bool begin(const ImagePyramid& pyramid, KeypointDetectorStats& stats);
    // Lock held: the robust detection with the collected list.
    void finish(const ImagePyramid& pyramid, KeypointDetectorStats& stats);

    Config_Vesko& config;
    const Config_Vesko::KeypointDetectorSettings* settings;
    OcclusionTests occlusion;
    MapPointFinder finder;
    AR::CV::RobustFASTHarris::DetectorConfig detectorConfig;
    TrackedVector tracked;
    VisibilityStats visibilityStats;
    unsigned lastBudget;
};

}  // namespace SLAM

#endif
