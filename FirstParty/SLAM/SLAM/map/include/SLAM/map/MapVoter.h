// A compact, double-buffered copy of what two questions about a source map
// need, so that threads other than the mapper can ask them without reading the
// map: which keyframes see a set of map points (and how many of them each
// sees), and which keyframe lies closest to a camera pose looking the same way.
// The mapper refreshes it after map changes; readers see either the whole old
// state or the whole new one.
#ifndef SLAM_MAPVOTER_H
#define SLAM_MAPVOTER_H

#include "SLAM/common/MapIdentifiers.h"
#include "SLAM/common/Pose.h"

#include "AR/Common/FlatMap.h"
#include "AR/Common/Mutex.h"
#include "AR/Common/ReadWriteLock.h"
#include "AR/Common/RefCounterT.h"
#include "AR/Common/SmartPtr.h"
#include "AR/Common/Timing.h"
#include "AR/Common/Vector.h"

#include <atomic>
#include <cstdint>

namespace SLAM {

class SourceMap;

class MapVoter {
public:
    // Per map point: the keyframe slots of its inlier observations, as of an
    // observation revision. Shared between the two tables while unchanged.
    class MapPtInfo : public AR::Common::RefCounterT<AR::Common::RefCounterHelper::AccessProtector_ThreadSafe> {
    public:
        MapPtInfo() : revision(0xFFFFFFFFu) {}

        MapPointId handle;
        uint32_t revision;  // all ones matches no point
        AR::Common::Vector<uint16_t> keyframeSlots;
    };
    typedef AR::Common::FlatMap<unsigned int, AR::Common::SmartPtr<MapPtInfo> > MapPtInfoMap;

    struct KFInfo {
        KFInfo() : meanDepth(0.0f) {}
        KeyframeId handle;
        Pose pose;  // world to camera
        float meanDepth;
    };
    typedef AR::Common::Vector<KFInfo> KFInfos;

    // One per keyframe slot; an empty slot has the invalid id and zero counts.
    struct KfIdCount {
        KfIdCount() : keyframeId(0xFFFF), votes(0), numObservations(0), numInlierObservations(0) {}
        uint16_t keyframeId;
        uint16_t votes;
        uint16_t numObservations;
        uint16_t numInlierObservations;
    };
    typedef AR::Common::Vector<KfIdCount> KeyframeCounts;

    MapVoter();
    ~MapVoter();
    MapVoter(const MapVoter&) = delete;
    MapVoter& operator=(const MapVoter&) = delete;

    // Empties both buffers: votes come back empty until the next update.
    void clear();
    // Refreshes from the map, which must not change during the call.
    void update(const SourceMap* map);
    // One entry per keyframe slot with the number of the given points it sees
    // as inliers, most votes first (equal votes in no defined order).
    void vote(const MapPointIdVector& ids, KeyframeCounts& counts) const;
    // The keyframe nearest to the camera of `pose` (camera to world) among those
    // in front of which the camera stands closer than their mean depth and whose
    // optical axis is less than maxAngle degrees from the camera's; else the
    // invalid id.
    KeyframeId getPoseBasedClosestKeyframe(const Pose& pose, float maxAngle) const;

    // The duration of the last vote.
    float getLastVoteMilliseconds() const;

private:
    static void refresh(const SourceMap* map, const MapPtInfoMap& currentTable, MapPtInfoMap& backTable,
                        KFInfos& backKFInfos, KeyframeCounts& backCounts, AR::Common::Timing& timing);
    // The flags only feed the consistency checks.
    void beginRead() const;
    void endRead() const;

    mutable AR::Common::ReadWriteLock lock;
    AR::Common::Mutex updateMutex;
    // Several readers set and clear isReading at once: both flags are atomic.
    mutable std::atomic<bool> isReading;
    std::atomic<bool> isWriting;
    MapPtInfoMap currentTable;
    MapPtInfoMap backTable;
    KFInfos currentKFInfos;
    KFInfos backKFInfos;
    KeyframeCounts currentCounts;
    KeyframeCounts backCounts;
    AR::Common::Timing updateTiming;
    // Votes run on several threads at once: each times itself and leaves its
    // duration here.
    mutable std::atomic<uint64_t> lastVoteNanoseconds;
};

}  // namespace SLAM

#endif
