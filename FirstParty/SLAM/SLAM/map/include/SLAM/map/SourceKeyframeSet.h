// The keyframes of one source map by id with slot. The set hands out keyframe
// unique ids (the only part guarded by a lock: trackers ask for ids while the
// mapper works), keeps statistics, the last pose of every removed keyframe,
// the preintegrator of every keyframe ever added and the active keyframe
// group, and finalises newly added keyframes in a batch.
#ifndef SLAM_SOURCEKEYFRAMESET_H
#define SLAM_SOURCEKEYFRAMESET_H

#include "SLAM/common/Camera.h"
#include "SLAM/map/IMUPreintegrator.h"
#include "SLAM/common/ImagePyramid.h"
#include "SLAM/common/MapIdentifiers.h"
#include "SLAM/common/Pose.h"
#include "SLAM/map/SourceKeyframe.h"

#include "AR/Common/Image.h"
#include "AR/Common/Mutex.h"
#include "AR/Common/TimeStamp.h"
#include "AR/Common/Vector.h"

#include <cstddef>
#include <cstdint>

namespace SLAM {

class SourceMap;

class SourceKeyframeSet {
public:
    // The tracker-side map keeps a whole copy of this record.
    struct Stats {
        Stats() { clear(); }
        void clear() {
            numAdded = 0;
            numRemoved = 0;
            numCurrent = 0;
            numOffline = 0;
            numOnline = 0;
            coverage[0] = coverage[1] = coverage[2] = 0;
            coverageKeyframeId = KeyframeId::INVALID_UNIQUEID;
        }

        uint32_t numAdded;
        uint32_t numRemoved;
        uint32_t numCurrent;
        uint32_t numOffline;  // keyframes loaded from a map file
        uint32_t numOnline;
        uint32_t coverage[3];
        KeyframeId::UniqueId coverageKeyframeId;
    };

    // The last pose (camera to world) of a removed keyframe.
    struct KeyframePose {
        KeyframeId::UniqueId uniqueId;
        Pose pose;
    };
    typedef AR::Common::Vector<KeyframePose> KeyframePoseVector;

    static constexpr uint32_t REMOVED_POSES_RESERVED = 512;

    explicit SourceKeyframeSet(SourceMap* map);
    SourceKeyframeSet(const SourceKeyframeSet&) = delete;
    SourceKeyframeSet& operator=(const SourceKeyframeSet&) = delete;

    // Ends the map's life in the set: ids restart at 0. The new-keyframe list
    // and the preintegrators survive.
    void clear();

    // The next keyframe unique id. Once the ids are exhausted this reports and
    // gives the invalid id.
    KeyframeId::UniqueId getUniqueId();
    void resetUniqueIdCtr(unsigned int n);

    // A pooled keyframe with the next unique id, not stored; null once the ids
    // are exhausted. Depth, colour, the unique id and the flag are not used.
    SourceKeyframe::Ptr createKeyframe(const ImagePyramid& pyramid, const AR::Common::ImageConstPtrVector& images,
                                       const AR::Common::Image* depth, const AR::Common::Image* color,
                                       const Camera& camera, size_t cameraIndex, const Pose& pose,
                                       const KeyframeId::UniqueId& uniqueId, const AR::Common::TimeStamp& time,
                                       bool finalizeNow);
    // A pooled keyframe with the given unique id, stored at once (and finalised
    // when asked); returned also when storing failed. Null for the invalid id.
    SourceKeyframe::Ptr createAndStoreKeyframe(const ImagePyramid& pyramid,
                                               const AR::Common::ImageConstPtrVector& images,
                                               const AR::Common::Image* depth, const AR::Common::Image* color,
                                               const Camera& camera, size_t cameraIndex, const Pose& pose,
                                               const KeyframeId::UniqueId& uniqueId,
                                               const AR::Common::TimeStamp& time, bool finalizeNow);

    bool addKeyframe(SourceKeyframe::Ptr keyframe);
    // The two halves of addKeyframe; the add-keyframe commands work on the
    // stored keyframe in between.
    bool addKeyframeStart(SourceKeyframe::Ptr keyframe);
    bool addKeyframeFinish(SourceKeyframe& keyframe);
    // Observations are not touched: the map takes them away first.
    bool removeKeyframe(const KeyframeId& id);

    // Null when the set does not hold it; the slot found is written into id.
    SourceKeyframe* getKeyframe(const KeyframeId& id);
    const SourceKeyframe* getKeyframe(const KeyframeId& id) const;

    bool removeObservation(const MapPointId& point, const ObservationId& observation, const KeyframeId& keyframe);
    bool makeObservationInlier(const MapPointId& point, const ObservationId& observation, const KeyframeId& keyframe);
    bool makeObservationOutlier(const MapPointId& point, const ObservationId& observation, const KeyframeId& keyframe);

    // Moves every keyframe: inversePose = T * inversePose.
    void transform(const Pose& T);

    bool checkIntegrity() const;
    // Recounts after a map was loaded.
    void rebuildStats();
    // Finalises the keyframes added since the last call; ids that no longer
    // resolve are tried again next time.
    void finalizeKeyframes(bool keepDepth, bool keepColor);

    void updateKeyframeCoverageStats(unsigned int a, unsigned int b, unsigned int c, KeyframeId::UniqueId id);

    // Keyframe groups (continuous mapping runs).
    void addNewKeyframeGroup();
    int getLastKeyframeGroupId() const;
    void setActiveKeyframeGroupId(int group);
    int getActiveKeyframeGroupId() const { return activeKeyframeGroupId; }

    // IMU sample pairs integrated for all keyframes ever added.
    uint32_t getIMUMeasurementsCount() const;

    const SourceKeyframeVectorWithUniqueId& getKeyframes() const { return keyframes; }
    uint32_t size() const { return keyframes.size(); }
    const Stats& getStats() const { return stats; }
    const KeyframePoseVector& getRemovedKeyframePoses() const { return removedKeyframePoses; }
    const KeyframeIdVector& getNewKeyframeIds() const { return newKeyframeIds; }
    const AR::Common::Vector<IMUPreintegrator::Ptr>& getIMUPreintegrators() const { return mIMUPreintegrators; }
    SourceMap* getMap() const { return map; }

private:
    // Under the id mutex.
    bool idsExhausted() const;

    SourceKeyframeVectorWithUniqueId keyframes;
    Stats stats;
    KeyframePoseVector removedKeyframePoses;
    mutable AR::Common::Mutex idMutex;
    uint32_t uniqueIdCtr;
    SourceMap* map;
    int activeKeyframeGroupId;
    KeyframeIdVector newKeyframeIds;
    KeyframeIdVector pendingKeyframeIds;
    AR::Common::Vector<IMUPreintegrator::Ptr> mIMUPreintegrators;
};

}  // namespace SLAM

#endif
