// The map command that inserts one keyframe of the stereo rig, carrying the
// left and the right image of one moment: corners of the left image are
// searched along their epipolar segment in the right image with an 8x8 patch
// predicted through the rig, accepted matches are triangulated into new map
// points seen by this keyframe alone, and the tracker's matches become
// observations. Built by the keyframe creator, executed on the mapper thread.
#ifndef SLAM_MAPPER_MAPCOMMANDADDKEYFRAMESTEREO_H
#define SLAM_MAPPER_MAPCOMMANDADDKEYFRAMESTEREO_H

#include "SLAM/Mapper/KeyframeInsertion/MapCommandAddKeyframeBase.h"
#include "SLAM/Mapper/Mapper/MapperKPIStats.h"

#include "SLAM/common/ImagePyramid.h"
#include "SLAM/detectors/KeypointDetector.h"

#include "AR/CV/Image/SmallImage.h"
#include "AR/CV/Match/NCC.h"
#include "AR/CV/Match/PatchMatch8x8.h"
#include "AR/CV/Raster/RasterSymmetricPolygon.h"
#include "AR/Common/Path.h"
#include "AR/Common/Timing.h"

#include <cstdint>

namespace SLAM {
namespace Mapper {

class MapCommandAddKeyframeStereo : public MapCommandAddKeyframeBase {
public:
    typedef Config_Vesko::StereoSettings::KeyframeCreationSettings Settings;
    typedef AR::CV::SmallImage<unsigned char, 8, 8> Patch;

    struct Point {
        AR::Math::Vec2F posCam;  // undistorted normalised image plane
        AR::Math::Vec2F posPix;  // full-resolution pixels
    };
    struct CorrMeta {
        float score;              // of the patch matcher, larger is better
        float epipolarDistance;  // signed, of the right pixel from the epipolar line
    };
    // Left point, right point, how they matched.
    typedef AR::CV::Correspondence<Point, Point, CorrMeta> StereoCorrespondence;
    typedef AR::Common::Vector<StereoCorrespondence> StereoCorrespondenceVector;
    typedef AR::CV::FASTHarris::KeypointCoordVector KeypointVector;

    // The cameras (exactly one, the left) outlive the command; the keyframe,
    // the detector and the tracking results are held.
    MapCommandAddKeyframeStereo(const CameraVector& cameras, const MapId& mapId, const SourceKeyframe::Ptr& keyframe,
                                KeypointDetector* keypointDetector, const TrackingResults::Ptr& trackingResults,
                                Config_Vesko& config, const FrameInfoVector& frameInfos);
    ~MapCommandAddKeyframeStereo() override;

    SLAM_MAPPER_DECLARE_TYPE;

    AR::Common::String describeOutput(int result) override;
    AR::Common::String describe() override;
    void log(MapperKPILogger* kpiLogger) override;
    int execute(Mapper* mapper) override;

    // The patch comparison named by the "matching" setting, without regard to
    // case: "NCC" 2, "SSD" 0, anything else the zero-mean SSD, 1.
    static uint32_t matchingMethod(const AR::Common::String& matching);

    // The steps of execute.
    int errorExit(const char* message, int code);
    void detectKeypoints(const ImagePyramid& left, const ImagePyramid& right, KeypointVector& leftKeypoints,
                         KeypointVector& rightKeypoints);
    void matchKeypointsPoints(const Pose& keyframeCameraToWorld, const KeyframeId& keyframeId,
                              const ImagePyramid& left, const KeypointVector& leftKeypoints,
                              const ImagePyramid& right, const KeypointVector& rightKeypoints,
                              StereoCorrespondenceVector& correspondences,
                              MapPointCandidateFromOneKeyframeVector& newPoints);
    // The right image's matches of the patch along the segment from near to
    // far (right-camera coordinates), appended to found.
    void findRightPointDenseSearch(uint32_t method, const Patch& patch, const ImagePyramid& right,
                                   const AR::Math::Vec3F& nearPoint, const AR::Math::Vec3F& farPoint,
                                   const Point& leftPoint, const Camera& rightCamera,
                                   StereoCorrespondenceVector& found);
    // The index of the candidate to triangulate among a corner's candidates
    // (sorted here by score), or -1 for none.
    int chooseCandidate(StereoCorrespondenceVector& found) const;
    void checkTriangulateAndStorePoint(const StereoCorrespondence& correspondence, const Pose& rig,
                                       const Pose& keyframeCameraToWorld, const KeyframeId& keyframeId,
                                       StereoCorrespondenceVector& correspondences,
                                       MapPointCandidateFromOneKeyframeVector& newPoints);

    // Matching against the right image's corners instead of the dense search,
    // and a picture of the matches; execute reaches neither.
    void findRightPointUsingCorners(const Patch& patch, const ImagePyramid& right,
                                    const KeypointVector& rightKeypoints, const AR::Math::Vec3F& nearPoint,
                                    const AR::Math::Vec3F& farPoint, const Point& leftPoint,
                                    const Camera& rightCamera, StereoCorrespondenceVector& found);
    static bool writeResultImage(const AR::Common::Path& path, const KeypointVector& keypoints,
                                 const ImagePyramid& left, const ImagePyramid& right,
                                 const StereoCorrespondenceVector& correspondences);
    void filterMatches(StereoCorrespondenceVector&) {}

    const KeyframeCreationBGStats& getStats() const { return stats; }

private:
    TrackingResults::Ptr trackingResults;
    KeypointDetector::Ptr detector;
    KeyframeCreationBGStats stats;
    AR::CV::NCC ncc;
    AR::CV::PatchMatch8x8 patchMatcher;
    AR::CV::RasterSymmetricPolygon searchArea;
    // total: from the start of construction; queue: from its end to execute.
    AR::Common::Timing total;
    AR::Common::Timing queue;
    AR::Common::Timing step;
    Config_Vesko& configuration;
    const Settings& settings;
};

// The 8x8 patch of the left image around leftPixel as the right camera sees
// it, resampled through the rig at a hundred baselines; false when the warp
// degenerates or leaves the left image.
bool getPatch(const ImagePyramid& left, const Camera& leftCamera, const AR::Math::Vec2F& leftPixel,
              const Camera& rightCamera, const Pose& rig, MapCommandAddKeyframeStereo::Patch& patch);

}  // namespace Mapper
}  // namespace SLAM

#endif
