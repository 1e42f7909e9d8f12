// The read-only map copy that the map manager hands to a tracker client: at
// most 64 keyframes, the map points they see with only the observations those
// keyframes made (one shared observation pool), all anchors, the stereo groups
// and a snapshot of the source map's summary data. Filled only by the map
// copier and refilled in place; valid only while its source map exists.
#ifndef SLAM_MAP_H
#define SLAM_MAP_H

#include "SLAM/trackermap/AnchorPoint.h"
#include "SLAM/common/Camera.h"
#include "SLAM/trackermap/Keyframe.h"
#include "SLAM/common/MapId.h"
#include "SLAM/common/MapIdentifiers.h"
#include "SLAM/trackermap/MapPoint.h"
#include "SLAM/map/SourceKeyframeSet.h"
#include "SLAM/map/SourceMap.h"

#include "AR/Common/ArrayView.h"
#include "AR/Common/FlatMap.h"
#include "AR/Common/Map.h"
#include "AR/Common/SmallVector.h"
#include "AR/Common/TimeStamp.h"
#include "AR/Common/Vector.h"

#include <cstdint>

namespace SLAM {

class Map {
public:
    static constexpr uint32_t MAX_KEYFRAMES = 64;
    static constexpr uint32_t RESERVED_MAP_POINTS = 1024;
    static constexpr uint32_t RESERVED_OBSERVATIONS = 1024;
    static constexpr uint32_t RESERVED_ANCHORS = 100;

    typedef AR::Common::SmallVector<Keyframe, MAX_KEYFRAMES> KeyframeVector;
    typedef AR::Common::SmallVector<KeyframeId::UniqueId, MAX_KEYFRAMES> KeyframeUniqueIdVector;
    typedef AR::Common::SmallVector<const Keyframe*, MAX_KEYFRAMES> KeyframePointerVector;
    typedef AR::Common::SmallVector<KeyframeId::UniqueId, 2> StereoUniqueIdVector;
    typedef AR::Common::Vector<MapPoint> MapPointVector;
    typedef AR::Common::Vector<MapPoint::Observation> ObservationVector;
    typedef AR::Common::Vector<AnchorPoint> AnchorVector;
    typedef AR::Common::Map<uint16_t, KeyframeId::UniqueId> PrimaryOfSecondaryTable;
    typedef AR::Common::Map<uint16_t, StereoUniqueIdVector> StereoKeyframeGroupTable;

    Map();
    Map(const Map&) = delete;
    Map& operator=(const Map&) = delete;

    // Empty, with the reserved capacities kept.
    void clear();
    // Bit 1: map points and keyframes; bit 2: keyframes.
    bool isInitialized(unsigned int mode) const;

    // The index in getMapPoints(), or the number of map points when absent.
    uint32_t getMapPointIndex(MapPointId::UniqueId uniqueId) const;
    const MapPoint* getMapPoint(MapPointId::UniqueId uniqueId) const;
    // The index in getKeyframes(), or the number of keyframes when absent.
    uint32_t getKeyframeIndex(KeyframeId::UniqueId uniqueId) const;
    const Keyframe* getKeyframe(KeyframeId::UniqueId uniqueId) const;
    // The secondaries of id's group then its primary; empty for an id that is
    // neither a primary of the copy nor a recorded secondary.
    StereoUniqueIdVector getStereoPairKeyframeIds(KeyframeId::UniqueId uniqueId) const;
    KeyframePointerVector getKeyframesByGroup(int groupId) const;
    void addStereoKeyframeGroup(KeyframeId::UniqueId primary, const StereoUniqueIdVector& secondaries);
    // Rebuilds the id indexes of the keyframes and map points.
    void updateInternals();

    const KeyframeVector& getKeyframes() const { return keyframes; }
    const MapPointVector& getMapPoints() const { return mapPoints; }
    const ObservationVector& getObservationPool() const { return observations; }
    const AnchorVector& getAnchors() const { return anchors; }
    const MapId& getMapId() const { return mapId; }
    uint32_t getMapRevision() const { return mapRevision; }
    uint32_t getGbaRevision() const { return gbaRevision; }
    uint32_t getLoopCloserRevision() const { return loopCloserRevision; }
    // The source map's structure change counter at copy time.
    uint32_t getStructureChangeCounter() const { return structureChangeCounter; }
    AR::Common::TimeStamp getRevisionTimeStamp() const { return revisionTimeStamp; }
    float getMapScaleFactor() const { return mapScaleFactor; }
    uint32_t getNumSourceKeyframes() const { return numSourceKeyframes; }
    uint32_t getNumSourceMapPoints() const { return numSourceMapPoints; }
    const SourceKeyframeSet::Stats& getKeyframeSetStats() const { return keyframeSetStats; }
    const SourceMap::BundleAdjustmentInfo& getBundleAdjustmentInfo() const { return bundleAdjustmentInfo; }
    const AR::Common::ArrayView<const Camera>& getCameras() const { return cameras; }
    int getActiveKeyframeGroupId() const { return activeKeyframeGroupId; }
    const PrimaryOfSecondaryTable& getPrimaryOfSecondary() const { return primaryOfSecondary; }
    const StereoKeyframeGroupTable& getStereoKeyframeGroups() const { return stereoKeyframeGroups; }
    uint32_t getMapPointIndexBucketCount() const { return mapPointIndexById.bucket_count(); }

private:
    friend class MapCopier;
    friend class MapPoint;

    KeyframeVector keyframes;
    KeyframeUniqueIdVector keyframesIds;
    MapPointVector mapPoints;
    AR::Common::FlatMap<MapPointId::UniqueId, uint32_t> mapPointIndexById;
    ObservationVector observations;
    AnchorVector anchors;
    MapId mapId;
    uint32_t mapRevision;
    uint32_t gbaRevision;
    uint32_t loopCloserRevision;
    uint32_t structureChangeCounter;
    AR::Common::TimeStamp revisionTimeStamp;
    float mapScaleFactor;
    uint32_t numSourceKeyframes;
    uint32_t numSourceMapPoints;
    SourceKeyframeSet::Stats keyframeSetStats;
    SourceMap::BundleAdjustmentInfo bundleAdjustmentInfo;
    AR::Common::ArrayView<const Camera> cameras;
    int activeKeyframeGroupId;
    PrimaryOfSecondaryTable primaryOfSecondary;
    StereoKeyframeGroupTable stereoKeyframeGroups;
};

}  // namespace SLAM

#endif
