// Turns keypoints of a keyframe that carries a depth image into map-point
// candidates: the depth is a trimmed mean of a small window around the
// matching depth pixel, the normal a robust plane fit over a larger window of
// back-projected depth pixels; both end up in world coordinates. One instance
// serves one call at a time: the scratch arrays are members and keep their
// storage between points and calls.
#ifndef SLAM_MAPPER_POINTSFROMDEPTH_H
#define SLAM_MAPPER_POINTSFROMDEPTH_H

#include "SLAM/Mapper/KeyframeInsertion/MapPointCandidateFromOneKeyframe.h"

#include "SLAM/common/Camera.h"
#include "SLAM/config/Config_Vesko.h"
#include "SLAM/common/MapIdentifiers.h"
#include "SLAM/common/Pose.h"
#include "SLAM/map/SourceKeyframe.h"

#include "AR/CV/Image/Image.h"
#include "AR/CV/Plane.h"
#include "AR/Common/Vector.h"
#include "AR/Math/Vector.h"

#include <cstdint>

namespace SLAM {
namespace Mapper {

class PointsFromDepth {
public:
    typedef AR::Common::Vector<AR::Math::Vec2F> PointVector;

    // A read-only window on depth pixels; the stride is in bytes.
    template <class PIXEL>
    struct DepthView {
        const uint8_t* data;
        int width;
        int height;
        int stride;
        const PIXEL& at(int x, int y) const {
            return *reinterpret_cast<const PIXEL*>(data + static_cast<intptr_t>(y) * stride +
                                                   static_cast<intptr_t>(x) * static_cast<intptr_t>(sizeof(PIXEL)));
        }
    };

    // The depth of one pixel in metres, 0 for none: a negative float holds
    // an inverse depth, 16-bit values are millimetres.
    static float readDepth(float value) { return value >= 0.0f ? value : -1.0f / value; }
    static float readDepth(uint16_t value) { return static_cast<float>(value) * DEPTH_SCALE_USHORT; }

    static constexpr float DEPTH_SCALE_USHORT = 0.001f;
    static constexpr float DEPTH_SPREAD_LIMIT = 0.03f;

    explicit PointsFromDepth(const Config_Vesko& config);

    // The camera of the grey images; the depth camera follows it per call.
    void setCamera(const Camera& camera);
    // Points in the keyframe's level-0 grey image; on success the candidates
    // hold one entry per accepted point, in input order.
    bool process(const PointVector& points, const SourceKeyframe& keyframe);

    template <class PIXEL>
    void fillPointsFromDepthAndCoords(const DepthView<PIXEL>& depth, const AR::CV::Image<unsigned char>& grey,
                                      const Pose& cameraToWorld, const KeyframeId& keyframeId,
                                      const PointVector& points);
    // The camera-frame position and unit normal at q (depth pixels).
    template <class PIXEL>
    bool getPositionAndNormal(const DepthView<PIXEL>& depth, const AR::Math::Vec2F& q, float* position,
                              float* normal, float maxSpread, bool smallWindow);

    const MapPointCandidateFromOneKeyframeVector& getCandidates() const { return candidates; }
    const Camera& getDepthCamera() const { return depthCamera; }
    // Capacity of the scratch arrays, to show they stop growing.
    uint32_t getScratchCapacity() const;

private:
    struct Settings {
        float distortionFiltering;
        float depthMapCamRelAngle;
        float depthMinDistance;
        float depthMaxDistance;
    };

    // Undistorted normalised coordinates of a depth pixel position.
    AR::Math::Vec2F undistortPixel(float x, float y) const;
    bool passesDistortionFilter(int width, int height, int x, int y) const;

    MapPointCandidateFromOneKeyframeVector candidates;
    Camera greyCamera;
    Camera depthCamera;
    AR::CV::Plane::RobustFittingTemp<float> planeFitTemp;
    AR::Common::Vector<AR::Math::Vec3F> points3D;
    AR::Common::Vector<float> depthSamples;
    Settings settings;
    Settings configured;
};

}  // namespace Mapper
}  // namespace SLAM

#endif
