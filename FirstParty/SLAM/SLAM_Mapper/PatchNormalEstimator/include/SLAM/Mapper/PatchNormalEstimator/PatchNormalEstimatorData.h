// What the patch-normal estimator keeps for one map: per map point the scores
// its hypotheses have gathered over the runs (from a block pool, found by the
// point's unique id, given back once the point has left the map), the
// candidates of the current run, the reference
// keyframe reached so far, and the decision that turns the gathered scores
// into a normal and its status.
#ifndef SLAM_MAPPER_PATCHNORMALESTIMATORDATA_H
#define SLAM_MAPPER_PATCHNORMALESTIMATORDATA_H

#include "SLAM/Mapper/PatchNormalEstimator/PatchNormalHypotheses.h"
#include "SLAM/Mapper/PatchNormalEstimator/PatchNormalTester.h"

#include "SLAM/common/MapIdentifiers.h"
#include "SLAM/map/SourceKeyframe.h"
#include "SLAM/map/SourceMapPoint.h"
#include "SLAM/map/SourceMapPointSet.h"

#include "AR/Common/FlatMap.h"
#include "AR/Common/MemoryPool.h"
#include "AR/Common/Vector.h"
#include "AR/Math/Vector.h"

#include <cstdint>

namespace SLAM {
namespace Mapper {

class PatchNormalEstimatorData {
public:
    // The evidence of one map point.
    struct MapPointProcessingData {
        void init();

        float scores[PatchNormalHypotheses::NUM_HYPOTHESES];  // summed over the evaluations
        uint8_t alive[PatchNormalHypotheses::NUM_HYPOTHESES];  // 1: still in the running
        uint32_t numEvaluations;
    };

    static constexpr uint32_t POOL_BLOCK_SIZE = 512;
    static constexpr uint32_t POOL_RESERVED_BLOCKS = 1024;
    typedef AR::Common::MemoryPool<MapPointProcessingData, POOL_BLOCK_SIZE> ProcessingPool;

    // For a map of the given generation.
    explicit PatchNormalEstimatorData(uint16_t mapGeneration);
    PatchNormalEstimatorData(const PatchNormalEstimatorData&) = delete;
    PatchNormalEstimatorData& operator=(const PatchNormalEstimatorData&) = delete;

    // The alive list of a new point: 0 .. n - 1.
    void setHypothesisSizes(uint32_t n);

    // The point's record, made on first use; null (and an ERROR line) when
    // none can be had.
    MapPointProcessingData* getMapPointProcessingData(const MapPointId& id);
    // Gives the records of points the map no longer holds back to the pool,
    // once they have come to outnumber the points it holds.
    void releaseRecordsOfRemovedPoints(const SourceMapPointSet& points);

    // The candidates of the reference keyframe: points with a status of 2 or 5,
    // each with its observation at the widest angle between the two limits
    // (cosines) and a depth ratio of at most 3.
    void selectMapPoints(const SourceKeyframe& reference, const SourceKeyframeVectorWithUniqueId& keyframes,
                         const SourceMapPointVectorWithUniqueId& mapPoints, float cosMinAngle, float cosMaxAngle);
    // The rays of the two views are more than acos(cosMinAngle) apart.
    static bool isThisGoodMapptKFObsPair(const PatchNormalTester::MapPointData& candidate, float cosMinAngle);

    // Scores the point's alive hypotheses and decides; the candidate keeps
    // status 0 without a record.
    void processMapPoint(PatchNormalTester::MapPointData& candidate, const PatchNormalTester::CameraList& cameras,
                         PatchNormalTester& tester, float killLevel, float marginLevel, float bestLevel,
                         uint32_t minEvaluations);
    // Adds the scores of the alive list to the record and decides.
    void evaluateNCCScores(MapPointProcessingData& record, float killLevel, float marginLevel, float bestLevel,
                           uint32_t minEvaluations, AR::Math::Vec3F& normal, uint8_t& status);

    uint16_t getMapGeneration() const { return mapGeneration; }

    ProcessingPool pool;
    // Map-point unique id to pool handle.
    AR::Common::FlatMap<uint32_t, uint32_t> recordIndex;
    AR::Common::Vector<PatchNormalTester::MapPointData> candidates;
    AR::Common::Vector<uint32_t> aliveHypotheses;
    AR::Common::Vector<float> hypothesisScores;
    uint16_t lastReferenceKeyframeId;

private:
    uint16_t mapGeneration;
};

}  // namespace Mapper
}  // namespace SLAM

#endif
