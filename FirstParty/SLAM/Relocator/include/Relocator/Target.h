// One map's share of the relocator's feature database: its keyframes with their
// features and its map-point positions. While active, the target's features
// are in the vocabulary tree, so matching finds them.
#ifndef RELOCATOR_TARGET_H
#define RELOCATOR_TARGET_H

#include "Relocator/Keyframe.h"
#include "Relocator/SourcePointStorage.h"
#include "Relocator/TargetIdentifier.h"
#include "Relocator/UnivKMeansTree.h"

#include "AR/Common/FlatMap.h"
#include "AR/Common/Hash.h"
#include "AR/Common/RefCounterT.h"
#include "AR/Common/SmartPtr.h"
#include "AR/Common/String.h"
#include "AR/Math/Vector.h"

#include <cstdint>

namespace Relocator {

// The text of the map id linked to a target.
typedef AR::Common::String SourceTargetId;

class Target : public AR::Common::RefCounterT<AR::Common::RefCounterHelper::AccessProtector_ThreadSafe> {
public:
    typedef AR::Common::SmartPtr<Target> Ptr;
    typedef AR::Common::FlatMap<uint16_t, Keyframe*, AR::Common::hash<unsigned short> > KeyframeMap;

    // Inactive, without keyframes, no map number, centroid at the origin and an invalid slot.
    Target(const TargetIdentifier& identifier, const AR::Common::String& name, uint8_t uniqueId);
    ~Target() override;
    Target(const Target&) = delete;
    Target& operator=(const Target&) = delete;

    // Stores every feature's identifier in the tree: by descent the first time,
    // then straight into the leaf it remembers. False when already active.
    bool activate(UnivKMeansTree& tree, const SearchParams& params);
    // Takes every feature's identifier out of its leaf; the leaf index stays
    // for the next activation. False when not active.
    bool deactivate(UnivKMeansTree& tree);
    uint32_t getNumFeatures() const;

    // Takes ownership of the record; false (and the caller keeps it) when the id exists.
    bool addKeyframe(uint16_t keyframeId, Keyframe* keyframe);
    // A record without features; false when the id exists.
    bool addKeyframe(uint16_t keyframeId, const Pose& pose, const Camera& camera, const CameraImagePtr& image);
    // The number of features removed with the keyframe; 0, and nothing changes,
    // on an inactive target or for an unknown id.
    uint32_t removeKeyframe(uint16_t keyframeId, UnivKMeansTree& tree);
    // Frees every keyframe without touching the tree.
    void removeAllFeatures();

    // Null when the target has no such keyframe.
    Keyframe* getKeyframe(uint16_t keyframeId) const;

    // For the target container.
    TargetIdWithSlot& getId() { return id; }
    const TargetIdWithSlot& getId() const { return id; }

    AR::Common::String name;
    SourceTargetId sourceTargetId;
    int16_t mapIdNumber;
    uint8_t active;
    // Mean of the map's inlier map points: the reference point of centre-point voting.
    AR::Math::Vec3F centroid;
    // Slot and unique id.
    TargetIdWithSlot id;
    TargetIdentifier identifier;
    KeyframeMap keyframes;
    SourcePointStorage points;
};

}  // namespace Relocator

#endif
