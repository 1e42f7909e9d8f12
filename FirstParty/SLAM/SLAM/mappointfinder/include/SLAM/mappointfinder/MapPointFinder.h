// Finds a known map point again in a new grey image, given the image's pose and
// camera: chooses the keyframe observation whose viewing direction and depth are
// closest to the new view, warps its 8x8 patch from the keyframe pyramid into
// the new view's geometry through the point's tangent plane, and searches a
// window around the predicted projection by NCC (or the contrast-limited
// matcher), an ellipse of candidates, several candidates, or aligns a template
// by ESM. Every search returns an ObservedMapPoint::STATUS; 6 means found, with
// the position in full-resolution pixels.
//
// Source map points (mapper side) and tracker-side copies are both served. A
// finder is used by one thread at a time; the choice of the reference
// observation keeps its scratch per thread. Settings are read from the
// configuration record at every call.
#ifndef SLAM_MAPPOINTFINDER_H
#define SLAM_MAPPOINTFINDER_H

#include "SLAM/common/Camera.h"
#include "SLAM/config/Config_SLAM.h"
#include "SLAM/config/Config_Vesko.h"
#include "SLAM/trackermap/Map.h"
#include "SLAM/common/MapIdentifiers.h"
#include "SLAM/trackermap/MapPoint.h"
#include "SLAM/records/ObservedMapPoint.h"
#include "SLAM/common/Pose.h"
#include "SLAM/map/SourceMap.h"
#include "SLAM/map/SourceMapPoint.h"

#include "AR/CV/Image/Image.h"
#include "AR/CV/Match/NCC.h"
#include "AR/CV/Match/NCCPatch8x8.h"
#include "AR/CV/Match/PatchMatch8x8.h"
#include "AR/Common/Vector.h"
#include "AR/Math/Matrix.h"
#include "AR/Math/Vector.h"

#include <cstdint>

namespace SLAM {

class MapPointFinder {
public:
    typedef ObservedMapPoint::STATUS STATUS;
    typedef Config_SLAM::Config_MapPointFinder::METHOD METHOD;

    explicit MapPointFinder(Config_Vesko& config);
    MapPointFinder(const MapPointFinder&) = delete;
    MapPointFinder& operator=(const MapPointFinder&) = delete;

    // Common arguments: the new image's world-to-camera pose and full-resolution
    // camera, the image at pyramid level `level`, the search radius in pixels of
    // that level, out (full-resolution pixels), and cameraPoint (may be null),
    // which receives the point in the new camera's coordinates.

    // OLD_METHOD: the old template search; any other method the new one (ESM_METHOD
    // searching as NEW_METHOD). The score stays internal in the first form.
    STATUS locatePointMapper(const Pose& pose, const Camera& camera, const AR::CV::Image8& image, int level,
                             const SourceMapPoint& point, const SourceMap& map, int radius, AR::Math::Vec2F& out,
                             AR::Math::Vec3F* cameraPoint, METHOD method);
    STATUS locatePointMapper(const Pose& pose, const Camera& camera, const AR::CV::Image8& image, int level,
                             const SourceMapPoint& point, const SourceMap& map, int radius, AR::Math::Vec2F& out,
                             AR::Math::Vec3F* cameraPoint, float& score, METHOD method);
    // The ellipse search with NEW_METHOD: semi-axes in full-resolution pixels,
    // their directions in the columns of axisDirections, at least
    // minHalfExtent search-level pixels each way.
    STATUS locatePointMapper(const Pose& pose, const Camera& camera, const AR::CV::Image8& image, int level,
                             const SourceMapPoint& point, const SourceMap& map, const AR::Math::Vec2F& semiAxes,
                             const AR::Math::Matrix22F& axisDirections, int minHalfExtent, AR::Math::Vec2F& out,
                             AR::Math::Vec3F* cameraPoint);
    // A tracker-side point, with the reference observation chosen by the caller
    // (observationId, may be null). ESM_METHOD aligns by ESM (no radius);
    // OLD_METHOD warps through the vision library.
    STATUS locatePointTracker(const Pose& pose, const Camera& camera, const AR::CV::Image8& image, int level,
                              const MapPoint& point, const Map& map, const ObservationId::UniqueId* observationId,
                              int radius, AR::Math::Vec2F& out, AR::Math::Vec3F* cameraPoint, float& score,
                              METHOD method);
    // Up to maxCount candidates (positions and scores, best first) with count set;
    // normalised and predicted receive the point's normalised projection and its
    // distorted pixel. A maxCount of 0 returns at once (status 12, count 0,
    // nothing written).
    STATUS locateMultiPointTracker(const Pose& pose, const Camera& camera, const AR::CV::Image8& image, int level,
                                   const MapPoint& point, const Map& map, const ObservationId::UniqueId* observationId,
                                   int radius, AR::Math::Vec2F* positions, AR::Math::Vec2F& normalised,
                                   AR::Math::Vec2F& predicted, AR::Math::Vec3F* cameraPoint, float* scores,
                                   unsigned int maxCount, unsigned int& count, METHOD method);

