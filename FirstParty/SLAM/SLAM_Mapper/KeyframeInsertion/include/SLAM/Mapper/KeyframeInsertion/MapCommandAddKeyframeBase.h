// What the keyframe-insertion commands (mono, stereo, with depth) share: the
// new keyframes (one per camera), the cameras and frame records, per-camera
// candidate lists, a map-point finder, and the operations that turn candidates,
// tracker matches and 3-D/2-D correspondences into map points and observations
// of the new keyframe, with the epipolar cross-check between the cameras of a
// keyframe group. Runs on the mapper thread inside a command's execute.
#ifndef SLAM_MAPPER_MAPCOMMANDADDKEYFRAMEBASE_H
#define SLAM_MAPPER_MAPCOMMANDADDKEYFRAMEBASE_H

#include "SLAM/Mapper/CommandBase/MapCommand.h"
#include "SLAM/Mapper/KeyframeInsertion/MapPointCandidateFromOneKeyframe.h"

#include "SLAM/common/Camera.h"
#include "SLAM/config/Config_Vesko.h"
#include "SLAM/records/FrameInfo.h"
#include "SLAM/common/MapIdentifiers.h"
#include "SLAM/records/MapPointCandidate.h"
#include "SLAM/mappointfinder/MapPointFinder.h"
#include "SLAM/records/ObservedMapPoint.h"
#include "SLAM/map/SourceKeyframe.h"
#include "SLAM/map/SourceMap.h"
#include "SLAM/records/TrackingResults.h"

#include "AR/CV/Pose/Correspondence.h"
#include "AR/Common/SmallVector.h"
#include "AR/Common/Vector.h"
#include "AR/Math/Vector.h"

#include <cstdint>

namespace SLAM {
namespace Mapper {

class MapCommandAddKeyframeBase : public MapCommand {
public:
    static constexpr uint32_t MAX_NUM_CAMERAS = 2;

    typedef AR::Common::SmallVector<AR::CV::Camera<float>, MAX_NUM_CAMERAS> CameraVector;
    typedef AR::Common::SmallVector<FrameInfo, MAX_NUM_CAMERAS> FrameInfoVector;
    typedef AR::Common::SmallVector<SourceKeyframe::Ptr, MAX_NUM_CAMERAS> KeyframePtrVector;
    // World point, undistorted normalised camera position, map-point unique id.
    typedef AR::CV::Correspondence<AR::Math::Vec3F, AR::Math::Vec2F, int> Correspondence;
    typedef AR::Common::Vector<Correspondence> CorrespondenceVector;
    typedef AR::Common::SmallVector<CorrespondenceVector, MAX_NUM_CAMERAS> CorrespondencesPerCamera;
    typedef AR::Common::SmallVector<ObservedMapPointVector, MAX_NUM_CAMERAS> MatchesPerCamera;
    typedef AR::Common::SmallVector<AR::Common::Vector<int>, MAX_NUM_CAMERAS> FoundIdsPerCamera;

    // The cameras outlive the command; the frame records are copied.
    MapCommandAddKeyframeBase(const MapId& mapId, Config_Vesko& config, const CameraVector& cameras,
                              const FrameInfoVector& frameInfos);
    ~MapCommandAddKeyframeBase() override;

    SLAM_MAPPER_DECLARE_TYPE;

    // PROPERTY_REMOVES_KEYFRAMES, for all keyframe commands.
    unsigned int getProperties() const override;

    // Candidates of one keyframe become full candidates without another keyframe.
    bool convertPoints(const MapPointCandidateFromOneKeyframeVector& in, MapPointCandidateVector& out);
    // Candidates become triangulated, tested map points observed by the new
    // keyframe (and the other keyframe, when they name one).
    bool addMapPoints(const MapPointCandidateVector& candidates, int cameraIndex, SourceKeyframe* keyframe,
                      SourceMap* map);
    // Correspondences that reproject within 3 pixels become map points (when
    // new) and observations of keyframe i.
    bool addCorrespondences(const CorrespondencesPerCamera& correspondences, const KeyframePtrVector& keyframes,
                            SourceMap* map, bool constantPoints);
    // The tracker's located matches and the visible untracked points found
    // again in the new keyframe, cross-checked against the lower cameras.
    bool populateMapPointMatches(const ObservedMapPointVector& matches, const MapPointUniqueIdVector& untracked,
                                 int cameraIndex, const Vec2FVector& predicted, SourceMap* map,
                                 MatchesPerCamera& matchesOut, FoundIdsPerCamera& foundIds);
    // Pixels from q in b to the epipolar line of camera position p of a.
    float computeEpipolarDistance(const SourceKeyframe& a, const SourceKeyframe& b, const AR::Math::Vec2F& p,
                                  const AR::Math::Vec2F& q) const;
    bool addAllMapPointsObservations(const ObservedMapPointVector& matches, SourceKeyframe* keyframe, SourceMap* map);
    bool addObservations(const ObservedMapPointVector& matches, const MapPointUniqueIdVector& untracked,
                         int cameraIndex, SourceKeyframe* keyframe, SourceMap* map);
    static void logMapStatus(const SourceMap* map);

    // Undistorted normalised position of a pixel, and the pixel of one.
    static AR::Math::Vec2F toCamera(const Camera& camera, const AR::Math::Vec2F& pixel);
    static AR::Math::Vec2F toPixel(const Camera& camera, const AR::Math::Vec2F& normalised);

    // The inverse depth at a pixel of the keyframe's depth image (0 without one).
    static float inverseDepthAt(const SourceKeyframe& keyframe, const AR::Math::Vec2F& pixel);

    // Map points made from the candidates of a camera, counted by addMapPoints.
    uint32_t getNumAddedMapPoints(uint32_t cameraIndex) const {
        return cameraIndex < numAddedMapPoints.size() ? numAddedMapPoints[cameraIndex] : 0u;
    }
    uint32_t getNumFromTracker() const { return numFromTracker; }
    uint32_t getNumVisibleSearched() const { return numVisibleSearched; }
    uint32_t getNumFound() const { return numFound; }
    KeyframePtrVector& getNewKeyframes() { return newKeyframes; }

protected:
    // The observations of the matches with status 6; counted in numAdded.
    void addLocatedObservations(const ObservedMapPointVector& matches, SourceKeyframe* keyframe, SourceMap* map,
                                size_t& numAdded);
    // The camera index is within the cameras and the frame records.
    bool checkCameraIndex(int cameraIndex) const;

    AR::Common::SmallVector<MapPointCandidateVector, MAX_NUM_CAMERAS> candidates;
    KeyframePtrVector newKeyframes;
    MapPointFinder finder;
    Config_Vesko& config;
    const CameraVector& cameras;
    uint32_t numFromTracker;
    uint32_t numVisibleSearched;
    uint32_t numFound;
    FrameInfoVector frameInfos;
    // One entry per camera.
    AR::Common::SmallVector<uint32_t, MAX_NUM_CAMERAS> numAddedMapPoints;
};

}  // namespace Mapper
}  // namespace SLAM

#endif
