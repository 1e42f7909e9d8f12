/*
 * Keeps a world pose attached to a nearby keyframe, so that the pose follows when that keyframe is
 * moved. reanchor picks the keyframe and stores the anchor's pose relative to its camera; update
 * later rebuilds the world pose from that relative pose once the keyframe's revision has changed.
 * A new anchor has no keyframe, so reanchor has to succeed before update can do anything. Ids come
 * from a counter shared by all anchors and guarded by a mutex.
 */
#include "SLAM/map/SourceAnchor.h"

#include "SLAM/map/SourceMap.h"

#include "AR/Common/LogError.h"
#include "AR/Math/VectorFunctions.h"

#include <cmath>

namespace SLAM {

// Zero is free to mean invalid because createUniqueId increments before it reads, making 1 the
// first id handed out.
const AnchorId SourceAnchor::InvalidId(0);
AR::Common::Mutex SourceAnchor::sLatestUniqueIdMutex;
uint32_t SourceAnchor::sLatestUniqueId = 0;

namespace {

float distance(const AR::Math::Vec3F& a, const AR::Math::Vec3F& b) {
    const AR::Math::Vec3F d = a - b;
    return std::sqrt(AR::Math::dot(d, d));
}

}  // namespace

AnchorId SourceAnchor::createUniqueId() {
    sLatestUniqueIdMutex.lock();
    ++sLatestUniqueId;
    // Copied while the lock is held; read after unlocking, two threads could both see the later
    // value and share an id.
    const AnchorId id(sLatestUniqueId);
    sLatestUniqueIdMutex.unlock();
    return id;
}

SourceAnchor::Ptr SourceAnchor::create(const Pose& pose, AnchorId id, const SourceMap& map) {
    Ptr anchor(new SourceAnchor(pose, id));
    // Stamps the map revision at which this pose was given. No keyframe is chosen here.
    anchor->updateRevision(map);
    return anchor;
}

SourceAnchor::SourceAnchor(const Pose& anchorPose, AnchorId anchorId)
    : id(anchorId), pose(anchorPose), revision(0), keyframeRevision(0) {}

SourceAnchor::~SourceAnchor() { mKeyframe.reset(); }

void SourceAnchor::updateRevision(const SourceMap& map) { revision = map.getMapRevision(); }

void SourceAnchor::update(const SourceMap& map) {
    if (!mKeyframe) {
        AR::Common::logError("mKeyframe", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        return;
    }
    // Any difference in revision triggers the rebuild, not just a higher number. When nothing
    // changed, the anchor's own revision stays as it is too.
    if (mKeyframe->getRevision() == keyframeRevision) return;
    revision = map.getMapRevision();
    keyframeRevision = mKeyframe->getRevision();
    // The anchor in the keyframe's camera frame, back into the world by the
    // keyframe's new camera-to-world transform.
    const Pose& inversePose = mKeyframe->getInversePose();
    const AR::Math::Matrix33F rotation = static_cast<const AR::Math::Matrix33F&>(inversePose.rotation()) *
                                         static_cast<const AR::Math::Matrix33F&>(relativePose.rotation());
    const AR::Math::Vec3F translation =
        inversePose.rotation() * relativePose.translation() + inversePose.translation();
    // For example, without rotation, a keyframe at (1, 0, 0) and an anchor at (3, 0, 0) give a
    // relative translation of (2, 0, 0); once the keyframe moves to (1.5, 0, 0) the anchor lands
    // at (3.5, 0, 0).
    pose = Pose(rotation, translation);
}

bool SourceAnchor::reanchor(const SourceMap& map) {
    const SourceKeyframeSet& keyframes = map.getKeyframeSet();
    const SourceMapPointSet& points = map.getMapPointSet();
    AR_ASSERT(keyframes.size());
    AR_ASSERT(points.size());
    if (keyframes.size() == 0 || points.size() == 0) return false;

    if (mKeyframe) {
        const SourceKeyframe* stored = keyframes.getKeyframe(mKeyframe->getId());
        // While the map still holds the current keyframe, the attachment and relative pose are
        // kept, even if another keyframe is now closer.
        if (stored && stored->getId().uniqueId == mKeyframe->getId().uniqueId) return true;
    }
    // From here on a failure leaves the anchor without a keyframe, and update will log an error
    // and keep the old pose until a later reanchor succeeds.
    mKeyframe.reset();

    // The nearest point that some keyframe observes; the first of equals wins.
    const AR::Math::Vec3F& target = pose.translation();
    const SourceMapPointVectorWithUniqueId& all = points.getMapPoints();
    const SourceMapPoint* nearestPoint = nullptr;
    float nearestPointDistance = 0.0f;
    for (SourceMapPointVectorWithUniqueId::const_iterator it = all.begin(); it != all.end(); ++it) {
        // A point without observations leads to no keyframe, so it would be a dead end for the
        // second search.
        if ((*it)->getNumObservations() == 0) continue;
        const float d = distance((*it)->getPosition(), target);
        if (!nearestPoint || d < nearestPointDistance) {
            nearestPoint = it->get();
            nearestPointDistance = d;
        }
    }
    if (!nearestPoint) {
        AR::Common::logError("minMapPointIter != pointsWithObs.end()", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        return false;
    }
    const SourceMapPoint::ObservationContainer& observations = nearestPoint->getObservations();
    AR_ASSERT(observations.size());

    // Among the keyframes that see it, the one whose camera is nearest.
    const SourceKeyframe* nearestKeyframe = nullptr;
    float nearestKeyframeDistance = 0.0f;
    for (SourceMapPoint::ObservationContainer::const_iterator it = observations.begin(); it != observations.end();
         ++it) {
        const SourceKeyframe* keyframe = keyframes.getKeyframe((*it)->getKeyframeId());
        // An observation may name a keyframe that the set does not return; it is passed over.
        if (!keyframe) continue;
        // The translation of the camera-to-world pose is the camera's position in the world; that
        // of getPose would be expressed in camera axes.
        const float d = distance(keyframe->getInversePose().translation(), target);
        if (!nearestKeyframe || d < nearestKeyframeDistance) {
            nearestKeyframe = keyframe;
            nearestKeyframeDistance = d;
        }
    }
    if (!nearestKeyframe) {
        AR::Common::logError("minKeyframeIter != selKeyframes.end()", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        return false;
    }

    // The keyframe carries its own reference count, so a Ptr made from the raw pointer shares
    // ownership with the map's pointers.
    mKeyframe = SourceKeyframe::Ptr(const_cast<SourceKeyframe*>(nearestKeyframe));
    // The anchor (anchor to world) seen from the keyframe's camera: the
    // keyframe's world-to-camera pose applied after it.
    const Pose& keyframePose = nearestKeyframe->getPose();
    const AR::Math::Matrix33F rotation = static_cast<const AR::Math::Matrix33F&>(keyframePose.rotation()) *
                                         static_cast<const AR::Math::Matrix33F&>(pose.rotation());
    const AR::Math::Vec3F translation = keyframePose.rotation() * pose.translation() + keyframePose.translation();
    relativePose = Pose(rotation, translation);
    // Recorded together with relativePose, so update stays idle until the keyframe changes from
    // this state.
    keyframeRevision = nearestKeyframe->getRevision();
    return true;
}

}  // namespace SLAM
