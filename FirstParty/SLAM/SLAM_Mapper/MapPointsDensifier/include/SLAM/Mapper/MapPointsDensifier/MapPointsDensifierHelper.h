// The working object of the map-points densifier. It keeps a compact copy of
// what the search needs about the keyframes of one densification slice (pose,
// mean depth, image, observed pixels, stereo partners, camera) and the world
// positions of the slice's map points, taken while the task holds the map, so
// that processing never touches the source map. On them it detects new
// corners away from the known points, searches a corner along its epipolar
// line in a neighbouring keyframe (a bounded segment matched window by window,
// or the old pixel-by-pixel walk), verifies the candidates by warped-patch NCC
// in further keyframes, keeps the clear local maximum of their scores and
// triangulates it from all its good observations.
//
// The task owns five of them: the first holds the keyframe records (read by
// every job, written by none during processing) and detects the corners; each
// of the other four gives one parallel job its own matcher, search shape and
// scratch lists. Cameras are passed as a list indexed by a record's camera
// index; every record is read with its own camera.
#ifndef SLAM_MAPPER_MAPPOINTSDENSIFIERHELPER_H
#define SLAM_MAPPER_MAPPOINTSDENSIFIERHELPER_H

#include "SLAM/common/Camera.h"
#include "SLAM/config/Config_Vesko.h"
#include "SLAM/common/ImagePyramid.h"
#include "SLAM/detectors/KeypointDetector.h"
#include "SLAM/common/MapIdentifiers.h"
#include "SLAM/common/Pose.h"
#include "SLAM/map/SourceMap.h"

#include "AR/CV/Image/ImageStack.h"
#include "AR/CV/Match/PatchMatch8x8.h"
#include "AR/CV/Raster/RasterSymmetricPolygon.h"
#include "AR/Common/ArrayView.h"
#include "AR/Common/FlatMap.h"
#include "AR/Common/SmallVector.h"
#include "AR/Common/SmartPtr.h"
#include "AR/Common/Vector.h"
#include "AR/Math/Matrix.h"
#include "AR/Math/Vector.h"

#include <cstdint>
#include <memory>

namespace SLAM {
namespace Mapper {

class MapPointsDensifierHelper {
public:
    typedef AR::Common::ArrayView<const Camera> CameraList;
    typedef AR::Common::Vector<AR::Math::Vec2F> KeypointVector;

    // A pixel more than this from an earlier candidate's match is a new one.
    static constexpr float WINDOW_DUPLICATE_DISTANCE = 1.5f;
    // The old search's pixel walk: a refined match this near the last candidate's is the same one.
    static constexpr float PIXEL_DUPLICATE_DISTANCE = 1.0f;
    // Map points projected closer than this to the border mask nothing.
    static constexpr float MASK_BORDER = 5.0f;
    static constexpr uint32_t MAX_OBSERVATIONS = 32;

    // One keyframe of the slice.
    struct KeyframeInfo {
        KeyframeInfo();
        KeyframeId id;
        // Camera to world: x_world = R x_camera + c, c the camera centre.
        Pose pose;
        // Mean depth of the map points it observes; 0 for none.
        float averageDepth;
        AR::Common::SmartPtr<const AR::CV::ImageStack> image;
        // Map-point unique id to its pixel in the level-0 image.
        AR::Common::FlatMap<uint32_t, AR::Math::Vec2F> observations;
        KeyframeIdStereoVector stereoPairIds;
        uint32_t cameraIndex;
    };

    // A keyframe ranked by the frame selection.
    struct KeyframeScore {
        KeyframeId id;
        float score;
    };
    static_assert(sizeof(KeyframeScore) == 8, "an id and a score");

    // One sighting of a candidate point.
    struct Observation {
        AR::Math::Vec2F pixel;
        const KeyframeInfo* keyframe;
        // NCC x 128 of the match; 0 for the reference keypoint (and for a match refused later).
        float score;
        float weight;
        // Radians between the reference ray and this one; 0 for the reference.
        float angle;
    };