    // The scale samples of the old search: variance = M2 / count (0 without samples).
    void getStats(float& minimum, float& maximum, float& mean, float& variance) const;

    // ---- the searches (defined for SourceMapPoint with SourceMap and MapPoint with Map) ----

    template <class POINT, class MAP>
    STATUS locatePoint_TemplOld(const Pose& pose, const Camera& camera, const AR::CV::Image8& image, int level,
                                const POINT& point, const MAP& map, const ObservationId::UniqueId* observationId,
                                int radius, AR::Math::Vec2F& out, AR::Math::Vec3F* cameraPoint, float& score,
                                bool useVisionLibrary);
    template <class POINT, class MAP>
    STATUS locatePoint_TemplNew(const Pose& pose, const Camera& camera, const AR::CV::Image8& image, int level,
                                const POINT& point, const MAP& map, const ObservationId::UniqueId* observationId,
                                int radius, AR::Math::Vec2F& out, AR::Math::Vec3F* cameraPoint, float& score,
                                bool useVisionLibrary, METHOD method);
    // The observation seen most like the new view, or null with status 7, 8 or 2.
    template <class POINT, class MAP>
    const typename POINT::Observation* getBestObservation(const POINT& point, const MAP& map, const Pose& pose,
                                                          int level, const Camera& camera, STATUS& status);
    STATUS locatePointEllipse_Templ(const Pose& pose, const Camera& camera, const AR::CV::Image8& image, int level,
                                    const SourceMapPoint& point, const SourceMap& map,
                                    const ObservationId::UniqueId* observationId, const AR::Math::Vec2F& semiAxes,
                                    const AR::Math::Matrix22F& axisDirections, int minHalfExtent, AR::Math::Vec2F& out,
                                    AR::Math::Vec3F* cameraPoint, int& score, bool useVisionLibrary, METHOD method);
    STATUS locatePointByESM(const Pose& pose, const Camera& camera, const AR::CV::Image8& image, int level,
                            const MapPoint& point, const Map& map, const ObservationId::UniqueId* observationId,
                            AR::Math::Vec2F& out, AR::Math::Vec3F* cameraPoint, float& score);

    // Observations named by callers that their points no longer had, by all finders.
    static uint32_t getLostObservationCount();

private:
    struct ScaleStatistics {
        float count;
        float mean;
        float M2;
        float minimum;
        float maximum;
        uint32_t numSamples;
    };

    void addScaleSample(float sample);
    AR::CV::PatchMatch8x8::CONFIG matcherConfig() const;
    // NCC search of the patch around predicted on the search level, or the
    // contrast-limited matcher when a limit is set: the score, the position in out.
    float searchWindow(const AR::CV::Image8& image, const AR::CV::NCCPatch8x8& patch, const AR::Math::Vec2I& predicted,
                       int radius, int varianceThreshold, AR::Math::Vec2F& out);

    AR::CV::NCC ncc;
    AR::CV::PatchMatch8x8 matcher;
    // The multi-point search's candidates, overwritten by each such search.
    AR::Common::Vector<AR::CV::PatchMatch8x8::Match> multiPointMatches;
    ScaleStatistics stats;
    Config_Vesko& config;
    Config_Vesko::TrackerSettings* trackerConfig;
};

// The reference observation a caller named: true with it when usable, true with
// null when none was named (or the invalid id), false with null when the point
// no longer has it (counted and logged) or its keyframe is gone or has no image.
bool getPrecomputedBestObservation(const MapPoint& point, const Map& map, const ObservationId::UniqueId* observationId,
                                   const MapPoint::Observation*& observation);
// The mapper never takes a caller's observation: null, true.
bool getPrecomputedBestObservation(const SourceMapPoint& point, const SourceMap& map,
                                   const ObservationId::UniqueId* observationId,
                                   const SourceMapPoint::Observation*& observation);

}  // namespace SLAM

#endif
