/*
 * Builds the compact point of a copied map from a source point and finds single observations in
 * it. A point does not own its observations: it holds a start pointer and a count into the pool of
 * its Map, which each point built from a source extends at the end.
 */
#include "SLAM/trackermap/MapPoint.h"

#include "SLAM/trackermap/Map.h"

#include "AR/Common/LogError.h"

namespace SLAM {

MapPoint::MapPoint()
    : uniqueId(MapPointId::INVALID_UNIQUEID),
      position(0.0f, 0.0f, 0.0f),
      patchNormal(0.0f, 0.0f, 0.0f),
      creationAndBA(CREATION_FRAME_MASK),
      observationsBegin(nullptr),
      numObservations(0),
      creationSource(3) {}

MapPoint::MapPoint(const SourceMapPoint& mapPoint, const AR::Common::BitField& keyframeSlots, Map& map)
    : uniqueId(mapPoint.getId().uniqueId),
      position(mapPoint.getPosition()),
      patchNormal(mapPoint.getPatchNormal()),
      creationAndBA(0),
      observationsBegin(nullptr),
      numObservations(0),
      creationSource(mapPoint.getCreationSource()) {
    uint32_t numBA = mapPoint.getNumBundleAdjustedObservations();
    AR_ASSERT(mapPoint.getNumBundleAdjustedObservations()<=255);
    if (numBA > 255) numBA = 255;
    const uint32_t frameIndex = static_cast<uint32_t>(mapPoint.getCreationFrameIndex());
    if (frameIndex > CREATION_FRAME_MASK) {
        AR::Common::logError("mapPoint.getCreationFrameIndex()<=CREATION_FRAME_MASK", __FILE__, __PRETTY_FUNCTION__,
                             __LINE__);
    }
    // Only the low 24 bits of a larger index fit.
    creationAndBA = (frameIndex & CREATION_FRAME_MASK) | (numBA << 24);

    Map::ObservationVector& pool = map.observations;
    // Kept as an index because push_back may move the pool. For the same reason observationsBegin
    // holds only until the next growth, after which copySlicedMap sets it again.
    const uint32_t start = pool.size();
    const SourceMapPoint::ObservationContainer& sourceObservations = mapPoint.getObservations();
    for (SourceMapPoint::ObservationContainer::const_iterator it = sourceObservations.begin();
         it != sourceObservations.end(); ++it) {
        const SourceMapPoint::Observation& source = **it;
        if (!source.inlier) continue;
        const uint32_t slot = source.getKeyframeId().slot.get();
        // The mask is indexed by slot, and a slot past its end counts as not selected.
        if (slot >= keyframeSlots.size() || !keyframeSlots.get(slot)) continue;
        Observation copy;
        copy.posPix = source.posPix;
        copy.posCam = source.posCam;
        copy.observationId = source.getId().uniqueId;
        copy.keyframeId = source.getKeyframeId().uniqueId;
        pool.push_back(copy);
    }
    observationsBegin = pool.begin() + start;
    numObservations = pool.size() - start;
}

// Scans the run in order and gives null when the copy left the observation out.
const MapPoint::Observation* MapPoint::getObservation(ObservationId::UniqueId observationId) const {
    for (uint32_t i = 0; i < numObservations; ++i) {
        if (observationsBegin[i].observationId == observationId) return &observationsBegin[i];
    }
    return nullptr;
}

}  // namespace SLAM
