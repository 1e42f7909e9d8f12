// The mapper's own, writable map: keyframes, map points with their
// observations, anchors, the rig cameras, the revision counters that tell
// readers the map changed, the scale, the stereo-group tables, the record of
// every keyframe pose the map ever held, the map voter and two keyframe graphs.
// It has no lock: only the mapper thread, or a task holding exclusive access,
// changes it; trackers read copies.
#ifndef SLAM_SOURCEMAP_H
#define SLAM_SOURCEMAP_H

#include "SLAM/common/Camera.h"
#include "SLAM/config/Config_Vesko.h"
#include "SLAM/map/MapGraph.h"
#include "SLAM/common/MapId.h"
#include "SLAM/common/MapIdentifiers.h"
#include "SLAM/common/Pose.h"
#include "SLAM/map/SourceAnchor.h"
#include "SLAM/map/SourceKeyframeSet.h"
#include "SLAM/map/SourceMapPointSet.h"
#include "SLAM/map/TrajectoryKeyframe.h"

#include "AR/Common/FlatMap.h"
#include "AR/Common/Map.h"
#include "AR/Common/RuntimeUniqueStringId.h"
#include "AR/Common/SmallVector.h"
#include "AR/Common/SmartPtr.h"
#include "AR/Common/TimeStamp.h"
#include "AR/Common/Vector.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

namespace SLAM {

class MapVoter;

class SourceMap {
public:
    static constexpr unsigned int MAX_NUM_CAMERAS = 2;

    typedef AR::Common::SmallVector<Camera, MAX_NUM_CAMERAS> CameraVector;
    // Each maps the primary camera's frame into another camera's; optimisation
    // problems point at the entries, so appending never moves them.
    typedef std::deque<Pose> CameraTransformationList;
    typedef AR::Common::Vector<SourceAnchor::Ptr> AnchorVector;
    // Secondary keyframe unique id to the primary of its stereo group.
    typedef AR::Common::Map<uint16_t, KeyframeId> PrimaryOfSecondaryTable;
    // Primary keyframe unique id to the secondaries of its group.
    typedef AR::Common::Map<uint16_t, KeyframeIdStereoVector> StereoKeyframeGroupTable;
    typedef AR::Common::FlatMap<uint16_t, TrajectoryKeyframe> Trajectory;

    struct BundleAdjustmentInfo {
        BundleAdjustmentInfo() : count(0), first(0.0f), second(0.0f) {}
        uint32_t count;
        float first;
        float second;
    };

    // A new map named after id, or with a generated name when id is null;
    // generation 1.
    static SourceMap* create(Config_Vesko& config, const AR::Common::RuntimeUniqueStringId* id);
    static void destroy(SourceMap* map);

    explicit SourceMap(Config_Vesko& config);
    ~SourceMap();
    SourceMap(const SourceMap&) = delete;
    SourceMap& operator=(const SourceMap&) = delete;

    // Empties keyframes, points, revisions, scale, stereo groups, the voter and
    // the map graph and raises the generation. Anchors, trajectory, cameras,
    // the user's scale, the bundle-adjustment values and the loop closer's
    // graph stay.
    void clear();
    // clear, then the given revision and scale (times the user's scale); false
    // and nothing changed when a count is negative.
    bool clearAndPrepare(int mapRevision, int numMapPoints, int numKeyframes, float scale);

    // Revisions, scale, integrity.
    void incMapRev(const char* caller, bool globalBA);
    void updateMapInfoFromBundleAdjustment(unsigned int count, float first, float second);
    void setMapScaleFactor(float s);
    void setUserDefinedScaleFactor(float val);
    // Bit 1: keyframes and points; bit 2: the first keyframe has ICP features.
    bool isInitialized(unsigned int mode) const;
    // Moves every map point and keyframe; anchors and trajectory stay.
    void transform(const Pose& T);
    // False on any inconsistency found between the sets, keyframes and points.
    bool checkIntegrity() const;
    // An index of 2 or more is reported and gives a default camera.
    const Camera& getCamera(const int cameraIdx) const;
    // A camera equal to camera that lives as long as the map: a rig camera when
    // one is equal, else a copy the map keeps. Keyframes read from map files
    // point at their calibration, which must outlive the reader.
    const Camera& keepCamera(const Camera& camera);

    // Removal and observation state.
    bool removeMapPoint(const MapPointId& id);
    bool makeMapPointOutlier(const MapPointId& id);
    bool removeKeyframe(const KeyframeId& id);
    void removeSecondaryKeyframes(const SourceKeyframe& primaryKeyframe);
    bool removePrimaryKeyframe(const KeyframeId& id);
    // Removes the whole stereo group of any of its keyframes.
    bool removeKeyframeGroup(const KeyframeId& id);
    bool makeObservationInlier(const MapPointId& pointId, const ObservationId& observationId,
                               const KeyframeId& keyframeId);
    bool makeObservationOutlier(const MapPointId& pointId, const ObservationId& observationId,
                                const KeyframeId& keyframeId);

