/*
 * Recycles tracking records through one static pool. Each factory takes a record and runs the
 * matching init on it, because a recycled record still carries the values of its last use; on
 * release, getInstance puts the record back. Neither init touches
 * currentImagePointsPixelCoordinates, so whoever fills a record has to clear that list first.
 */
#include "SLAM/records/TrackingResults.h"

namespace SLAM {

AR::Common::TypePool<TrackingResults, AR::Common::Mutex> TrackingResults::s_typePool;

namespace {

// Element by element into the record's list: its storage is kept when it is
// large enough.
template <class VECTOR>
void copyInto(VECTOR& target, const VECTOR& source) {
    // The two lists must be different objects: clearing the target would otherwise empty the
    // source before it is read.
    target.clear();
    target.reserve(source.size());
    for (uint32_t i = 0; i < source.size(); ++i) target.push_back(source[i]);
}

}  // namespace

TrackingResults::TrackingResults()
    : index(-1),
      numTrackedMapPoints(0),
      meanDepthTrackedMapPoints(-1.0f),
      numMapPointCandidates(0),
      meanDepthMapPointCandidates(-1.0f),
      relativeDistance(0.0f) {}

TrackingResults::~TrackingResults() {}

TrackingResults::Ptr TrackingResults::makeTrackingResults() {
    Ptr record(s_typePool.getNewObject());
    record->init();
    return record;
}

TrackingResults::Ptr TrackingResults::makeTrackingResults(
    const ObservedMapPointVector& matched, const Vec2FVector& projected, const MapPointUniqueIdVector& untested,
    const MapPointCandidateVector& candidates, const Camera& frameCamera, int frameIndex, const Pose& framePose,
    uint32_t numTracked, float meanDepthTracked, uint32_t numCandidates, float meanDepthCandidates, float distance) {
    Ptr record(s_typePool.getNewObject());
    record->init(matched, projected, untested, candidates, frameCamera, frameIndex, framePose, numTracked,
                 meanDepthTracked, numCandidates, meanDepthCandidates, distance);
    return record;
}

void TrackingResults::init() {
    // The constructor's values again, since a recycled record is not constructed a second time.
    // The index is -1 and not 0 because 0 is a usable frame index.
    index = -1;
    numTrackedMapPoints = 0;
    numMapPointCandidates = 0;
    meanDepthTrackedMapPoints = -1.0f;
    meanDepthMapPointCandidates = -1.0f;
    relativeDistance = 0.0f;
    pose = Pose();
    // Candidates are rare and large: their storage goes.
    MapPointCandidateVector none;
    // A plain clear() would keep the capacity. After the swap the old storage belongs to the local
    // list and is freed on return, while the lists below keep theirs for the next use.
    mapPointCandidates.swap(none);
    matchedMapPoints.clear();
    projectedPixelCoordsOfUntestedMapPoints.clear();
    untestedVisibleMapPoints.clear();
}

void TrackingResults::init(const ObservedMapPointVector& matched, const Vec2FVector& projected,
                           const MapPointUniqueIdVector& untested, const MapPointCandidateVector& candidates,
                           const Camera& frameCamera, int frameIndex, const Pose& framePose, uint32_t numTracked,
                           float meanDepthTracked, uint32_t numCandidates, float meanDepthCandidates, float distance) {
    // copyInto empties each list before filling it, so this needs no plain init() first. On this
    // path the candidates' storage is kept too.
    copyInto(matchedMapPoints, matched);
    copyInto(projectedPixelCoordsOfUntestedMapPoints, projected);
    copyInto(untestedVisibleMapPoints, untested);
    copyInto(mapPointCandidates, candidates);
    camera = frameCamera;
    index = frameIndex;
    pose = framePose;
    numTrackedMapPoints = numTracked;
    meanDepthTrackedMapPoints = meanDepthTracked;
    numMapPointCandidates = numCandidates;
    meanDepthMapPointCandidates = meanDepthCandidates;
    relativeDistance = distance;
}

AR::Common::RefCounterT<AR::Common::RefCounterHelper::AccessProtector_ThreadSafe>* TrackingResults::getInstance() {
    // The record stays alive in the pool. A raw pointer kept past this point may soon refer to a
    // record in use by someone else.
    s_typePool.returnObject(this);
    return nullptr;
}

}  // namespace SLAM
