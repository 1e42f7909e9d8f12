// A pose that a client pins to the mapped world. The anchor is attached to one
// keyframe of the source map and follows it when map optimisation moves it;
// when that keyframe leaves the map the anchor is attached again to a keyframe
// near it. Anchor ids are drawn from one process-wide counter: 0 never names an
// anchor.
#ifndef SLAM_SOURCEANCHOR_H
#define SLAM_SOURCEANCHOR_H

#include "SLAM/common/MapIdentifiers.h"
#include "SLAM/common/Pose.h"
#include "SLAM/map/SourceKeyframe.h"

#include "AR/Common/Mutex.h"
#include "AR/Common/RefCounterT.h"
#include "AR/Common/SmartPtr.h"

#include <cstdint>

namespace SLAM {

class SourceMap;

class SourceAnchor : public AR::Common::RefCounterT<AR::Common::RefCounterHelper::AccessProtector_ThreadSafe> {
public:
    typedef AR::Common::SmartPtr<SourceAnchor> Ptr;

    static const AnchorId InvalidId;

    // The next anchor id; callable from any thread.
    static AnchorId createUniqueId();
    // A detached anchor stamped with the map's revision; the result holds the
    // only reference.
    static Ptr create(const Pose& pose, AnchorId id, const SourceMap& map);

    ~SourceAnchor() override;
    SourceAnchor(const SourceAnchor&) = delete;
    SourceAnchor& operator=(const SourceAnchor&) = delete;

    // revision = the map's revision; nothing else changes.
    void updateRevision(const SourceMap& map);
    // Follows the keyframe when it moved since the anchor last looked. An anchor
    // without a keyframe is reported and left as it is.
    void update(const SourceMap& map);
    // Makes sure the anchor is attached to a keyframe of this map; true when it
    // is attached afterwards.
    bool reanchor(const SourceMap& map);

    AnchorId getId() const { return id; }
    const Pose& getPose() const { return pose; }
    uint32_t getRevision() const { return revision; }
    const SourceKeyframe::Ptr& getKeyframe() const { return mKeyframe; }
    const Pose& getRelativePose() const { return relativePose; }
    SourceKeyframe::Revision getKeyframeRevision() const { return keyframeRevision; }

private:
    SourceAnchor(const Pose& anchorPose, AnchorId anchorId);

    AnchorId id;
    Pose pose;  // anchor to world: its translation is the anchor's position
    uint32_t revision;
    SourceKeyframe::Ptr mKeyframe;
    Pose relativePose;  // anchor to mKeyframe's camera
    SourceKeyframe::Revision keyframeRevision;

    static AR::Common::Mutex sLatestUniqueIdMutex;
    static uint32_t sLatestUniqueId;
};

}  // namespace SLAM

#endif
