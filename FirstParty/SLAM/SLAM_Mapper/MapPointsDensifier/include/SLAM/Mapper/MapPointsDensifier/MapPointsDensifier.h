// Adds map points around one reference keyframe per run: an asynchronous
// mapper task. Read-out takes the next keyframe of the map as reference, its
// best-connected neighbours as a slice and copies what the search needs of
// them (and of the cameras); processing ranks the neighbours, detects corners
// of the reference away from the known points, searches each along its
// epipolar line in the best-ranked neighbour, verifies the candidates in the
// others and triangulates the clear winners, the corners shared out over four
// worker-pool jobs; write-back adds the points that do not duplicate an
// observation of the reference keyframe, with their observations in the other
// keyframes.
#ifndef SLAM_MAPPER_MAPPOINTSDENSIFIER_H
#define SLAM_MAPPER_MAPPOINTSDENSIFIER_H

#include "SLAM/Mapper/Tasks/AsynchronousMapperTask.h"
#include "SLAM/Mapper/MapPointsDensifier/MapPointsDensifierHelper.h"

#include "SLAM/common/Camera.h"
#include "SLAM/config/Config_Vesko.h"
#include "SLAM/map/KPI.h"
#include "SLAM/common/MapIdentifiers.h"
#include "SLAM/map/SourceMap.h"
#include "SLAM/map/SourceMapSlice.h"
#include "SLAM/map/SourceMapSliceMaker.h"

#include "AR/CV/Orthtree.h"
#include "AR/Common/RuntimeUniqueStringId.h"
#include "AR/Common/SmallVector.h"
#include "AR/Common/Timing.h"
#include "AR/Common/Vector.h"
#include "AR/Math/Matrix.h"
#include "AR/Math/Vector.h"

#include <cstdint>
#include <memory>
#include <utility>

namespace SLAM {
namespace Mapper {

class MapPointsDensifier : public AsynchronousMapperTask {
public:
    typedef MapPointsDensifierHelper Helper;
    typedef AR::CV::Orthtree<AR::Math::Vec2F, AR::CV::DefaultDereferencer<AR::Math::Vec2F>, float, 2, 5,
                             AR::CV::OrthtreeHelpers::NearestNeighborNodeBase<float, 2> >
        QuadTree;

    // The compile-time bound of the slice.
    static constexpr int32_t MAX_KEYFRAMES = 32;
    // The least NCC score (x 128) of a match along the line and in verification.
    static constexpr int MIN_SCORE_NCC = 80;
    // A new point this near an observation of the reference keyframe duplicates it.
    static constexpr float DUPLICATE_DISTANCE = 5.0f;
    static constexpr uint32_t QUAD_TREE_BYTES = 65536;
    static constexpr uint32_t NUM_JOBS = 4;
    static constexpr uint32_t RESERVED_CANDIDATES = 256;

    // The walk over one map's keyframes.
    struct MapData {
        MapData();
        // Of the last reference whose results were written back; all ones at first.
        uint16_t lastReferenceKeyframeId;
    };

    // Keypoints are shared into min(count, 4) contiguous parts.
    static uint32_t numKeypointParts(uint32_t count);
    // The first and last keypoint index of a part; false for a part beyond them.
    static bool keypointPart(uint32_t count, uint32_t part, uint32_t& first, uint32_t& last);

    explicit MapPointsDensifier(Config_Vesko& configuration);
    ~MapPointsDensifier() override;

    SLAM_MAPPER_DECLARE_TYPE;

    const char* getTaskName() override { return "MapPointsDensifier"; }
    float estimatePriority(const MapSummary& summary) override;
    bool isEnabled() override;
    void executeReadOut(SourceMap* sourceMap) override;
    void executeProcessing() override;
    void executeWriteBack(SourceMap* sourceMap) override;

    // Inserted when absent.
    MapData& getMapData(const MapId& mapId);
    // The keyframe with the smallest unique id above the last reference's (the
    // first of the set without one); the invalid id when there is none.
    KeyframeId selectReferenceKeyframe(const MapData& data, const SourceMap* sourceMap) const;
    // The reference's record first, then the other records of the slice, best ranked first.
    void getDensificationFrames(const KeyframeId& reference);
    void extractNewPoints();
    // Candidates with enough good verification scores, in candidate order.
    static void calculateFinalScores(const Helper::PointDataVector& candidates, float nccThreshold,
                                     float scoreThreshold, int minNumObservations, Helper::ScoreIndexMapVector& out);
    // In pixels of b's keyframe, from the epipolar segment of a.
    float computeEpipolarDistance(const Helper::Observation& a, const Helper::Observation& b) const;
    // Zero scores for both observations of a stereo pair that lie more than the
    // threshold off each other's epipolar segment.
    void rejectStereoInconsistent(Helper::PointData& point) const;
    void addNewPointsToMap(SourceMap* sourceMap, const Helper::PointDataVector& points);

    // 4 in the task; fewer only for measurements (1 runs every part on the calling thread).
    void setNumJobs(uint32_t jobs) { numJobs = jobs; }

    const Helper& getHelper(uint32_t i) const { return *densifierHelpers[i]; }
    Helper& getHelper(uint32_t i) { return *densifierHelpers[i]; }
    const Helper::KeypointVector& getKeypoints() const { return keypoints; }
    const Helper::PointDataVector& getNewPoints() const { return newPoints; }
    Helper::PointDataVector& getNewPoints() { return newPoints; }
    const AR::Common::Vector<const Helper::KeyframeInfo*>& getFramesToDensify() const { return densificationFrames; }
    const AR::Common::Vector<float>& getFrameWeights() const { return frameWeights; }
    const KeyframeId& getReferenceKeyframe() const { return referenceKeyframe; }
    const SourceMapSlice& getSlice() const { return *slice; }
    const SourceMap::CameraVector& getCameras() const { return cameras; }

private:
    // The search and verification of keypoints first..last with the job's own helper.
    void extractPart(Helper& helper, uint32_t first, uint32_t last, const AR::Math::Matrix33F& F);

    Config_Vesko& config;
    AR::Common::Vector<std::pair<AR::Common::RuntimeUniqueStringId, MapData>, AR::Common::VectorGrowConstant<16> >
        mapDataByName;
    // Copied at read-out: a map command may set the map's cameras meanwhile.
    SourceMap::CameraVector cameras;
    std::unique_ptr<SourceMapSliceMaker> sliceMaker;
    std::unique_ptr<SourceMapSlice> slice;
    std::unique_ptr<Helper> densifierHelpers[1 + NUM_JOBS];
    Helper::PointDataVector newPoints;
    Helper::KeypointVector keypoints;
    KeyframeId referenceKeyframe;
    AR::Common::Timing extractionTiming;
    AR::Common::Vector<const Helper::KeyframeInfo*> densificationFrames;
    AR::Common::Vector<float> frameWeights;
    // One per keypoint, each written by the job that owns its part.
    Helper::PointDataVector results;
    AR::CV::OrthTreeSimpleAllocator quadTreeAllocator;
    QuadTree::PointInformationVector nearestPoints;
    // The reference keyframe's observed pixels, in place while the tree points at them.
    AR::Common::Vector<AR::Math::Vec2F> treePixels;
    float epipolarPixDistanceThreshold;
    float epipolarTestMinDepth;
    float epipolarTestInfinityDepth;
    uint32_t numJobs;
};

}  // namespace Mapper
}  // namespace SLAM

#endif
