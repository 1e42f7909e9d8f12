/*
 * Turns a slice of the map into terms of the least-squares system held by the base class. Prepare
 * works in passes: it first collects the observations worth a term, then sizes the cost vector
 * once and registers the terms, then fixes poses and points, and last appends inertial terms.
 * Whether a keyframe may move depends on its membership in the inner set, keyed by unique id, so
 * the sets must be filled before the passes that query them. The cost entries are referenced by
 * pointer, so clearing the system comes before any resize. Holding a pose afterwards relies on the
 * terms and counters prepare left behind.
 */
#include "SLAM/Mapper/MapOptimizer/BA.h"

#include "SLAM/Mapper/MapOptimizer/Utils.h"
#include "SLAM/map/SourceMap.h"

#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "AR/Common/StronglyTyped.h"
#include "AR/Math/Rotation.h"

#include <algorithm>
#include <cmath>

namespace SLAM {
namespace Mapper {
namespace MapOptimizer {

namespace {

// The id is widened to a signed int so that -1 can stand for "no keyframe" next to real ids.
inline int uidOf(const KeyframeId& id) { return int(AR::Common::idValue(id.uniqueId)); }

// Reverses uidOf, and only for values that came from it: the cast keeps 16 bits, so -1 would turn
// into 65535. Callers check for the -1 marker first.
inline KeyframeId byUniqueId(int uid) {
    return KeyframeId(KeyframeId::UniqueId(static_cast<uint16_t>(uid)));
}

// Buckets of the inner and measured sets: the smallest power of two not below
// five times the inner limit (the table adds its overflow slots).
uint32_t innerSetBuckets(unsigned maxKeyframes) {
    // With a limit of 10 the target is 50, and 8 doubles through 16 and 32 to 64. The cap at 2^30
    // ends the loop for huge limits, where further doubling would shift the bit out and leave
    // zero.
    uint32_t buckets = 8;
    while (buckets < 5u * maxKeyframes && buckets < (1u << 30)) buckets <<= 1;
    return buckets;
}

// The rotation angle of a measured motion, as invRodrigues gives it.
float rotationAngle(const AR::Math::Matrix<float, 3, 3>& rot) {
    // A bad matrix is only reported; the angle is still computed, from the corrected copy below.
    if (!AR::Math::isRotationMatrix(rot)) {
        AR::Common::logError("AR::Math::isRotationMatrix(rot)", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    }
    // enforceRotation changes its argument, so it works on a copy and the measured motion stays as
    // it was.
    AR::Math::Matrix<float, 3, 3> R = rot;
    AR::Math::enforceRotation(R);
    AR::Math::Vector<float, 3> axis;
    float angle = 0.0f;
    AR::Math::matrix2AxisAngle(R, axis, angle);
    return angle;
}

// Length of three consecutive entries starting at first, which must be at most 6. In the inertial
// residual, 0 selects the rotation block and 6 the position block; entries (0.3, 0.4, 0) give 0.5.
inline float norm3(const AR::Math::Vector<float, 9>& r, int first) {
    return std::sqrt(r.getItem(first) * r.getItem(first) + r.getItem(first + 1) * r.getItem(first + 1) +
                     r.getItem(first + 2) * r.getItem(first + 2));
}

}  // namespace

void setInnerKeyframeSet(const AR::Common::Vector<KeyframeId>& ids, unsigned maxKeyframes,
                         const SourceMapSlice& slice, AR::Common::FlatSet<int>& set) {
    SourceMap* map = slice.getMap();
    // Without a map no id can be resolved, and the set is left as it came in.
    if (!map) return;
    unsigned taken = 0;
    for (unsigned i = 0; i < ids.size() && taken < maxKeyframes; ++i) {
        const SourceKeyframe* kf = map->getKeyframeSet().getKeyframe(ids[i]);
        // Skipped ids do not use up a place: with a limit of 2 and the ids missing, A, secondary,
        // B, both A and B are taken. The order of the ids therefore decides which keyframes become
        // inner.
        if (!kf || !kf->isPrimaryCamera()) continue;
        set.insert(uidOf(ids[i]));
        ++taken;
    }
}

// The trim limits and maxIntegratedTime start at zero, which rejects any inertial term with a
// positive time span. An owner that enables inertial terms has to set these limits as well.
BA::BA()
    : semiConstantMapPoints(8),
      addedPoses(8),
      addedPoints(8),
      constantPoses(8),
      discardSemiConstantMapPoints(true),
      semiConstantNumObs(10),
      semiConstantRatio(0.3f),
      maxKeyframes(10),
      translationWeight(0.0f),
      rotationWeight(0.0f),
      addedScaleDrift(0.0f),
      trimMaxRotationResidual(0.0f),
      trimMaxTranslationResidual(0.0f),
      trimMaxTranslation(0.0f),
      trimMaxRotationAngle(0.0f),
      maxIntegratedTime(0.0f),
      automaticDifferentiation(true),
      inertialEnabled(false),
      useTukeyLoss(false),
      trimInertialConstraints(false),
      useStereoObservations(false),
      multithreading(false),
      numSliceKeyframes(0),
      numSliceMapPoints(0),
      numSemiConstantMapPoints(0),
      numConstantSliceKeyframes(0),
      numActiveMeasurements(0),
      numInertialCandidates(0),
      numInertialCosts(0) {}

// The cost vectors are members of this class and are destroyed before the base that holds the
// system, so the clearing has to happen here and not in the base destructor.
BA::~BA() {
    // The System points into the cost vectors: drop it first.
    system.clear();
}

void BA::makeKeyframeConstant(SourceKeyframe* keyframe) {
    if (!keyframe) return;
    system.setConstant(keyframe->getPoseForUpdate());
}

unsigned BA::holdTwoViews(SourceMap& map) {
    // Inertial terms measure real motion and so fix the scale; the poses may then stay free even
    // with two views.
    if (numInertialCosts > 0) return 0;
    termPoses.clear();
    for (unsigned i = 0; i < activeMeasurements.size(); ++i) {
        SourceKeyframe* keyframe = activeMeasurements[i].keyframe;
        // This repeats the choice prepare made for analytic terms: a group without a primary, or a
        // secondary camera with stereo off, registered no term there, so it must not count as a
        // view here.
        if (!automaticDifferentiation) {
            SourceKeyframe* primary = map.getKeyframeForPrimaryCamera(*keyframe);
            if (!primary) continue;
            if (primary != keyframe) {
                // A secondary camera's term measures through the rig's baseline.
                if (useStereoObservations) return 0;
                continue;
            }
        }
        termPoses.push_back(keyframe);
    }
    // One keyframe appears once per measurement. Sorting by unique id brings its pointers together
    // so that unique can drop the repeats, and makes the order of holding and logging independent
    // of memory addresses.
    std::sort(termPoses.begin(), termPoses.end(), [](const SourceKeyframe* a, const SourceKeyframe* b) {
        return uidOf(a->getId()) < uidOf(b->getId());
    });
    termPoses.erase(std::unique(termPoses.begin(), termPoses.end()), termPoses.end());
    if (termPoses.size() != 2) return 0;
    unsigned held = 0;
    for (SourceKeyframe* keyframe : termPoses) {
        // A pose that prepare already fixed, such as the reference, is not counted: with one of
        // the two fixed the result is 1, with both fixed it is 0.
        if (system.isConstant(keyframe->getPose())) continue;
        makeKeyframeConstant(keyframe);
        AR_LOG_INFO("MapOptimizer::BA::holdTwoViews: keyframe %d held", uidOf(keyframe->getId()));
        ++held;
    }
    return held;
}

bool BA::prepare(SourceMapSlice& slice, const KeyframeId& reference, bool withReport, const char* prefix,
                 const char* exportFileName) {
    prepareTiming.beginSection(true);
    // The system still points at the costs of the previous problem, so it is emptied before
    // anything below resizes those vectors.
    system.clear();
    // The setting is copied on each prepare; a change made later reaches the solver only with the
    // next one.
    solver.linearSolver.multithreading = multithreading;
    semiConstantMapPoints.clear();
    activeMeasurements.clear();

    if (discardSemiConstantMapPoints) {
        Utils::selectSemiConstantMapPoints(&slice, semiConstantNumObs, semiConstantRatio, semiConstantMapPoints);
    }

    SourceMap* map = slice.getMap();
    const KeyframeIdVector& keyframeIds = slice.getKeyframeIds();
    if (keyframeIds.size() < 2 || !map) {
        AR_LOG_INFO("MapOptimizer::BA::prepare: Not enough neighbors (%zu)", size_t(keyframeIds.size()));
        prepareTiming.endSection();
        return false;
    }

    addedPoses.clear();
    addedPoints.clear();
    constantPoses.clear();
    numActiveMeasurements = 0;
    numInertialCandidates = 0;
    numInertialCosts = 0;

    SourceKeyframeSet& keyframes = map->getKeyframeSet();
    const uint32_t buckets = innerSetBuckets(maxKeyframes);
    AR::Common::FlatSet<int> innerKeyframeSet(buckets);
    AR::Common::FlatSet<int> measuredKeyframeSet(buckets);
    setInnerKeyframeSet(keyframeIds, maxKeyframes, slice, innerKeyframeSet);
    for (unsigned i = 0; i < keyframeIds.size(); ++i) {
        const SourceKeyframe* kf = keyframes.getKeyframe(keyframeIds[i]);
        if (!kf || !kf->isPrimaryCamera()) continue;
        const KeyframeId& id = keyframeIds[i];
        // Reports a slice with more primary keyframes than the limit: 12 of them with a limit of
        // 10 log two errors. The build goes on, and the surplus keyframes are treated as outer.
        if (!(innerKeyframeSet.find(uidOf(id)) != innerKeyframeSet.end())) {
            AR::Common::logError("innerKeyframeSet.find(id.uniqueId) != innerKeyframeSet.end()", __FILE__,
                                 __PRETTY_FUNCTION__, __LINE__);
        }
    }

    // Active measurements.
    const MapPointIdVector& pointIds = slice.getMapPointIds();
    for (unsigned i = 0; i < pointIds.size(); ++i) {
        SourceMapPoint* point = map->getMapPointSet().getMapPoint(pointIds[i]);
        if (!point || !point->isInlier()) continue;
        // Constant here means either chosen by the semi-constant selection above or marked so in
        // the map. It decides below which observations are worth a term.
        const bool pointConstant =
            semiConstantMapPoints.find(point) != semiConstantMapPoints.end() || point->isConstant();
        unsigned numActive = 0;
        const SourceMapPoint::ObservationContainer& observations = point->getObservations();
        for (SourceMapPoint::ObservationContainer::const_iterator it = observations.begin(); it != observations.end();
             ++it) {
            const SourceMapPoint::Observation* o = *it;
            if (!o || !o->inlier) continue;
            SourceKeyframe* kf = keyframes.getKeyframe(o->getKeyframeId());
            AR_ASSERT(kf != nullptr);
            if (!kf) continue;
            const bool inner = innerKeyframeSet.find(uidOf(kf->getId())) != innerKeyframeSet.end();
            // A term is useful only if at least one of its ends can move. For an inner keyframe it
            // is dropped when both the point and the keyframe are constant; for an outer one,
            // whose pose is held, it is dropped as soon as the point is constant. A semi-constant
            // point seen by a free inner keyframe thus still constrains that pose.
            const bool active = inner ? !(pointConstant && kf->isConstant()) : !pointConstant;
            if (!active) continue;
            activeMeasurements.push_back(ActiveMeasurement(o, point, kf));
            measuredKeyframeSet.insert(uidOf(kf->getId()));
            ++numActive;
            ++numActiveMeasurements;
        }
        // Counts the measurements collected for this point, before the analytic branch leaves out
        // some secondary-camera ones. A point with no active observation gets 0.
        point->setNumBundleAdjustedObservations(numActive);
    }

    // Reprojection terms; the cost vectors reach their final size before the
    // first registration, as the System keeps pointers into them.
    const int referenceUid = reference.isUniqueIdValid() ? uidOf(reference) : -1;
    // Remembers whether the reference got a term, because a pose can only be held once it is a
    // variable of the system.
    bool referenceMeasured = false;
    const unsigned n = activeMeasurements.size();
    if (automaticDifferentiation) {
        adProjectionCosts.resize(n);
        for (unsigned i = 0; i < n; ++i) {
            ActiveMeasurement& m = activeMeasurements[i];
            adProjectionCosts[i] = ADCosts::Projection(m.observation->posCam.getItem(0), m.observation->posCam.getItem(1));
            system.addAD<2>(adProjectionCosts[i], m.keyframe->getPoseForUpdate(), m.mapPoint->getPositionForUpdate(),
                            &robustWeight);
            if (uidOf(m.keyframe->getId()) == referenceUid) referenceMeasured = true;
        }
    } else {
        derivedProjectionCosts.resize(n);
        const SourceMap::CameraTransformationList& transformations = map->getCameraExtrinsics();
        for (unsigned i = 0; i < n; ++i) {
            ActiveMeasurement& m = activeMeasurements[i];
            SourceKeyframe* primary = map->getKeyframeForPrimaryCamera(*m.keyframe);
            // A skipped measurement leaves its slot unregistered instead of closing the gap, so
            // entry i of the costs keeps matching entry i of activeMeasurements.
            if (primary != m.keyframe && !useStereoObservations) continue;
            // A group whose primary is gone has no pose to constrain.
            if (!primary) continue;
            const uint32_t index = m.keyframe->getCameraIndex();
            const AR::Math::SE3<float>* transformation = nullptr;
            if (index < transformations.size()) {
                // An exact identity is passed as null, which the cost takes as no camera
                // transformation.
                if (!DerivedCosts::isExactIdentity(transformations[index])) transformation = &transformations[index];
            } else if (primary != m.keyframe) {
                // Without its extrinsics a secondary observation would be compared with the
                // primary's own view and pull that pose wrongly, so the term is left out. A
                // primary keyframe past the end of the list is simply used without a
                // transformation.
                AR::Common::logError("transformationIndex < cameraTransformations.size()", __FILE__,
                                     __PRETTY_FUNCTION__, __LINE__);
                continue;
            }
            derivedProjectionCosts[i] = DerivedCosts::Projection(m.observation->posCam.getItem(0),
                                                                 m.observation->posCam.getItem(1), transformation);
            // The variable is the primary's pose even for a secondary observation; the
            // transformation stored in the cost bridges the two cameras.
            system.add<2>(derivedProjectionCosts[i], primary->getPoseForUpdate(), m.mapPoint->getPositionForUpdate(),
                          &robustWeight);
            if (exportFileName) {
                // The index is the size before insertion, so the first entry gets 0 and numbering
                // follows the order of the terms.
                addedPoses.insert(std::make_pair(static_cast<const void*>(m.keyframe), int(addedPoses.size())));
                addedPoints.insert(std::make_pair(static_cast<const void*>(m.mapPoint), int(addedPoints.size())));
            }
            if (uidOf(m.keyframe->getId()) == referenceUid) referenceMeasured = true;
        }
    }

    // Outer poses.
    for (AR::Common::FlatSet<int>::const_iterator it = measuredKeyframeSet.begin(); it != measuredKeyframeSet.end();
         ++it) {
        SourceKeyframe* kf = keyframes.getKeyframe(byUniqueId(*it));
        if (!kf || !kf->isPrimaryCamera()) continue;
        const bool inner = innerKeyframeSet.find(*it) != innerKeyframeSet.end();
        // Among measured primary keyframes, only inner ones not marked constant get past this step
        // free. The fixed outer poses anchor the problem to the rest of the map.
        if (inner && !kf->isConstant()) continue;
        system.setConstant(kf->getPoseForUpdate());
        if (exportFileName) constantPoses.insert(static_cast<const void*>(kf));
    }

    // Semi-constant points seen by an inner keyframe.
    for (AR::Common::FlatSet<SourceMapPoint*>::const_iterator it = semiConstantMapPoints.begin();
         it != semiConstantMapPoints.end(); ++it) {
        SourceMapPoint* point = *it;
        bool seenByInner = false;
        const SourceMapPoint::ObservationContainer& observations = point->getObservations();
        for (SourceMapPoint::ObservationContainer::const_iterator o = observations.begin(); o != observations.end();
             ++o) {
            if (!*o || !(*o)->inlier) continue;
            if (innerKeyframeSet.find(uidOf((*o)->getKeyframeId())) != innerKeyframeSet.end()) {
                seenByInner = true;
                break;
            }
        }
        // A semi-constant point seen only by outer keyframes had all its observations dropped
        // above, so it has no term and needs no holding.
        if (seenByInner) system.setConstant(point->getPositionForUpdate());
    }

    // The reference keyframe, when it contributed a term.
    if (referenceMeasured && referenceUid >= 0) {
        SourceKeyframe* kf = keyframes.getKeyframe(byUniqueId(referenceUid));
        if (kf) {
            system.setConstant(kf->getPoseForUpdate());
            if (exportFileName) constantPoses.insert(static_cast<const void*>(kf));
        }
    }

    numSliceKeyframes = keyframeIds.size();
    numSliceMapPoints = pointIds.size();
    numSemiConstantMapPoints = semiConstantMapPoints.size();
    numConstantSliceKeyframes = 0;
    for (unsigned i = 0; i < keyframeIds.size(); ++i) {
        const SourceKeyframe* kf = keyframes.getKeyframe(keyframeIds[i]);
        if (!kf || !kf->isPrimaryCamera()) continue;
        // Asks the system, not the keyframe's own flag, so the count includes outer keyframes and
        // the reference fixed above.
        if (system.isConstant(kf->getPose())) ++numConstantSliceKeyframes;
    }
    // The measured time ends here: inertial terms, report and export are not part of it.
    prepareTiming.endSection();

    // A test option: a scale error the inertial terms should pull back. It
    // changes the map whether or not the inertial terms are on.
    if (addedScaleDrift > 0.0f) {
        for (unsigned i = 0; i < keyframeIds.size(); ++i) {
            SourceKeyframe* kf = keyframes.getKeyframe(keyframeIds[i]);
            if (!kf) continue;
            Pose& pose = kf->getPoseForUpdate();
            // Only camera positions are scaled, rotations and points stay: a drift of 0.05 turns
            // (2, 0, 0) into (2.1, 0, 0). It runs before the inertial terms are added, so their
            // trimming already sees the drifted poses.
            pose.translation() = pose.translation() * (1.0f + addedScaleDrift);
        }
    }

    if (inertialEnabled) addInertialTerms(slice);

    if (withReport) {
        report.clear();
        report.appendFormated(
            "%sSlice [%d MapPoints (%d constant), %d Keyframes (%d constant)] SourceMap [%d MapPoints, %d Keyframes] "
            "CostFunctions [%d]",
            prefix ? prefix : "", int(numSliceMapPoints), int(numSemiConstantMapPoints), int(numSliceKeyframes),
            int(numConstantSliceKeyframes), int(map->getMapPointSet().size()), int(keyframes.size()),
            int(numActiveMeasurements));
        AR_LOG_INFO("%s", report.getText());
    }

    // Comes after the inertial step so that the problem is complete when written. A failed export
    // does not change the return value.
    if (exportFileName && !automaticDifferentiation) exportInputToFile(exportFileName, true);

    // The set is working storage for this call; afterwards only numSemiConstantMapPoints tells how
    // many points it held.
    semiConstantMapPoints.clear();
    return true;
}

// Links a slice keyframe to the keyframe its preintegration started at, provided both are in the
// slice. Needs a slice with a map, which prepare has checked.
void BA::addInertialTerms(SourceMapSlice& slice) {
    SourceMap* map = slice.getMap();
    SourceKeyframeSet& keyframes = map->getKeyframeSet();
    const KeyframeIdVector& keyframeIds = slice.getKeyframeIds();
    // One slot per slice keyframe, sized once up front: registered costs are held by pointer, and
    // growing the vector in the loop would leave those pointers dangling. Slots of rejected
    // keyframes stay unregistered.
    inertialCosts.resize(keyframeIds.size());
    for (unsigned i = 0; i < keyframeIds.size(); ++i) {
        SourceKeyframe* kf = keyframes.getKeyframe(keyframeIds[i]);
        if (!kf || !kf->isPrimaryCamera()) continue;
        IMUPreintegrator* imu = kf->getIMUPreintegrator().get();
        if (!imu || !imu->mIsValid) continue;
        // Has to run before isUsable, which judges the precision that finalizing forms.
        imu->finalizeIntegration();
        // A preintegration whose precision could not be formed gives no term.
        if (!imu->isUsable()) continue;

        const KeyframeId prevKfId = imu->mKeyframeId;
        if (!prevKfId.isUniqueIdValid()) continue;
        bool inSlice = false;
        for (unsigned j = 0; j < keyframeIds.size(); ++j) {
            if (keyframeIds[j].uniqueId == prevKfId.uniqueId) {
                inSlice = true;
                break;
            }
        }
        if (!inSlice) continue;
        SourceKeyframe* prevKf = keyframes.getKeyframe(prevKfId);
        if (!prevKf) continue;
        // Counted before the time and trim checks, so the difference to numInertialCosts is the
        // number of terms those checks rejected: 9 candidates and 7 costs mean 2 rejected.
        ++numInertialCandidates;

        ADCosts::Inertial& cost = inertialCosts[i];
        const IMUPreintegrator::SE3Pose D = imu->getBodyPoseTransform();
        cost.inverseBodyPoseTransform = D.inverse();
        // Only the address is kept, so the keyframe's preintegrator must stay alive and unchanged
        // until the solve is over.
        cost.sqrPrecision = &imu->getSquaredPrecisionMatrix();
        cost.translationWeight = 1.0f;
        cost.rotationWeight = 1.0f;

        const float integratedTime = float(imu->mLastSensorTimeStamp - imu->mFirstSensorTimeStamp);
        AR_ASSERT(integratedTime >= 0);
        // The limit is in the unit of the sensor timestamps. Long spans are dropped here, before
        // the costlier residual is evaluated.
        if (integratedTime > maxIntegratedTime) continue;

        if (trimInertialConstraints) {
            AR::Math::Vector<float, 9> r;
            // Evaluates the cost with plain floats at the current poses, before any solve. The
            // result is already weighted by the square-root precision, so the two residual limits
            // below are not in radians or map units.
            cost(r, prevKf->getPoseForUpdate(), kf->getPoseForUpdate());
            // Rotation entries first, translation last, as in the precision's order.
            if (norm3(r, 0) > trimMaxRotationResidual) continue;
            if (norm3(r, 6) > trimMaxTranslationResidual) continue;
            // This and the next check look at the measured motion itself, whatever the current
            // poses say, so a large motion is rejected even when it agrees with them.
            if (AR::Math::length(D.translation()) > trimMaxTranslation) continue;
            if (rotationAngle(D.rotation()) > trimMaxRotationAngle) continue;
        }

        cost.translationWeight = translationWeight;
        cost.rotationWeight = rotationWeight;
        AR_ASSERT(prevKfId.uniqueId == prevKf->getId().uniqueId);
        // With the Tukey weight an inertial term that disagrees strongly loses influence, through
        // the same weight object as the reprojection terms. Otherwise it enters as plain least
        // squares and keeps its full pull.
        if (useTukeyLoss) {
            system.addAD<9>(cost, prevKf->getPoseForUpdate(), kf->getPoseForUpdate(), &robustWeight);
        } else {
            system.addAD<9>(cost, prevKf->getPoseForUpdate(), kf->getPoseForUpdate());
        }
        ++numInertialCosts;
    }
}

}  // namespace MapOptimizer
}  // namespace Mapper
}  // namespace SLAM
