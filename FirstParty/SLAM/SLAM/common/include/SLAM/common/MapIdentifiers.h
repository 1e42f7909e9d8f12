// The identifiers of the SLAM map. Keyframes, map points and observations live
// in slot containers and carry a unique id (their identity, never reused while
// the map lives) with a slot (their index in the container, a lookup hint).
// Every kind has a type of its own so one can never stand for another.
#ifndef SLAM_MAPIDENTIFIERS_H
#define SLAM_MAPIDENTIFIERS_H

#include "AR/Common/SmallVector.h"
#include "AR/Common/StronglyTyped.h"
#include "AR/Common/UniqueIdWithSlot.h"
#include "AR/Common/Vector.h"

#include <cstdint>

namespace SLAM {

namespace IdTypes {
struct T_UniqueId_Keyframe {};
struct T_UniqueId_Observation {};
struct T_UniqueId_MapPoint {};
struct T_UniqueId_Anchor {};
struct T_Slot {};
}  // namespace IdTypes

typedef AR::Common::UniqueIdWithSlot<AR::Common::StronglyTyped<uint16_t, IdTypes::T_UniqueId_Keyframe, int>,
                                     AR::Common::StronglyTyped<uint16_t, IdTypes::T_Slot, int> >
    KeyframeId;
typedef AR::Common::UniqueIdWithSlot<AR::Common::StronglyTyped<uint16_t, IdTypes::T_UniqueId_Observation, int>,
                                     AR::Common::StronglyTyped<uint16_t, IdTypes::T_Slot, int> >
    ObservationId;
typedef AR::Common::UniqueIdWithSlot<AR::Common::StronglyTyped<uint32_t, IdTypes::T_UniqueId_MapPoint, int>,
                                     AR::Common::StronglyTyped<uint32_t, IdTypes::T_Slot, int> >
    MapPointId;

// Anchors have a plain id: 0 never names an anchor. The form with a slot serves
// outside the map, with all-ones invalid values like the other ids.
typedef AR::Common::StronglyTyped<unsigned int, IdTypes::T_UniqueId_Anchor, int> AnchorId;
typedef AR::Common::UniqueIdWithSlot<AnchorId, AR::Common::StronglyTyped<uint32_t, IdTypes::T_Slot, int> >
    AnchorIdWithSlot;

typedef AR::Common::Vector<KeyframeId> KeyframeIdVector;
// The secondary keyframes of one stereo group.
typedef AR::Common::SmallVector<KeyframeId, 2> KeyframeIdStereoVector;
typedef AR::Common::Vector<MapPointId> MapPointIdVector;
typedef AR::Common::Vector<MapPointId::UniqueId> MapPointUniqueIdVector;
// Plain 32-bit ids as the tracker hands them over.
typedef AR::Common::Vector<uint32_t> UInt32Vector;

}  // namespace SLAM

#endif
