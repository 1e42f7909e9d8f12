// What a tracker found in one camera image for the mapper: the map points it
// matched and where, the visible map points it did not test, candidates for new
// map points, the frame's image points, camera and pose, and a few measures.
// Records come from a process-wide pool and go back to it with their last
// reference: one or two are made every frame.
#ifndef SLAM_TRACKINGRESULTS_H
#define SLAM_TRACKINGRESULTS_H

#include "SLAM/common/Camera.h"
#include "SLAM/common/MapIdentifiers.h"
#include "SLAM/records/MapPointCandidate.h"
#include "SLAM/records/ObservedMapPoint.h"
#include "SLAM/common/Pose.h"

#include "AR/Common/Mutex.h"
#include "AR/Common/RefCounterT.h"
#include "AR/Common/SmartPtr.h"
#include "AR/Common/TypePool.h"
#include "AR/Common/Vector.h"
#include "AR/Math/Vector.h"

#include <cstdint>

namespace SLAM {

typedef AR::Common::Vector<AR::Math::Vec2F> Vec2FVector;

class TrackingResults : public AR::Common::RefCounterT<AR::Common::RefCounterHelper::AccessProtector_ThreadSafe> {
public:
    typedef AR::Common::SmartPtr<TrackingResults> Ptr;

    // A pooled record set as by init().
    static Ptr makeTrackingResults();
    // A pooled record set from the arguments.
    static Ptr makeTrackingResults(const ObservedMapPointVector& matchedMapPoints,
                                   const Vec2FVector& projectedPixelCoordsOfUntestedMapPoints,
                                   const MapPointUniqueIdVector& untestedVisibleMapPoints,
                                   const MapPointCandidateVector& mapPointCandidates, const Camera& camera, int index,
                                   const Pose& pose, uint32_t numTrackedMapPoints, float meanDepthTrackedMapPoints,
                                   uint32_t numMapPointCandidates, float meanDepthMapPointCandidates,
                                   float relativeDistance);

    // Unset values; the candidates' storage is released, the other lists keep
    // theirs. The image points and the camera stay as they were.
    void init();
    // Copies the lists (keeping storage) and the values; the image points stay.
    void init(const ObservedMapPointVector& matched, const Vec2FVector& projected,
              const MapPointUniqueIdVector& untested, const MapPointCandidateVector& candidates,
              const Camera& frameCamera, int frameIndex, const Pose& framePose, uint32_t numTracked,
              float meanDepthTracked, uint32_t numCandidates, float meanDepthCandidates, float distance);

    // The last reference hands the record back to the pool; nothing is deleted.
    RefCounterT* getInstance() override;

    ObservedMapPointVector matchedMapPoints;
    Vec2FVector projectedPixelCoordsOfUntestedMapPoints;
    MapPointUniqueIdVector untestedVisibleMapPoints;
    MapPointCandidateVector mapPointCandidates;
    Vec2FVector currentImagePointsPixelCoordinates;
    Camera camera;
    int32_t index;  // -1 when unset
    Pose pose;
    uint32_t numTrackedMapPoints;
    float meanDepthTrackedMapPoints;  // -1 when unset
    uint32_t numMapPointCandidates;
    float meanDepthMapPointCandidates;  // -1 when unset
    float relativeDistance;

    // Free records, shared by the whole process.
    static AR::Common::TypePool<TrackingResults, AR::Common::Mutex> s_typePool;

private:
    friend class AR::Common::TypePool<TrackingResults, AR::Common::Mutex>;

    TrackingResults();
    ~TrackingResults() override;
    TrackingResults(const TrackingResults&) = delete;
    TrackingResults& operator=(const TrackingResults&) = delete;
};

}  // namespace SLAM

#endif
