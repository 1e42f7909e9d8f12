// One 3-D point of the mapper's source map: world position, status, normal
// estimate, the histogram of directions it was seen from and its observations
// in keyframes. Changes the mapper must notice raise one of two revisions: the
// observation revision (observations added, removed or re-flagged) and the
// point revision (position, transform, outlier).
#ifndef SLAM_SOURCEMAPPOINT_H
#define SLAM_SOURCEMAPPOINT_H

#include "SLAM/common/MapIdentifiers.h"
#include "SLAM/map/OrientationHistogram.h"
#include "SLAM/common/Pose.h"
#include "SLAM/map/SourceKeyframe.h"

#include "AR/Common/RefCounterT.h"
#include "AR/Common/SmartPtr.h"
#include "AR/Common/Vector.h"
#include "AR/Common/VectorWithUniqueID.h"
#include "AR/Math/Matrix.h"
#include "AR/Math/SO3.h"
#include "AR/Math/Vector.h"

#include <array>
#include <cstdint>

namespace SLAM {

class SourceMapPoint : public AR::Common::RefCounterT<AR::Common::RefCounterHelper::AccessProtector_ThreadSafe> {
public:
    typedef AR::Common::SmartPtr<SourceMapPoint> Ptr;

    // How the normal is known; readers take patchNormal above 4.
    enum NORMAL_STATUS : uint8_t {
        NULL_ESTIMATE = 0,
        ESTIMATION_GIVEN_UP = 1,
        AVERAGE_VIEWING_DIRECTION = 2,
        TENTATIVE_NORMAL = 5,
        SETTLED_NORMAL = 7,
        CONFIDENT_NORMAL = 10,
    };

    // One sighting of the point in a keyframe. A free record has both halves of
    // its id invalid.
    struct Observation {
        Observation()
            : revision(0), inlier(true), invDepth(0.0f), posPix(0.0f, 0.0f), posCam(0.0f, 0.0f) {}

        ObservationId& getId() { return id; }
        const ObservationId& getId() const { return id; }
        const KeyframeId& getKeyframeId() const { return keyframeId; }

        ObservationId id;
        KeyframeId keyframeId;
        uint16_t revision;  // raised by every change of the inlier flag
        bool inlier;
        float invDepth;             // inverse depth in the observing camera
        AR::Math::Vec2F posPix;     // pixel position in the keyframe image
        AR::Math::Vec2F posCam;     // normalised image plane (x/z, y/z)
    };
    typedef AR::Common::VectorWithUniqueID<Observation*, ObservationId> ObservationContainer;

    // Both revisions, read together by the map manager.
    struct Revision {
        uint32_t observationsRevision;
        uint32_t pointRevision;
        bool operator==(const Revision& other) const {
            return observationsRevision == other.observationsRevision && pointRevision == other.pointRevision;
        }
        bool operator!=(const Revision& other) const { return !(*this == other); }
    };

    // A point with an invalid id, holding its first reference.
    static Ptr create(int creationFrameIndex, bool isConstant, bool isInlier);
    // The same with a given unique id (maps being loaded).
    static Ptr recreate(MapPointId::UniqueId uniqueId, int creationFrameIndex, bool isConstant, bool isInlier);

    SourceMapPoint(MapPointId::UniqueId uniqueId, bool isConstant, bool isInlier, int creationFrameIndex);
    ~SourceMapPoint() override;
    SourceMapPoint(const SourceMapPoint&) = delete;
    SourceMapPoint& operator=(const SourceMapPoint&) = delete;

    // Records a sighting in the keyframe and the direction towards its camera.
    // An outlier, or a null keyframe, gets the invalid id and nothing changes.
    ObservationId addObservation(const SourceKeyframe* keyframe, const AR::Math::Vec2F& posPix,
                                 const AR::Math::Vec2F& posCam, float invDepth);
    // A unit vector from the point towards a camera.
    void addObservationDirection(const AR::Math::Vec3F& direction);
    // A default record with a fresh id and a slot of its own.
    Observation* createObservation();
    bool removeObservation(const ObservationId& observationId);
    // True when the flag changed.
    bool setObservationInlier(const ObservationId& observationId, bool inlier);
    bool isObservationInlier(const ObservationId& observationId) const;
    // The first observation (in slot order) made in the keyframe, or null.
    const Observation* getObservationForKeyframe(const KeyframeId& keyframeId) const;
    const Observation* getObservation(const ObservationId& observationId) const;
    bool areAllObservationsOutliers() const;
    void makeOutlier();

