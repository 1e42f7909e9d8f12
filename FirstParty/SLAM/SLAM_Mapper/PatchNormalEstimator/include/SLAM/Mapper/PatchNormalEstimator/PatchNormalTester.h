// Scores patch-normal hypotheses of a map point: the point's 8x8 patch around
// its observation in a reference keyframe, warped into another keyframe as a
// plane with each normal would appear there, searched in that keyframe's
// image by NCC. The candidate record holds everything the scoring needs, so
// that it runs without the map.
#ifndef SLAM_MAPPER_PATCHNORMALTESTER_H
#define SLAM_MAPPER_PATCHNORMALTESTER_H

#include "SLAM/common/Camera.h"
#include "SLAM/common/MapIdentifiers.h"
#include "SLAM/common/Pose.h"
#include "SLAM/map/SourceKeyframe.h"
#include "SLAM/map/SourceMapPoint.h"

#include "AR/CV/Image/Image.h"
#include "AR/CV/Image/ImageStack.h"
#include "AR/CV/Match/NCC.h"
#include "AR/Common/ArrayView.h"
#include "AR/Common/SmartPtr.h"
#include "AR/Common/Vector.h"
#include "AR/Math/Vector.h"

#include <cstdint>

namespace SLAM {
namespace Mapper {

class PatchNormalTester {
public:
    typedef AR::Common::SmartPtr<AR::CV::ImageStack> ImageStackPtr;
    typedef AR::Common::ArrayView<const Camera> CameraList;

    // One map point with its reference and other view, and the result. Copies
    // share the image stacks.
    struct MapPointData {
        MapPointData();

        void assign(const SourceMapPoint& point, const SourceKeyframe& referenceKeyframe,
                    const SourceKeyframe& otherKeyframe, const ObservationId& referenceObservation,
                    const ObservationId& otherObservation);

        MapPointId mapPointId;
        ImageStackPtr referenceImage;
        Pose referencePose;  // world to camera
        int referenceCamera;
        ImageStackPtr otherImage;
        Pose otherPose;
        int otherCamera;
        ObservationId referenceObservationId;
        ObservationId otherObservationId;
        AR::Math::Vec3F position;
        AR::Math::Vec2F referencePixel;
        AR::Math::Vec2F otherPixel;
        AR::Math::Vec3F normal;
        uint8_t status;
    };

    // The score of a warp or patch that cannot be formed.
    static constexpr float FAILED_SCORE = -0.99f;

    PatchNormalTester() {}
    PatchNormalTester(const PatchNormalTester&) = delete;
    PatchNormalTester& operator=(const PatchNormalTester&) = delete;

    // One score per index, in index order: the NCC (-1 to 1) of the warped
    // patch within 2 pixels of the other observation.
    void evaluateHypotheses(const MapPointData& candidate, const CameraList& cameras,
                            const AR::Common::Vector<uint32_t>& hypotheses, AR::Common::Vector<float>& scores);
    void evaluateHypotheses(const AR::Math::Vec3F& position, const Pose& referencePose,
                            const ImageStackPtr& referenceImage, const AR::Math::Vec2F& referencePixel,
                            int referenceCamera, const Pose& otherPose, const AR::CV::Image8& otherImage,
                            const AR::Math::Vec2F& otherPixel, int otherCamera, const CameraList& cameras,
                            const AR::Common::Vector<uint32_t>& hypotheses, AR::Common::Vector<float>& scores);

private:
    AR::CV::NCC ncc;
};

}  // namespace Mapper
}  // namespace SLAM

#endif
