/*
 * Measures how far a camera pose is from the keyframes of a map, as a distance plus a viewing
 * angle. The entry point taking a map turns the check mode into a list of keyframes and passes it
 * to the overload that finds the nearest one, or to a fallback when the map counts no online
 * keyframes. Poses added by addPose are compared as well, until a measurement finds their keyframe
 * active in its list and drops them. Measuring therefore changes state: the remembered poses
 * shrink, and the group mode flips a flag that decides its next answer.
 */
#include "VIOMap/KeyframeSelectorHelper.h"

#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"

#include <algorithm>
#include <cmath>

namespace VIOMap {

namespace {

// Larger than any squared distance in a map.
constexpr float NO_DISTANCE = 1e20f;

bool isActive(const SLAM::Keyframe& keyframe) { return (keyframe.flags & KeyframeSelectorHelper::FLAG_ACTIVE) != 0; }

float squaredDistance(const AR::Math::Vector<float, 3>& a, const AR::Math::Vector<float, 3>& b) {
    float sum = 0.0f;
    for (int i = 0; i < 3; ++i) {
        const float d = a.getItem(i) - b.getItem(i);
        sum += d * d;
    }
    return sum;
}

// The viewing directions are the rotations' third columns.
float cosViewingAngle(const SLAM::Pose& a, const SLAM::Pose& b) {
    float dot = 0.0f;
    for (int r = 0; r < 3; ++r) dot += a.rotation().getItem(r, 2) * b.rotation().getItem(r, 2);
    return dot;
}

}  // namespace

KeyframeSelectorHelper::KeyframeSelectorHelper() : emptyGroupReported(false) {}

// Also rearms the one-time far answer that the group mode gives for an empty group.
void KeyframeSelectorHelper::reset() {
    keyframePoses.clear();
    emptyGroupReported = false;
}

// Ids are not checked for duplicates: the same id added twice is held twice, and both entries go
// once its keyframe is found active.
void KeyframeSelectorHelper::addPose(const SLAM::KeyframeId& keyframeId, const SLAM::Pose& pose) {
    KeyframePose remembered;
    remembered.keyframeId = keyframeId;
    remembered.pose = pose;
    keyframePoses.push_back(remembered);
}

bool KeyframeSelectorHelper::isActiveIn(const SLAM::KeyframeConstPtrSmallVector& keyframes,
                                        const SLAM::KeyframeId& id) {
    // The decrement sits in the test because k is unsigned: size 3 visits 2, 1, 0, and an empty
    // list visits nothing.
    for (uint32_t k = keyframes.size(); k-- > 0;) {
        const SLAM::Keyframe* keyframe = keyframes[k];
        if (keyframe && isActive(*keyframe) && keyframe->uniqueId == id.uniqueId) return true;
    }
    return false;
}

// The pose must follow the convention of Keyframe::inversePose, since translations and rotations
// of the two are compared directly. Null and inactive entries in the list are skipped.
SLAM::KeyframeDistance KeyframeSelectorHelper::getKeyframeDistance(const SLAM::Pose& pose,
                                                                   const SLAM::KeyframeConstPtrSmallVector& keyframes) {
    SLAM::KeyframeDistance result;
    if (keyframes.empty()) return result;
    const AR::Math::Vector<float, 3>& t = pose.translation();
    float best = NO_DISTANCE;
    bool found = false;
    // A copy: remembered poses move when one before them is erased.
    SLAM::Pose nearest;
    for (const SLAM::Keyframe* keyframe : keyframes) {
        if (!keyframe || !isActive(*keyframe)) continue;
        const float d2 = squaredDistance(keyframe->inversePose.translation(), t);
        // Strictly less, so the first of several equally near keyframes is kept, and a remembered
        // pose further down must be truly nearer to replace it.
        if (d2 < best) {
            best = d2;
            nearest = keyframe->inversePose;
            found = true;
        }
    }
    // Remembered poses cannot stand in for a missing active keyframe: the default result is
    // returned before they are looked at or dropped.
    if (!found) {
        AR_LOG_ERROR("KeyframeCreator::getKeyframeDistance(): No active keyframe found");
        return result;
    }
    // Last to first, so that among equally near remembered poses the last added wins.
    for (uint32_t i = keyframePoses.size(); i-- > 0;) {
        if (isActiveIn(keyframes, keyframePoses[i].keyframeId)) {
            // The mapper has inserted it.
            keyframePoses.erase(keyframePoses.begin() + i);
            continue;
        }
        const float d2 = squaredDistance(keyframePoses[i].pose.translation(), t);
        if (d2 < best) {
            best = d2;
            nearest = keyframePoses[i].pose;
        }
    }
    float cosAngle = cosViewingAngle(pose, nearest);
    AR_ASSERT(cosAngle>=-1.05f && cosAngle<=1.05f);
    // Rounding can push the dot product of two unit columns slightly past 1, for example to
    // 1.0000001, where acos would return NaN.
    cosAngle = std::min(1.0f, std::max(-1.0f, cosAngle));
    // The root is taken once, after the search, as squares order the same way: an offset of (3, 4,
    // 0) is compared as 25 and returned as 5.
    result.distance = std::sqrt(best);
    result.angle = std::acos(cosAngle);
    return result;
}

// Takes the largest squared distance, not the smallest: offsets of length 1 and 3 give 9. Entries
// must not be null when no pose is remembered, as they are then dereferenced unchecked; the caller
// passes addresses of the map's own keyframes.
SLAM::KeyframeDistance KeyframeSelectorHelper::onlineFallback(const SLAM::Pose& pose,
                                                              const SLAM::KeyframeConstPtrSmallVector& keyframes) {
    SLAM::KeyframeDistance result;
    const AR::Math::Vector<float, 3>& t = pose.translation();
    // The squared distance without root and no angle, as the fallback always gave.
    if (keyframePoses.empty()) {
        for (const SLAM::Keyframe* keyframe : keyframes)
            if (isActive(*keyframe))
                result.distance = std::max(result.distance, squaredDistance(keyframe->inversePose.translation(), t));
        return result;
    }
    // Poses whose keyframe has become active are dropped first. If that empties the list, the
    // distance keeps its default value.
    for (uint32_t i = keyframePoses.size(); i-- > 0;)
        if (isActiveIn(keyframes, keyframePoses[i].keyframeId)) keyframePoses.erase(keyframePoses.begin() + i);
    for (const KeyframePose& remembered : keyframePoses)
        result.distance = std::max(result.distance, squaredDistance(remembered.pose.translation(), t));
    return result;
}

SLAM::KeyframeDistance KeyframeSelectorHelper::getKeyframeDistance(const SLAM::Pose& pose, const SLAM::Map* map,
                                                                   const SLAM::KEYFRAME_DISTANCE_CHECK_MODE& mode) {
    SLAM::KeyframeDistance none;
    if (!map || map->getKeyframes().empty()) return none;
    const SLAM::Map::KeyframeVector& all = map->getKeyframes();
    SLAM::KeyframeConstPtrSmallVector chosen;
    switch (mode) {
        case SLAM::KEYFRAME_DISTANCE_ALL:
            for (const SLAM::Keyframe& keyframe : all)
                if (isActive(keyframe)) chosen.push_back(&keyframe);
            return getKeyframeDistance(pose, chosen);
        // Only the last active keyframe goes into the list, so only a remembered pose with that id
        // is dropped; the others still compete for nearest.
        case SLAM::KEYFRAME_DISTANCE_LAST_ONLY:
            for (uint32_t k = all.size(); k-- > 0;) {
                if (!isActive(all[k])) continue;
                chosen.push_back(&all[k]);
                return getKeyframeDistance(pose, chosen);
            }
            return none;
        case SLAM::KEYFRAME_DISTANCE_ONLINE_ONLY:
            if (map->getKeyframeSetStats().numOnline > 0) {
                for (const SLAM::Keyframe& keyframe : all)
                    if (isActive(keyframe) && (keyframe.flags & FLAG_OFFLINE) == 0) chosen.push_back(&keyframe);
                return getKeyframeDistance(pose, chosen);
            }
            // Inactive keyframes are passed along too, since the fallback filters them itself.
            for (const SLAM::Keyframe& keyframe : all) chosen.push_back(&keyframe);
            return onlineFallback(pose, chosen);
        case SLAM::KEYFRAME_DISTANCE_GROUP_ONLY: {
            chosen = map->getKeyframesByGroup(map->getActiveKeyframeGroupId());
            if (chosen.empty()) {
                // The first query on an empty group answers with a huge distance, later ones with
                // the default result, until a non-empty group or reset() clears the flag.
                if (emptyGroupReported) return none;
                emptyGroupReported = true;
                SLAM::KeyframeDistance far;
                far.distance = NO_DISTANCE;
                return far;
            }
            emptyGroupReported = false;
            return getKeyframeDistance(pose, chosen);
        }
    }
    return none;
}

}  // namespace VIOMap