    // Stereo groups.
    void addStereoKeyframeGroup(const KeyframeId& primary, const KeyframeIdStereoVector& secondaries);
    SourceKeyframe* getKeyframeForPrimaryCamera(SourceKeyframe& keyframe);
    // The secondaries of id's group then its primary; empty for an id that is
    // neither a stored primary nor a recorded secondary.
    KeyframeIdStereoVector getStereoPairKeyframeIds(KeyframeId id) const;
    // The keyframe under id is in the set and has the primary-camera flag.
    bool isPrimaryCamera(const KeyframeId& id) const;
    // The recorded primary of a secondary, or null.
    const KeyframeId* findPrimaryOfSecondary(uint16_t secondaryUniqueId) const;
    // The recorded secondaries of a primary, or null.
    const KeyframeIdStereoVector* findStereoKeyframeGroup(uint16_t primaryUniqueId) const;

    // Anchors.
    bool addAnchor(const SourceAnchor::Ptr& anchor);
    bool removeAnchor(AnchorId id);
    void updateAnchors();
    void reanchorAnchors();

    // Trajectory record.
    void updateTrajectoryRecord();
    // The record a map file carried, in place of the map's own.
    void setTrajectory(const Trajectory& record) { trajectory = record; }
    void addTrajectoryKeyframeCandidate(KeyframeId keyframeId, const Pose& pose, unsigned int cameraId);

    // Accessors.
    SourceKeyframeSet& getKeyframeSet() { return keyframes; }
    const SourceKeyframeSet& getKeyframeSet() const { return keyframes; }
    SourceMapPointSet& getMapPointSet() { return points; }
    const SourceMapPointSet& getMapPointSet() const { return points; }
    const MapId& getMapId() const { return mapId; }
    uint32_t getMapRevision() const { return mapRevision; }
    uint32_t getGbaRevision() const { return gbaRevision; }
    uint32_t getLoopCloserRevision() const { return loopCloserRevision; }
    AR::Common::TimeStamp getRevisionTimeStamp() const { return revisionTimeStamp; }
    float getMapScaleFactor() const { return mapScaleFactor; }
    float getUserDefinedScaleFactor() const { return userDefinedScaleFactor; }
    const BundleAdjustmentInfo& getBundleAdjustmentInfo() const { return bundleAdjustmentInfo; }
    CameraVector& getCameras() { return cameras; }
    const CameraVector& getCameras() const { return cameras; }
    const CameraTransformationList& getCameraExtrinsics() const { return cameraExtrinsics; }
    void addCameraTransformation(const Pose& transform) { cameraExtrinsics.push_back(transform); }
    MapVoter* getMapVoter() const { return mapVoter; }
    MapGraph& getMapGraph() { return mapGraph; }
    const MapGraph& getMapGraph() const { return mapGraph; }
    MapGraph& getLoopCloserMapGraph() { return loopCloserMapGraph; }
    const MapGraph& getLoopCloserMapGraph() const { return loopCloserMapGraph; }
    const Config_Vesko& getConfig() const { return config; }
    const Trajectory& getTrajectory() const { return trajectory; }
    const AnchorVector& getAnchors() const { return anchors; }
    const PrimaryOfSecondaryTable& getPrimaryOfSecondary() const { return primaryOfSecondary; }
    const StereoKeyframeGroupTable& getStereoKeyframeGroups() const { return stereoKeyframeGroups; }
    // What the last map load left for the incremental keyframe load.
    uint32_t getLoadedKeyframeCount() const { return loadedKeyframeCount; }
    void setLoadedKeyframeCount(uint32_t n) { loadedKeyframeCount = n; }
    AR::Common::Vector<int>& getLoadedKeyframeIds() { return loadedKeyframeIds; }
    const AR::Common::Vector<int>& getLoadedKeyframeIds() const { return loadedKeyframeIds; }
    // Raised after maintenance removed keyframes or added a batch of map points,
    // so that trackers can tell their copy's structure changed; never lowered (a
    // clear keeps it). Copies carry it; read from the copier's thread.
    uint32_t getStructureChangeCounter() const { return structureChangeCounter.load(std::memory_order_relaxed); }
    void incStructureChangeCounter() { structureChangeCounter.fetch_add(1, std::memory_order_relaxed); }
    // A keyframe the map holds outside its keyframe set until the first
    // keyframe insertion moves it in; null when there is none.
    const SourceKeyframe::Ptr& getKeyframeReference() const { return keyframeReference; }
    void setKeyframeReference(const SourceKeyframe::Ptr& keyframe) { keyframeReference = keyframe; }

private:
    SourceKeyframeSet keyframes;
    SourceMapPointSet points;
    MapId mapId;
    uint32_t mapRevision;
    uint32_t gbaRevision;
    uint32_t loopCloserRevision;
    AR::Common::TimeStamp revisionTimeStamp;
    float mapScaleFactor;
    BundleAdjustmentInfo bundleAdjustmentInfo;
    float userDefinedScaleFactor;
    CameraVector cameras;
    CameraTransformationList cameraExtrinsics;
    MapVoter* mapVoter;
    MapGraph mapGraph;
    MapGraph loopCloserMapGraph;
    Config_Vesko& config;
    uint32_t loadedKeyframeCount;
    AR::Common::Vector<int> loadedKeyframeIds;
    std::atomic<uint32_t> structureChangeCounter;
    SourceKeyframe::Ptr keyframeReference;
    Trajectory trajectory;
    AnchorVector anchors;
    PrimaryOfSecondaryTable primaryOfSecondary;
    StereoKeyframeGroupTable stereoKeyframeGroups;
    // Calibrations of loaded keyframes; never given up while the map lives, as
    // map copies share keyframe cameras.
    std::vector<std::unique_ptr<Camera> > keptCameras;
};

}  // namespace SLAM

#endif
