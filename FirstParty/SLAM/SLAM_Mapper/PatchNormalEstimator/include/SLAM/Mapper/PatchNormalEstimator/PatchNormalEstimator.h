// Estimates the surface normals of map points: an asynchronous mapper task.
// Each run takes the next keyframe (by id) as reference, pairs each suitable
// point it sees with the keyframe that sees it at the widest angle between 20
// and 65 degrees, and scores 68 normal hypotheses by how well the point's
// patch, warped from the reference into that keyframe, matches there. The
// scores add up over the runs until one hypothesis wins clearly or the point
// is given up; the normal and its status go back into the map point.
#ifndef SLAM_MAPPER_PATCHNORMALESTIMATOR_H
#define SLAM_MAPPER_PATCHNORMALESTIMATOR_H

#include "SLAM/Mapper/Tasks/AsynchronousMapperTask.h"
#include "SLAM/Mapper/PatchNormalEstimator/PatchNormalEstimatorData.h"
#include "SLAM/Mapper/PatchNormalEstimator/PatchNormalTester.h"

#include "SLAM/config/Config_Vesko.h"
#include "SLAM/map/KPI.h"
#include "SLAM/common/MapId.h"
#include "SLAM/map/SourceKeyframe.h"
#include "SLAM/map/SourceMap.h"

#include "AR/Common/RuntimeUniqueStringId.h"
#include "AR/Common/Vector.h"

#include <memory>
#include <utility>

namespace SLAM {
namespace Mapper {

class PatchNormalEstimator : public AsynchronousMapperTask {
public:
    // cos 20 and cos 65 degrees: the angles between the two views of a candidate.
    static constexpr float COS_MIN_ANGLE = 0.9396926f;
    static constexpr float COS_MAX_ANGLE = 0.42261827f;

    explicit PatchNormalEstimator(Config_Vesko& configuration);
    ~PatchNormalEstimator() override;

    SLAM_MAPPER_DECLARE_TYPE;

    const char* getTaskName() override { return "PatchNormalEstimator"; }
    float estimatePriority(const MapSummary& summary) override;
    bool isEnabled() override;
    void executeReadOut(SourceMap* map) override;
    void executeProcessing() override;
    void executeWriteBack(SourceMap* map) override;

    // Made on first use; a map of another generation (cleared since) gets
    // fresh data, as its point ids no longer name the same points.
    PatchNormalEstimatorData* getPatchNormalEstimatorData(const MapId& mapId);
    // The keyframe after the last reference in id order (the first in slot
    // order at the start), or null.
    const SourceKeyframe* selectReferenceKeyframe(PatchNormalEstimatorData& data, const SourceMap& map);

    // The cameras of the last read-out, copied: processing must not read the
    // map, whose cameras a map command may set meanwhile.
    const PatchNormalTester::CameraList& getCameras() const { return cameraView; }

private:
    typedef std::pair<AR::Common::RuntimeUniqueStringId, PatchNormalEstimatorData*> Entry;

    const Config_Vesko::MapperSettings::AsynchronousMapperTaskManagerSettings::PatchNormalEstimatorSettings* settings;
    AR::Common::Vector<Entry, AR::Common::VectorGrowConstant<16> > registry;
    std::unique_ptr<PatchNormalTester> tester;
    SourceMap::CameraVector cameras;
    PatchNormalTester::CameraList cameraView;
};

}  // namespace Mapper
}  // namespace SLAM

#endif
