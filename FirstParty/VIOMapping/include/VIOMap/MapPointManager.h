// Tracking statistics per map point as the tracker sees it, the decisions made
// from them (outlier, trackability of a new point), the choice of the keyframe
// observation the tracker searches for, and the test whether an out-of-state
// feature counts as a new map point. One per bridge, used on the bridge's
// post-track thread only; no lock.
#ifndef VIOMAP_MAPPOINTMANAGER_H
#define VIOMAP_MAPPOINTMANAGER_H

#include "SLAM/common/Camera.h"
#include "SLAM/trackermap/Map.h"
#include "SLAM/trackermap/MapPoint.h"
#include "SLAM/records/ObservedMapPoint.h"

#include "VIO/features/FeatureDataVIOtoSLAM.h"
#include "VIO/features/Results.h"
#include "VIO/common/SensorFusionTypes.h"

#include "AR/Common/FlatMap.h"
#include "AR/Common/Vector.h"
#include "AR/Math/Vector.h"

#include <cstdint>

namespace VIOMap {

class MapPointManager {
public:
    struct MapPointStatistic {
        uint32_t numInliers;
        uint32_t numOutliers;
        // Of the last tracked test; at creation the point's creation frame.
        uint32_t lastFrameIndex;
        uint32_t numTracked;
        uint32_t numNotTracked;
        uint32_t numSteps;
    };

    // "Vesko.SLAM.newMapPointSelectionMode.mode".
    enum NEW_MAP_POINT_CHECK_MODE : int32_t {
        NEW_MAP_POINT_CHECK_WINDOW_MEASUREMENTS = 0,
        NEW_MAP_POINT_CHECK_SLIDING_WINDOW_UPDATE = 1,
        NEW_MAP_POINT_CHECK_RANKED = 2
    };

    // A tracked test within this many pixels of the projection is an inlier.
    static constexpr float INLIER_PIXELS = 7.5f;
    // Tests before the outlier decision is made.
    static constexpr uint32_t MIN_TESTS_FOR_OUTLIER = 30;
    // The trackability of a new point is judged when this step is recorded.
    static constexpr uint32_t TRACKABILITY_STEP = 4;
    // cos(30 degrees): observations this close to the current viewing
    // direction compete by depth ratio.
    static constexpr float COS_SIMILAR_VIEW = 0.8660254f;
    // Observations closer to the image border than this (level 0) are not used.
    static constexpr int BORDER_PIXELS = 9;

    MapPointManager();

    // Created on first use; mapPoint must not be null.
    MapPointStatistic& getMapPointStatistic(const SLAM::MapPoint* mapPoint);
    // position: the point in the map frame; measurement: undistorted
    // normalised. Projects with the results' map-to-camera pose of the first
    // camera whatever the camera index.
    void updateMappointStats(const SLAM::MapPoint* mapPoint, const AR::Math::Vec3F& position,
                             const AR::Math::Vec2F& measurement, const VIO::Results& results, int cameraIndex,
                             const SLAM::Camera& camera, int frameIndex, bool tracked, bool tested, uint32_t step);
    bool shallMakeOutlier(const SLAM::MapPoint* mapPoint);
    bool newMapPointTrackability(const SLAM::MapPoint* mapPoint);
    // pose: map to current camera; imageSize: width, height. Null with status
    // set when no observation can be used; on success status is left alone.
    const SLAM::MapPoint::Observation* getBestObservation(const SLAM::MapPoint& mapPoint, const SLAM::Map& map,
                                                          const VIO::SE3Pose& pose, int level,
                                                          SLAM::ObservedMapPoint::STATUS& status,
                                                          const AR::Math::Vec2F& imageSize);
    static bool checkIfNewMapPoint(const VIO::VIOOutStateFeatureData& feature, const NEW_MAP_POINT_CHECK_MODE& mode,
                                   AR::Math::Vec3F& position);

    uint32_t getNumStatistics() const { return statistics.size(); }

private:
    typedef AR::Common::FlatMap<uint32_t, MapPointStatistic> StatisticMap;

    StatisticMap statistics;
    AR::Common::Vector<const SLAM::MapPoint::Observation*> tmpObservations;
    AR::Common::Vector<float> depthRatios;
};

}  // namespace VIOMap

#endif
