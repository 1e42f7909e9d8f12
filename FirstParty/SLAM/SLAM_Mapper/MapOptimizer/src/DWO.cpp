/*
 * Builds the optimisation problem for a slice of the map from two kinds of terms: projections of
 * inlier points into the keyframes that observe them, and relative poses between the later
 * keyframes of the slice and their neighbours in the map graph. prepare() first gathers both kinds
 * in local lists, then sizes the cost vectors, and then registers the terms with the system, which
 * refers to the costs and to the poses and positions in the map. Keyframes reached from outside
 * are added to the slice at the end. A false result means there is no problem to solve.
 */
#include "SLAM/Mapper/MapOptimizer/DWO.h"

#include "SLAM/map/SourceMap.h"

#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "AR/Common/StronglyTyped.h"

#include <algorithm>
#include <cmath>

namespace SLAM {
namespace Mapper {
namespace MapOptimizer {

DWO::DWO()
    : minSharedObservations(100),
      minObservationsRatio(0.0f),
      maxNumInnerKeyframes(3),
      maxNumOuterKeyframes(10),
      maxNumSliceKeyframes(13),
      automaticDifferentiation(true),
      numMeasurements(0),
      numPairs(0) {}

DWO::~DWO() {
    // The System points into the cost vectors: drop it first.
    system.clear();
    transformCosts.clear();
}

// Adds a keyframe unless the slice has it already. The slot gives a quick answer when the id
// carries a valid one; if that does not find it, the unique ids are compared one by one, so
// repeated calls for the same keyframe leave a single entry.
void DWO::joinSlice(SourceMapSlice& slice, const SourceKeyframe& keyframe) {
    const KeyframeId& id = keyframe.getId();
    if (id.isSlotValid() && slice.hasKeyframeSlot(id.slot.get())) return;
    const KeyframeIdVector& ids = slice.getKeyframeIds();
    for (unsigned i = 0; i < ids.size(); ++i) {
        if (ids[i].uniqueId == id.uniqueId) return;
    }
    slice.addKeyframe(id);
}

bool DWO::prepare(SourceMapSlice& slice) {
    prepareTiming.beginSection(true);
    projectionCosts.resize(0);
    transformCosts.resize(0);
    system.clear();
    numMeasurements = 0;
    numPairs = 0;

    SourceMap* map = slice.getMap();
    const KeyframeIdVector& keyframeIds = slice.getKeyframeIds();
    // At least two keyframes are required. The timing section is closed on this early way out too,
    // to keep begin and end paired.
    if (keyframeIds.size() < 2 || !map) {
        prepareTiming.endSection();
        return false;
    }
    const uint32_t n = keyframeIds.size();
    SourceKeyframeSet& keyframes = map->getKeyframeSet();
    const MapPointIdVector& pointIds = slice.getMapPointIds();

    AR::Common::Vector<ActiveMeasurement> measurements;
    // The reservation is an estimate of at most ten observations per point: 50 points in a slice
    // of 4 keyframes reserve 200 entries. More observations simply make the vector grow.
    measurements.reserve(pointIds.size() * std::min<uint32_t>(n, 10));
    AR::Common::Vector<PoseToPoseMeasurement> pairs;

    for (unsigned i = 0; i < pointIds.size(); ++i) {
        SourceMapPoint* point = map->getMapPointSet().getMapPoint(pointIds[i]);
        if (!point || !point->isInlier()) continue;
        const SourceMapPoint::ObservationContainer& observations = point->getObservations();
        for (SourceMapPoint::ObservationContainer::const_iterator it = observations.begin(); it != observations.end();
             ++it) {
            const SourceMapPoint::Observation* o = *it;
            if (!o || !o->inlier) continue;
            // The keyframe is looked up in the whole map, not in the slice, so an observation from
            // outside the slice also becomes a term. This is why the keyframes are joined to the
            // slice below.
            SourceKeyframe* kf = keyframes.getKeyframe(o->getKeyframeId());
            // An observation whose keyframe is gone has no pose to constrain.
            if (!kf) continue;
            measurements.push_back(ActiveMeasurement(o, point, kf));
        }
    }

    // The vector gets its full size before the first addAD(), because the system keeps pointing at
    // the elements; growing it in the loop could move costs that are already registered.
    projectionCosts.resize(measurements.size());
    for (unsigned i = 0; i < measurements.size(); ++i) {
        ActiveMeasurement& m = measurements[i];
        projectionCosts[i] = ADCosts::Projection(m.observation->posCam.getItem(0), m.observation->posCam.getItem(1));
        system.addAD<2>(projectionCosts[i], m.keyframe->getPoseForUpdate(), m.mapPoint->getPositionForUpdate(),
                        &robustWeight);
    }

    // The translation scale: the mean world z of every slice point, outliers included.
    float sumZ = 0.0f;
    unsigned numPoints = 0;
    for (unsigned i = 0; i < pointIds.size(); ++i) {
        const SourceMapPoint* point = map->getMapPointSet().getMapPoint(pointIds[i]);
        if (!point) continue;
        sumZ += point->getPosition().getItem(2);
        ++numPoints;
    }
    const float scale = numPoints > 0 ? sumZ / float(numPoints) : 0.0f;
    // The sign does not matter, the size does: a mean that is not finite or lies too close to zero
    // cannot serve as a scale. Heights of 4, 6 and 8 give 6.
    const bool scaleUsable = numPoints > 0 && std::isfinite(scale) && std::fabs(scale) >= MIN_TRANSLATION_SCALE;

    // Position in the slice decides the role. With the default of 3, a slice of five keyframes
    // treats those at positions 3 and 4 as outer ones, and a slice of three gets no pose-to-pose
    // terms at all.
    if (n > maxNumInnerKeyframes) {
        if (!scaleUsable) {
            AR_LOG_WARNING("[BundleAdjusterSyncTask] DWO : no pose-to-pose terms, translation scale %f of %u points",
                           double(scale), numPoints);
        } else {
            MapGraph::ConnectivityMap connections;
            for (uint32_t k = maxNumInnerKeyframes; k < n; ++k) {
                SourceKeyframe* outerKf = keyframes.getKeyframe(keyframeIds[k]);
                if (!outerKf) continue;
                const uint16_t outerUid = uint16_t(AR::Common::idValue(keyframeIds[k].uniqueId));
                map->getMapGraph().getConnectivityMap(outerUid, int(maxNumSliceKeyframes), minSharedObservations,
                                                      minObservationsRatio, connections);
                for (unsigned c = 0; c < connections.size(); ++c) {
                    // A keyframe paired with itself would constrain nothing, so its own entry in
                    // the connections is passed over.
                    if (connections[c].first == outerUid) continue;
                    SourceKeyframe* sibKf =
                        keyframes.getKeyframe(KeyframeId(KeyframeId::UniqueId(connections[c].first)));
                    if (sibKf == nullptr) {
                        AR::Common::logError("sibKf != NULL", __FILE__, __PRETTY_FUNCTION__, __LINE__);
                        continue;
                    }
                    PoseToPoseMeasurement pair;
                    pair.outerKf = outerKf;
                    pair.sibKf = sibKf;
                    // Pairs are not made unique: two outer keyframes that are listed as each
                    // other's neighbours yield two terms, one in each direction.
                    pairs.push_back(pair);
                }
            }
        }
    }

    transformCosts.resize(pairs.size());
    for (unsigned j = 0; j < pairs.size(); ++j) {
        PoseToPoseMeasurement& pair = pairs[j];
        Pose& sibPose = pair.sibKf->getPoseForUpdate();
        ADCosts::Transform& cost = transformCosts[j];
        // M keeps the relative pose as it is before solving, leading from the outer camera's frame
        // to the sibling's. With no rotation, an outer translation of -1 and a sibling translation
        // of -3 along x give -2. It has to be computed here, since the solver changes both poses
        // later.
        cost.M = sibPose * pair.outerKf->getInversePose();
        // An unusable scale does not get this far: in that case no pairs were collected and the
        // loop does not run.
        cost.translationScale = scale;
        system.addAD<6>(cost, pair.outerKf->getPoseForUpdate(), sibPose);
    }

    // Every keyframe a term refers to is free, in the slice or not: those
    // outside it join the slice so that the write-back puts their
    // camera-to-world poses in step and the listener hears that they moved.
    for (unsigned i = 0; i < measurements.size(); ++i) joinSlice(slice, *measurements[i].keyframe);
    // The outer keyframes were taken from the slice itself, so just the siblings may be new to it.
    for (unsigned j = 0; j < pairs.size(); ++j) joinSlice(slice, *pairs[j].sibKf);

    numMeasurements = measurements.size();
    numPairs = pairs.size();
    if (AR::Common::Logger::getInstance().getLevel() > 3) {
        AR::Common::Logger::getInstance().logEx2(4, "FirstParty/SLAM/SLAM_Mapper/src/MapOptimizer/DWO",
                                                 "bool SLAM::Mapper::MapOptimizer::DWO::prepare(SLAM::SourceMapSlice &)",
                                                 179, "[BundleAdjusterSyncTask] DWO : inner: %zu, outer: %zu ",
                                                 size_t(numMeasurements), size_t(numPairs));
    }
    prepareTiming.endSection();
    return true;
}

}  // namespace MapOptimizer
}  // namespace Mapper
}  // namespace SLAM