    // A candidate or a final point; observation 0 is the reference keypoint,
    // observation 1 the match of the epipolar search.
    struct PointData {
        PointData();
        // All three -1e6 in a record that holds no point.
        bool isEmpty() const;
        AR::Math::Vec3F position;
        AR::Common::SmallVector<Observation, MAX_OBSERVATIONS> observations;
    };
    typedef AR::Common::Vector<PointData> PointDataVector;

    // The verification scores of one candidate.
    struct ScoreIndexMap {
        float scoreSum;
        // In the candidate list; -1 in an empty result.
        int32_t candidateIndex;
        uint32_t validCount;
        uint32_t lowCount;
        uint32_t middleCount;
        // The number of equal steps on top of a local maximum.
        uint32_t plateauWidth;
    };
    static_assert(sizeof(ScoreIndexMap) == 24, "six 32-bit fields");
    typedef AR::Common::Vector<ScoreIndexMap> ScoreIndexMapVector;

    explicit MapPointsDensifierHelper(Config_Vesko& config);
    ~MapPointsDensifierHelper();
    MapPointsDensifierHelper(const MapPointsDensifierHelper&) = delete;
    MapPointsDensifierHelper& operator=(const MapPointsDensifierHelper&) = delete;

    // ---- keyframe records and keypoints ----

    // Rebuilds the records (in the order of ids) and the point positions;
    // under exclusive access to the map, whose keyframes the ids name.
    void extractMapInfos(const SourceMap* map, const KeyframeIdVector& ids);
    // Same slot and unique id; null without one.
    const KeyframeInfo* findKeyframeInfo(const KeyframeId& id) const;
    // areaA / area + 0.5 (1 - areaB / area) over the boxes of the pixels of the
    // points both observe; 0 without shared points or records.
    float calculateCoverage(const KeyframeId& a, const KeyframeId& b, float area) const;
    // Mean distance from the camera centre to the points it observes; 0 without any.
    float calcAvgDistance(const KeyframeId& id) const;
    // New corners of the keyframe's image away from every known point, with the
    // densifier's own FAST thresholds.
    void detectKeypoints(const KeyframeInfo* info, const Camera& camera, KeypointVector& keypoints);

    // ---- epipolar search ----

    // How the new search's segment came out.
    enum SEGMENT : uint8_t {
        // Entirely outside the image less a margin of 4 pixels.
        SEGMENT_OUTSIDE = 0,
        // A squared length of 4 pixels or less.
        SEGMENT_TOO_SHORT = 1,
        // Shorter than a window: the shape is made, no window searched.
        SEGMENT_WITHOUT_WINDOW = 2,
        SEGMENT_WINDOWS = 3
    };
    // The windows of the new search along the segment from a to b (pixels of an
    // image of the given size): the four corners of the window shape around a
    // centre (from SEGMENT_WITHOUT_WINDOW on), and the centres.
    static SEGMENT planSegmentWindows(int64_t ax, int64_t ay, int64_t bx, int64_t by, const AR::Math::Vec2I& imageSize,
                                      AR::Math::Vec2F vertices[4], AR::Common::Vector<AR::Math::Vec2F>& centres);
    // The segment search takes only a warp of determinant 0.001 or more (logged otherwise).
    static bool segmentWarpIsStable(const AR::Math::Matrix22F& A);
    // internalNCC takes a warp whose determinant is 0.001 or more in size.
    static bool warpIsNonDegenerate(const AR::Math::Matrix22F& A);