    // Midpoint of the common perpendicular of the two keyframes' rays. A null or
    // repeated keyframe answers whether the position was measured.
    bool triangulateFromTwoObservations(const SourceKeyframe* kf1, const SourceKeyframe* kf2);
    // Least-squares intersection of the rays of the inlier observations whose
    // keyframe is in the container.
    bool triangulateFromAllInlierObservations(const SourceKeyframeVectorWithUniqueId& keyframes);
    // True when no keyframe of an inlier observation has the point on or behind
    // its image plane.
    bool isInFrontOfAllKeyframes(const SourceKeyframeVectorWithUniqueId& keyframes) const;

    // The whole map moved by T; the transpositions are those the histogram
    // computed once for T's rotation.
    void transform(const Pose& T, const std::array<int, OrientationHistogram::NUM_BINS>& transpositions);

    MapPointId& getId() { return id; }
    const MapPointId& getId() const { return id; }
    Revision getRevision() const {
        Revision r;
        r.observationsRevision = observationsRevision;
        r.pointRevision = pointRevision;
        return r;
    }
    uint32_t getObservationsRevision() const { return observationsRevision; }
    uint32_t getPointRevision() const { return pointRevision; }
    void incPointRevision() { ++pointRevision; }
    const AR::Math::Vec3F& getPosition() const { return position; }
    void setPosition(const AR::Math::Vec3F& p) { position = p; }
    // The position for writing in place (an optimiser's variable): every call
    // advances the point revision.
    AR::Math::Vec3F& getPositionForUpdate() {
        ++pointRevision;
        return position;
    }
    const AR::Math::Matrix33F& getCandidateMatrix() const { return candidateMatrix; }
    void setCandidateMatrix(const AR::Math::Matrix33F& m) { candidateMatrix = m; }
    uint8_t getCandidateFlag() const { return candidateFlag; }
    void setCandidateFlag(uint8_t flag) { candidateFlag = flag; }
    bool getHasMeasuredPosition() const { return hasMeasuredPosition; }
    void setHasMeasuredPosition(bool measured) { hasMeasuredPosition = measured; }
    bool isInlier() const { return inlier; }
    bool isConstant() const { return constant; }
    void setConstant(bool c) { constant = c; }
    // By normal status: the patch normal above 4, the histogram's average for
    // 1 and 2; otherwise reported, and the zero vector.
    AR::Math::Vec3F getPatchNormal() const;
    void setPatchNormal(const AR::Math::Vec3F& normal) { patchNormal = normal; }
    uint8_t getNormalStatus() const { return normalStatus; }
    void setNormalStatus(uint8_t status) { normalStatus = status; }
    uint32_t getNumInlierObservations() const { return numInlierObservations; }
    uint32_t getNumObservations() const { return observations.size(); }
    // The creation source of a point the densifier made (a new point starts
    // with 3, keyframe insertion gives 2).
    static constexpr uint8_t DENSIFIED = 1;
    uint8_t getCreationSource() const { return creationSource; }
    void setCreationSource(uint8_t source) { creationSource = source; }
    int getCreationFrameIndex() const { return creationFrameIndex; }
    const ObservationContainer& getObservations() const { return observations; }
    uint32_t getObservationStorageSize() const { return observationStorage.size(); }
    uint32_t getNumBundleAdjustedObservations() const { return numBundleAdjustedObservations; }
    void setNumBundleAdjustedObservations(uint32_t n) { numBundleAdjustedObservations = n; }
    const OrientationHistogram& getOrientationHistogram() const { return orientationHistogram; }
    uint32_t getCandidateCode() const { return candidateCode; }
    void setCandidateCode(uint32_t code) { candidateCode = code; }

private:
    Observation* findObservation(const ObservationId& observationId) const;

    MapPointId id;
    uint32_t observationsRevision;
    uint32_t pointRevision;
    AR::Math::Vec3F position;
    AR::Math::Matrix33F candidateMatrix;
    uint8_t candidateFlag;
    bool hasMeasuredPosition;
    bool inlier;
    bool constant;
    AR::Math::Vec3F patchNormal;
    uint8_t normalStatus;
    uint32_t numInlierObservations;
    uint8_t creationSource;
    int32_t creationFrameIndex;
    ObservationContainer observations;
    AR::Common::Vector<Observation> observationStorage;
    uint32_t nextObservationUniqueId;
    uint32_t numBundleAdjustedObservations;
    OrientationHistogram orientationHistogram;
    uint32_t candidateCode;
};

// The map points of a map by id with slot.
typedef AR::Common::VectorWithUniqueID<SourceMapPoint::Ptr, MapPointId> SourceMapPointVectorWithUniqueId;

}  // namespace SLAM

#endif
