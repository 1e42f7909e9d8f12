/*
 * Helpers around a solver run, working on the keyframes and points that a slice names. Two of them
 * bring keyframes up to date: one sets the pose again from its current value, the other derives
 * the pose of a secondary camera from its primary, and both raise the revision. As secondary poses
 * are computed from the primary ones, the primaries must have their final values first. The third
 * picks points whose observations lie partly outside the slice. Ids that no longer resolve are
 * skipped.
 */
#include "SLAM/Mapper/MapOptimizer/Utils.h"

#include "SLAM/map/SourceMap.h"

#include "AR/Common/StronglyTyped.h"

namespace SLAM {
namespace Mapper {
namespace MapOptimizer {
namespace Utils {

void updateKeyframes(const SourceMapSlice& slice) {
    SourceMap* map = slice.getMap();
    if (!map) return;
    const KeyframeIdVector& ids = slice.getKeyframeIds();
    for (unsigned i = 0; i < ids.size(); ++i) {
        SourceKeyframe* kf = map->getKeyframeSet().getKeyframe(ids[i]);
        if (!kf) continue;
        // The pose may have been changed in place through getPoseForUpdate(). Passing it through
        // setPose() again lets what is derived from it follow; the copy keeps the argument apart
        // from the pose being replaced.
        const Pose worldInCamera = kf->getPose();
        kf->setPose(worldInCamera);
        kf->setRevision(kf->getRevision() + 1);
    }
}

void updateSecondaryKeyframes(const SourceMapSlice& slice) {
    SourceMap* map = slice.getMap();
    if (!map) return;
    const KeyframeIdVector& ids = slice.getKeyframeIds();
    for (unsigned i = 0; i < ids.size(); ++i) {
        // No primary id means the keyframe is not a secondary one, and its pose is left as it is.
        const KeyframeId* primaryId = map->findPrimaryOfSecondary(AR::Common::idValue(ids[i].uniqueId));
        if (!primaryId) continue;
        SourceKeyframe* kf = map->getKeyframeSet().getKeyframe(ids[i]);
        SourceKeyframe* primary = map->getKeyframeSet().getKeyframe(*primaryId);
        if (!kf || !primary || kf->isPrimaryCamera()) continue;
        const SourceMap::CameraTransformationList& transformations = map->getCameraExtrinsics();
        const uint32_t index = kf->getCameraIndex();
        AR_ASSERT(index < transformations.size());
        if (!(index < transformations.size())) continue;
        // Leads from the world to the primary camera and on to this one. Without rotations, a
        // primary translation of 0.3 and a camera offset of -0.1 along x give 0.2.
        kf->setPose(transformations[index] * primary->getPose());
        kf->setRevision(kf->getRevision() + 1);
    }
}

// Adds to the set without clearing it, so earlier entries remain. Without a slice or a map nothing
// is added.
void selectSemiConstantMapPoints(const SourceMapSlice* slice, unsigned numObs, float ratio,
                                 AR::Common::FlatSet<SourceMapPoint*>& set) {
    if (!slice || !slice->getMap()) return;
    SourceMap* map = slice->getMap();
    const KeyframeIdVector& keyframeIds = slice->getKeyframeIds();
    AR::Common::FlatSet<int> sliceKeyframes(16);
    for (unsigned i = 0; i < keyframeIds.size(); ++i) sliceKeyframes.insert(int(AR::Common::idValue(keyframeIds[i].uniqueId)));
    const MapPointIdVector& pointIds = slice->getMapPointIds();
    for (unsigned i = 0; i < pointIds.size(); ++i) {
        SourceMapPoint* point = map->getMapPointSet().getMapPoint(pointIds[i]);
        if (!point || !point->isInlier()) continue;
        const unsigned n = point->getNumObservations();
        unsigned m = 0;
        const SourceMapPoint::ObservationContainer& observations = point->getObservations();
        for (SourceMapPoint::ObservationContainer::const_iterator it = observations.begin(); it != observations.end();
             ++it) {
            const SourceMapPoint::Observation* o = *it;
            if (!o || !o->inlier) continue;
            if (sliceKeyframes.find(int(AR::Common::idValue(o->getKeyframeId().uniqueId))) != sliceKeyframes.end()) {
                ++m;
            }
        }
        // The product is cut to a whole number. With n = 4 and ratio 1 a point with m = 3 is
        // chosen; with n = 5 and ratio 0.5 the limit is 2, so m must be 0 or 1. n must also exceed
        // numObs.
        if (n > numObs && m < unsigned(float(n) * ratio)) set.insert(point);
    }
}

}  // namespace Utils
}  // namespace MapOptimizer
}  // namespace Mapper
}  // namespace SLAM