    // The segment between minFactDepth and 20 times the mean depth, matched in
    // overlapping windows.
    void searchEpipolarLineWithNCCnew(const KeyframeInfo& reference, const AR::Math::Vec2F& pixel,
                                      const KeyframeInfo& other, float weight, CameraList cameras, int minScoreNCC,
                                      float minFactDepth, PointDataVector& candidates);
    // One window around centre (a pixel of other); candidates from firstIndexToCheck
    // on that came before this window are checked for duplicates.
    void searchEpipolarLineSegment(const KeyframeInfo& reference, const AR::Math::Vec2F& pixel,
                                   const KeyframeInfo& other, const AR::Math::Vec2F& centre,
                                   const AR::CV::RasterSymmetricPolygon& shape, CameraList cameras, int minScoreNCC,
                                   float weight, uint32_t firstIndexToCheck, PointDataVector& candidates);
    // Every pixel of the line F (pixel, 1) in other.
    void searchEpipolarLineWithNCCold(const KeyframeInfo& reference, const AR::Math::Vec2F& pixel,
                                      const KeyframeInfo& other, const AR::Math::Matrix33F& F, float weight,
                                      CameraList cameras, int minScoreNCC, PointDataVector& candidates);
    // One pixel of the old search; normalised points are on the undistorted image planes.
    void doNCC(const KeyframeInfo& reference, const AR::Math::Vec2F& pixel, const AR::Math::Vec2F& normalised,
               const KeyframeInfo& other, const AR::Math::Vec2F& otherPixel, const AR::Math::Vec2F& otherNormalised,
               float weight, CameraList cameras, int minScoreNCC, PointDataVector& candidates);

    // ---- warped NCC and verification ----

    // The NCC score near otherPixel of the reference patch warped through the
    // plane at point with the given normal; -1 no warp, -2 degenerate warp,
    // -3 patch outside the reference image.
    static int internalNCC(const KeyframeInfo& reference, const KeyframeInfo& other, const AR::Math::Vec3F& point,
                           const AR::Math::Vec3F& normal, const AR::Math::Vec2F& pixel,
                           const AR::Math::Vec2F& otherPixel, CameraList cameras, AR::Math::Vec2D& position);
    // Adds an observation in other to every candidate that matches there.
    static void verifyCandidatesWithNCC(const KeyframeInfo& reference, const KeyframeInfo& other,
                                        const AR::Math::Vec2F& pixel, float weight, CameraList cameras, int minScoreNCC,
                                        PointDataVector& candidates);

    // ---- selection and refinement ----

    // One maximum per hill of the scores in list order (the order along the line).
    static void calculateLocalMaxima(const ScoreIndexMapVector& scores, ScoreIndexMapVector& maxima);
    // The best maximum when clearly better than the runner-up, else score 0 and index -1.
    static void fillScoreMap(ScoreIndexMapVector& maxima, ScoreIndexMap& best);
    // Appends the refined winner with its good observations; false when its
    // geometry is weak or it has too few.
    bool extractPoint(const PointDataVector& candidates, const ScoreIndexMap& best, float minScore, CameraList cameras,
                      PointDataVector& result) const;
    // Moves the point to the triangulation of all its observations; false, the
    // point unchanged, when that fails or lies behind an observing keyframe.
    static bool refine3DPoint(PointData& point, CameraList cameras);

    const AR::Common::Vector<KeyframeInfo>& getKeyframeInfos() const { return keyframeInfos; }
    const AR::Common::FlatMap<uint32_t, AR::Math::Vec3F>& getMapPointPositions() const { return mapPointPositions; }
    KeypointDetector& getKeypointDetector() { return *keypointDetector; }
    const AR::CV::PatchMatch8x8& getPatchMatcher() const { return patchMatcher; }
    const AR::CV::RasterSymmetricPolygon& getSearchPolygon() const { return searchPolygon; }
    // The map points that masked the last detection, as pixels.
    const KeypointVector& getMaskedPoints() const { return projectedPoints; }

    // A job's lists, kept with their capacity from run to run.
    PointDataVector candidates;
    ScoreIndexMapVector scores;
    ScoreIndexMapVector maxima;
    PointDataVector result;

private:
    std::unique_ptr<KeypointDetector> keypointDetector;
    Config_Vesko& config;
    AR::Common::Vector<KeyframeInfo> keyframeInfos;
    AR::Common::FlatMap<uint32_t, AR::Math::Vec3F> mapPointPositions;
    AR::CV::PatchMatch8x8 patchMatcher;
    AR::CV::RasterSymmetricPolygon searchPolygon;
    // The detection's scratch: the projected points and the pyramid view.
    KeypointVector projectedPoints;
    ImagePyramid pyramid;
    // The new search's window centres along one segment.
    AR::Common::Vector<AR::Math::Vec2F> windowCentres;
};

}  // namespace Mapper
}  // namespace SLAM

#endif
