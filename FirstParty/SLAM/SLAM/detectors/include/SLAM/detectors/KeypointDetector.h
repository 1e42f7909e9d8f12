// FAST/Harris corners in a new keyframe's pyramid as candidates for new map
// points, away from what the map already knows there: projected map points,
// points the tracker follows, located observations, pixels without depth and,
// with occlusion handling, map points that should be visible. Old points are
// entered into the interest-point filter's mask first; new corners are
// admitted per grid cell and overall. With useRobustFastHarris every detection
// goes to the robust twin instead.
#ifndef SLAM_KEYPOINTDETECTOR_H
#define SLAM_KEYPOINTDETECTOR_H

#include "SLAM/detectors/RobustKeypointDetector.h"

#include "AR/Common/SmartPtr.h"

namespace SLAM {

class KeypointDetector : public AR::Common::RefCounterT<AR::Common::RefCounterHelper::AccessProtector_ThreadSafe>,
                         private KeypointDetectorSettingsHolder,
                         public AR::CV::FASTHarris {
public:
    typedef AR::Common::SmartPtr<KeypointDetector> Ptr;
    typedef OcclusionTests::VisibilityStats VisibilityStats;

    typedef Config_Vesko::KeypointDetectorSettings Settings;

    // The configuration outlives the detector; it is read at every call and
    // never written.
    explicit KeypointDetector(Config_Vesko& config);
    ~KeypointDetector() override;

    void detectAgainstMap(const ImagePyramid& pyramid, const Pose& pose, const SourceMap* map, const Camera& camera,
                          const Vec2FVector& a, const Vec2FVector& b, KeypointDetectorStats& stats);
    void detectAgainst2DPoints(const ImagePyramid& pyramid, const ObservedMapPointVector& observations,
                               const Vec2FVector& positions, const Camera& camera, const Vec2FVector& a,
                               const Vec2FVector& b, KeypointDetectorStats& stats);
    void detectAgainst2DPointsAndDepth(const ImagePyramid& pyramid, const ObservedMapPointVector& observations,
                                       const AR::Common::Image* depth, const Vec2FVector& positions,
                                       const Camera& camera, const Vec2FVector& a, const Vec2FVector& b,
                                       KeypointDetectorStats& stats);
    // ids[i] is the map point predicted at positions[i]; level is the pyramid
    // level such a point is verified on.
    void detectWithOcclusionHandling(const ImagePyramid& pyramid, const AR::Common::Image* depth,
                                     const SourceMapPointSet& points, const SourceMap& map,
                                     const ObservedMapPointVector& observations, const Camera& camera,
                                     const Vec2FVector& positions, const MapPointUniqueIdVector& ids, const Pose& pose,
                                     int level, const Vec2FVector& a, const Vec2FVector& b,
                                     KeypointDetectorStats& stats);

    void detect(const ImagePyramid& pyramid, STATS& stats, bool useGrid) override;
    const KeypointCoordVector& getKeypoints() const override;

    bool verifyMapPoint(const ImagePyramid& pyramid, const Camera& camera, int level, int radius,
                        const SourceMapPoint& point, const SourceMap& map, const Pose& pose, float& score);

    // The detection settings in effect: the configuration's block, or this
    // detector's own copy from useSettings until useConfiguredSettings. A user
    // that needs other limits for its detections sets them here, never in the
    // configuration, which other detectors read meanwhile. The robust twin
    // follows the same settings.
    const Settings& getSettings() const { return *settings; }
    bool usesOwnSettings() const { return settings == &ownSettings; }
    void useSettings(const Settings& nSettings);
    void useConfiguredSettings();

    RobustKeypointDetector& getRobustDetector() { return robust; }
    // The settings of the last detection (the per-cell maximum resolved).
    const AR::CV::FASTHarris::CONFIG& getDetectorSettings() const { return detectorSettings; }
    const VisibilityStats& getVisibilityStats() const { return visibilityStats; }
    // Failed entries of the last mask building.
    int getLastFailures() const { return failures; }

private:
    // Lock held: settings refreshed, per-cell maximum resolved, statistics and
    // lists emptied; false for an empty pyramid.
    bool begin(const ImagePyramid& pyramid, KeypointDetectorStats& stats);
    // Sizes the filter to the camera, or clears it.
    void sizeFilter(const Camera& camera);
    // Enters an old point; a refusal counts as a failure.
    void addOld(const AR::Math::Vec2F& p);
    void releaseRegion(const AR::Math::Vec2F& p);
    void warnFailures(const char* step, size_t total) const;
    // New-point admission over the detected corners, then the selection.
    void admitAndSelect(const AR::Math::Vec2I& size0, KeypointDetectorStats& stats);
    void generateMaskFrom2DPoints(const char* step, const ObservedMapPointVector& observations,
                                  const Vec2FVector& positions, const Camera& camera, const Vec2FVector& a,
                                  const Vec2FVector& b, KeypointDetectorStats& stats);

    Config_Vesko& config;
    Settings ownSettings;
    const Settings* settings;
    OcclusionTests occlusion;
    MapPointFinder finder;
    RobustKeypointDetector robust;
    VisibilityStats visibilityStats;
    int failures;
};

}  // namespace SLAM

#endif
