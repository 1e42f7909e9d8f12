/*
 * Keeps one 3D point of the map together with its sightings in keyframes, and derives its position
 * and viewing direction from them. The sightings live in observationStorage, while the
 * observations container maps an id to a pointer into that storage, at the index given by the id's
 * slot. addObservation uses the position as it stands for the viewing direction, and the
 * triangulation methods read the stored camera coordinates back to replace that position.
 * numInlierObservations follows the inlier flags, and the two revision counters advance when the
 * sightings or the point itself change.
 */
#include "SLAM/map/SourceMapPoint.h"

#include "AR/CV/Geometry/MidPoint.h"
#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "AR/Math/VectorFunctions.h"

#include <cmath>

namespace SLAM {

namespace {

typedef AR::Math::Vec3F V3;

// The camera centre and the camera-to-world rotation of a keyframe come from
// its inverse pose.
const V3& cameraCentre(const SourceKeyframe& keyframe) { return keyframe.getInversePose().translation(); }

// Extends the camera coordinates with z = 1 and turns the vector into the world frame. The result
// is not unit length: posCam (0.75, 0) gives length 1.25. The translation is left out because a
// direction has no place.
V3 rayDirection(const SourceKeyframe& keyframe, const AR::Math::Vec2F& posCam) {
    return keyframe.getInversePose().rotation() * V3(posCam.getItem(0), posCam.getItem(1), 1.0f);
}

// Rays of one triangulation, kept per thread so that triangulating allocates
// nothing once the buffers have grown.
struct RayScratch {
    // The three lists run in parallel: entry i of each belongs to the same sighting, so they are
    // cleared and filled together.
    AR::Common::Vector<V3> origins;
    AR::Common::Vector<V3> directions;
    AR::Common::Vector<float> weights;
};

int pointUid(const MapPointId& id) { return static_cast<int>(id.uniqueId.get()); }
int observationUid(const ObservationId& id) { return static_cast<int>(id.uniqueId.get()); }

}  // namespace

// The point starts with the invalid unique id. SourceMapPointSet::createMapPoint writes the real
// one through getId() before it hands the point out.
SourceMapPoint::Ptr SourceMapPoint::create(int creationFrameIndex, bool isConstant, bool isInlier) {
    return Ptr(new SourceMapPoint(MapPointId::INVALID_UNIQUEID, isConstant, isInlier, creationFrameIndex));
}

// Keeps an id that was assigned earlier. SourceMapPointSet::recreateMapPoint moves its counter
// past that id, so that new points do not receive it again.
SourceMapPoint::Ptr SourceMapPoint::recreate(MapPointId::UniqueId uniqueId, int creationFrameIndex, bool isConstant,
                                             bool isInlier) {
    return Ptr(new SourceMapPoint(uniqueId, isConstant, isInlier, creationFrameIndex));
}

// A new point has no sightings and no normal: NULL_ESTIMATE lasts until a first viewing direction
// arrives, and getPatchNormal logs an error in that state. The zero position is a placeholder
// until the point is placed or triangulated.
SourceMapPoint::SourceMapPoint(MapPointId::UniqueId uniqueId, bool isConstant, bool isInlier, int frameIndex)
    : id(uniqueId),
      observationsRevision(0),
      pointRevision(0),
      position(0.0f, 0.0f, 0.0f),
      candidateMatrix(AR::Math::ZeroMatrix()),
      candidateFlag(0),
      hasMeasuredPosition(false),
      inlier(isInlier),
      constant(isConstant),
      patchNormal(0.0f, 0.0f, 0.0f),
      normalStatus(NULL_ESTIMATE),
      numInlierObservations(0),
      creationSource(3),
      creationFrameIndex(frameIndex),
      nextObservationUniqueId(0),
      numBundleAdjustedObservations(0),
      candidateCode(2) {}

SourceMapPoint::~SourceMapPoint() {}

// The methods below test the result for null, which stands for an unknown id. The pointer leads
// into observationStorage, so it must not be kept across createObservation, which may replace that
// storage.
SourceMapPoint::Observation* SourceMapPoint::findObservation(const ObservationId& observationId) const {
    return observations[observationId];
}

const SourceMapPoint::Observation* SourceMapPoint::getObservation(const ObservationId& observationId) const {
    return findObservation(observationId);
}

// Inserts a record on the stack first, because the container assigns the slot and only the slot
// tells where the permanent record belongs. The entry is then redirected into the storage, so no
// entry points at the stack on return. The result is null if the insertion fails or the slot has
// no storage.
SourceMapPoint::Observation* SourceMapPoint::createObservation() {
    // The all-ones unique id means "invalid": a wrapping counter skips it.
    if ((nextObservationUniqueId & 0xFFFFu) == 0xFFFFu) ++nextObservationUniqueId;
    Observation proxyObs;
    // Ids are 16 bits wide: after 65534 the counter passes over 65535 and the next id is 0.
    proxyObs.id = ObservationId(ObservationId::UniqueId(static_cast<uint16_t>(nextObservationUniqueId & 0xFFFFu)));
    ++nextObservationUniqueId;
    Observation* proxy = &proxyObs;
    const bool inserted = observations.insert(proxy);
    AR_ASSERT(inserted);
    if (!inserted) return nullptr;

    // The insertion wrote the assigned slot into proxyObs through the pointer.
    const uint32_t slot = proxyObs.id.slot.get();
    if (observations.numSlots() > observationStorage.size()) {
        // The storage doubles from a minimum of 16 records: 0, 16, 32, 64.
        const uint32_t grownSize = 2 * observationStorage.size() > 16 ? 2 * observationStorage.size() : 16;
        AR::Common::Vector<Observation> grown;
        grown.resize(grownSize);
        // Records keep their index, because the slot inside each id doubles as the index into the
        // storage.
        for (uint32_t i = 0; i < observationStorage.size(); ++i) grown[i] = observationStorage[i];
        // Every entry still points at a live record (the old storage or the
        // proxy) whose slot names its place in the new storage.
        for (ObservationContainer::iterator it = observations.begin(); it != observations.end(); ++it) {
            *it = &grown[(*it)->id.slot.get()];
        }
        // The swap has to come after the redirection: the loop still reads slots from the old
        // records, which are freed when grown goes out of scope.
        observationStorage.swap(grown);
    }
    AR_ASSERT(slot < observationStorage.size());
    if (slot >= observationStorage.size()) {
        // The entry still points at the stack record, so it must be gone before the function
        // returns.
        observations.remove(proxyObs.id);
        return nullptr;
    }
    // A free record has neither a valid slot nor a valid unique id, the state that
    // removeObservation restores.
    if (observationStorage[slot].id.isSlotValid() || observationStorage[slot].id.isUniqueIdValid()) {
        AR::Common::logError(
            "!observationStorage[proxyObs.id.slot].id.isSlotValid() && "
            "!observationStorage[proxyObs.id.slot].id.isUniqueIdValid()",
            __FILE__, __PRETTY_FUNCTION__, __LINE__);
    }
    Observation* newObs = &observationStorage[slot];
    *newObs = Observation();
    newObs->id = proxyObs.id;
    // Replaces the pointer to the stack record with the permanent one.
    observations[proxyObs.id] = newObs;
    AR_ASSERT(newObs->id == proxyObs.id);
    return newObs;
}

// Records a sighting as an inlier and feeds the direction from the point to the camera into the
// histogram. A point marked as outlier takes no sightings, since its observations are expected to
// be outliers too. A default id is returned on refusal. The keyframe is not compared with those of
// earlier sightings; SourceMapPointSet::checkIntegrity reports two inliers in one keyframe.
ObservationId SourceMapPoint::addObservation(const SourceKeyframe* keyframe, const AR::Math::Vec2F& posPix,
                                             const AR::Math::Vec2F& posCam, float invDepth) {
    AR_ASSERT(keyframe!=nullptr);
    if (!keyframe) return ObservationId();
    if (!inlier) {
        AR_LOG_ERROR("SourceMapPoint::addObservation(): Map point %d is an outlier - not adding observation for keyframe %d",
                     pointUid(id), static_cast<int>(keyframe->getId().uniqueId.get()));
        return ObservationId();
    }
    Observation* observation = createObservation();
    if (!observation) return ObservationId();
    observation->keyframeId = keyframe->getId();
    observation->revision = 0;
    observation->inlier = true;
    observation->invDepth = invDepth;
    observation->posPix = posPix;
    observation->posCam = posCam;
    ++numInlierObservations;

    // For a point at (0, 0, 1) and a camera at (0, 0, 4) this is (0, 0, 3), which becomes (0, 0,
    // 1) after the division. Directions already in the histogram are not recomputed when the point
    // is triangulated later.
    V3 direction = cameraCentre(*keyframe) - position;
    const float length2 = AR::Math::dot(direction, direction);
    // The negated comparison sends a NaN length into the error branch as well.
    if (!(length2 > 0.0f)) {
        // A point at the camera centre has no viewing direction: the sighting
        // is kept without one.
        AR::Common::logError("length>0", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    } else {
        direction = direction / std::sqrt(length2);
        // Only a missing estimate is replaced; any other status stays as it is.
        if (normalStatus == NULL_ESTIMATE) normalStatus = AVERAGE_VIEWING_DIRECTION;
        orientationHistogram.addAndUpdateAverage(direction);
    }
    ++observationsRevision;
    return observation->id;
}

// Adds a direction that belongs to no stored sighting, so the inlier count and the revisions stay
// as they are. The vector is passed on as given, whereas addObservation passes unit vectors.
void SourceMapPoint::addObservationDirection(const AR::Math::Vec3F& direction) {
    if (normalStatus == NULL_ESTIMATE) normalStatus = AVERAGE_VIEWING_DIRECTION;
    orientationHistogram.addAndUpdateAverage(direction);
}

// Takes the entry out of the container and clears the id in its record, so that createObservation
// finds the record free when the slot is used again. An unknown id returns false and changes
// nothing.
bool SourceMapPoint::removeObservation(const ObservationId& obsId) {
    Observation* observation = findObservation(obsId);
    if (!observation) {
        AR_LOG_ERROR("SourceMapPoint::removeObservation(): Cannot observation %d in map point %d", observationUid(obsId),
                     pointUid(id));
        AR::Common::logError("false", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        return false;
    }
    const uint32_t slot = obsId.slot.get();
    // The record at the slot should be the one the container found. A mismatch is only logged and
    // the removal continues.
    if (slot >= observationStorage.size() || !(observationStorage[slot].id == obsId)) {
        AR::Common::logError("observationStorage[obsId.slot].id==obsId", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    }
    if (observation->inlier) --numInlierObservations;
    // The copy keeps the id passed to the container independent of the record.
    const ObservationId removed = observation->id;
    observations.remove(removed);
    observation->id = ObservationId();
    ++observationsRevision;
    return true;
}

// Returns true only if the flag changed. An unknown id and a flag already in the requested state
// both return false and leave the count and the revisions alone, so a repeated call does not count
// twice.
bool SourceMapPoint::setObservationInlier(const ObservationId& observationId, bool isInlierObservation) {
    Observation* obs = findObservation(observationId);
    if (!obs) {
        AR_LOG_ERROR("SourceMapPoint::setObservationInlier(): Cannot find observation %d in map point %d",
                     observationUid(observationId), pointUid(id));
        AR::Common::logError("false", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        return false;
    }
    if (obs->inlier == isInlierObservation) return false;
    if (!obs->getKeyframeId().isUniqueIdValid()) {
        AR::Common::logError("obs->getKeyframeId().isUniqueIdValid()", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        AR_LOG_ERROR("SourceMapPoint::setObservationInlier(): Observation %d of map point %d has no valid keyframe",
                     observationUid(obs->id), pointUid(id));
        AR::Common::logError("false", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    }
    ++obs->revision;
    obs->inlier = isInlierObservation;
    if (isInlierObservation) {
        ++numInlierObservations;
    } else {
        --numInlierObservations;
    }
    // Inliers are a subset of the stored sightings, so a larger count means that flags and counter
    // have drifted apart.
    if (numInlierObservations > observations.size()) {
        AR_LOG_ERROR("SourceMapPoint::setObservationInlier(): Map point %d has more inlier observations than overall "
                     "number of observations",
                     pointUid(id));
        AR::Common::logError("false", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    }
    ++observationsRevision;
    return true;
}

// An unknown id is logged and reads as not an inlier.
bool SourceMapPoint::isObservationInlier(const ObservationId& observationId) const {
    const Observation* obs = findObservation(observationId);
    if (!obs) {
        AR_LOG_ERROR("SourceMapPoint::isObservationInlier(): Cannot find observation %d in map point %d",
                     observationUid(observationId), pointUid(id));
        AR::Common::logError("false", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        return false;
    }
    return obs->inlier;
}

// Searches linearly and returns the first match, whether inlier or outlier, or null if the
// keyframe has no sighting of this point.
const SourceMapPoint::Observation* SourceMapPoint::getObservationForKeyframe(const KeyframeId& keyframeId) const {
    for (ObservationContainer::const_iterator it = observations.begin(); it != observations.end(); ++it) {
        if ((*it)->keyframeId == keyframeId) return *it;
    }
    return nullptr;
}

// Also true for a point without observations.
bool SourceMapPoint::areAllObservationsOutliers() const {
    for (ObservationContainer::const_iterator it = observations.begin(); it != observations.end(); ++it) {
        if ((*it)->inlier) return false;
    }
    return true;
}

// Demotes the inlier sightings through setObservationInlier, so that count and revisions follow,
// and then the point itself. The sightings stay stored. For a point held by a set,
// SourceMapPointSet::makeMapPointOutlier is the entry to use, because this method does not touch
// the statistics of the set.
void SourceMapPoint::makeOutlier() {
    for (ObservationContainer::iterator it = observations.begin(); it != observations.end(); ++it) {
        if ((*it)->inlier) setObservationInlier((*it)->id, false);
    }
    ++pointRevision;
    inlier = false;
}

// Needs a sighting in each of the two keyframes and uses it whatever its inlier flag says. The
// position is written only when the midpoint was found, so a failure keeps the old one.
bool SourceMapPoint::triangulateFromTwoObservations(const SourceKeyframe* kf1, const SourceKeyframe* kf2) {
    // A measured position counts as placed.
    if (kf1 == kf2 || !kf1 || !kf2) return hasMeasuredPosition;
    if (observations.size() == 0) return false;
    const Observation* o1 = nullptr;
    const Observation* o2 = nullptr;
    for (ObservationContainer::const_iterator it = observations.begin(); it != observations.end(); ++it) {
        if ((*it)->keyframeId == kf1->getId()) {
            o1 = *it;
        } else if ((*it)->keyframeId == kf2->getId()) {
            o2 = *it;
        }
    }
    if (!o1 || !o2) return false;

    V3 origins[2] = {cameraCentre(*kf1), cameraCentre(*kf2)};
    V3 directions[2];
    const AR::Math::Vec2F* posCams[2] = {&o1->posCam, &o2->posCam};
    const SourceKeyframe* frames[2] = {kf1, kf2};
    for (int i = 0; i < 2; ++i) {
        // Scaled to unit length before the rotation, which preserves it: posCam (0.75, 0) becomes
        // (0.6, 0, 0.8).
        V3 d(posCams[i]->getItem(0), posCams[i]->getItem(1), 1.0f);
        d = d / std::sqrt(AR::Math::dot(d, d));
        directions[i] = frames[i]->getInversePose().rotation() * d;
    }
    // Two rays take the closed form of their common perpendicular; the
    // weights are not read.
    const float weights[2] = {1.0f, 1.0f};
    V3 midpoint;
    if (!AR::CV::MidPoint::manyPoints(origins, directions, weights, 2, midpoint, true)) return false;
    position = midpoint;
    ++pointRevision;
    return true;
}

// Gathers one ray per inlier sighting and solves for a common point with equal weights. Fewer than
// two rays cannot fix a point, so the method then returns false and keeps the old position.
bool SourceMapPoint::triangulateFromAllInlierObservations(const SourceKeyframeVectorWithUniqueId& keyframes) {
    static thread_local RayScratch rays;
    // The buffers outlive the call and still hold the rays of the previous point on this thread.
    rays.origins.clear();
    rays.directions.clear();
    rays.weights.clear();
    for (ObservationContainer::const_iterator it = observations.begin(); it != observations.end(); ++it) {
        const Observation& obs = **it;
        if (!obs.inlier) continue;
        const SourceKeyframe::Ptr& keyframe = keyframes[obs.keyframeId];
        // A sighting whose keyframe is not found is left out; the remaining rays may still be
        // enough.
        if (!keyframe) continue;
        rays.origins.push_back(cameraCentre(*keyframe));
        rays.directions.push_back(rayDirection(*keyframe, obs.posCam));
        rays.weights.push_back(1.0f);
    }
    if (rays.origins.size() < 2) return false;
    V3 solution;
    if (!AR::CV::MidPoint::manyPoints(rays.origins.begin(), rays.directions.begin(), rays.weights.begin(),
                                      rays.origins.size(), solution, false)) {
        return false;
    }
    position = solution;
    ++pointRevision;
    return true;
}

// Checks inlier sightings whose keyframe is found. Without such a sighting nothing contradicts the
// claim and the result is true.
bool SourceMapPoint::isInFrontOfAllKeyframes(const SourceKeyframeVectorWithUniqueId& keyframes) const {
    for (ObservationContainer::const_iterator it = observations.begin(); it != observations.end(); ++it) {
        const Observation& obs = **it;
        if (!obs.inlier) continue;
        const SourceKeyframe::Ptr& keyframe = keyframes[obs.keyframeId];
        if (!keyframe) continue;
        const AR::Math::SO3<float>& R = keyframe->getInversePose().rotation();
        // The third column of the camera-to-world rotation is the camera's z axis in world
        // coordinates. With no rotation and the camera at (0, 0, 1), a point at z = 3 has depth 2,
        // while one at z = 1 has depth 0 and fails.
        const V3 viewingAxis(R.getItem(0, 2), R.getItem(1, 2), R.getItem(2, 2));
        const float depth = AR::Math::dot(V3(position - cameraCentre(*keyframe)), viewingAxis);
        if (depth <= 0.0f) return false;
    }
    return true;
}

// Moves the point into another world frame. The sightings are left alone, because their image
// positions are relative to their keyframes, so observationsRevision does not advance.
void SourceMapPoint::transform(const Pose& T, const std::array<int, OrientationHistogram::NUM_BINS>& transpositions) {
    position = T.rotation() * position + T.translation();
    // The normal is a direction, so it is rotated but not translated.
    patchNormal = T.rotation() * patchNormal;
    orientationHistogram.transform(T.rotation(), transpositions);
    ++pointRevision;
}

// Relies on the order of the status values: those from TENTATIVE_NORMAL upwards mean that
// patchNormal is filled in. The two statuses tested next fall back to the average viewing
// direction, and anything else is logged and yields a zero vector, which must not be used as a
// direction.
AR::Math::Vec3F SourceMapPoint::getPatchNormal() const {
    if (normalStatus >= TENTATIVE_NORMAL) return patchNormal;
    if (normalStatus == ESTIMATION_GIVEN_UP || normalStatus == AVERAGE_VIEWING_DIRECTION) {
        return orientationHistogram.getAverage();
    }
    AR::Common::logError("false && \"You should not ask for a patch normal if you know you have a NULL_ESTIMATE\"",
                         __FILE__, __PRETTY_FUNCTION__, __LINE__);
    return V3(0.0f, 0.0f, 0.0f);
}

}  // namespace SLAM
