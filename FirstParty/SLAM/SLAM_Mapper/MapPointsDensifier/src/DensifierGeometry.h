// The geometry the densifier's steps share, on its keyframe records: rays,
// depths, ray angles and relative poses.
#ifndef SLAM_MAPPER_DENSIFIERGEOMETRY_H
#define SLAM_MAPPER_DENSIFIERGEOMETRY_H

#include "SLAM/Mapper/MapPointsDensifier/MapPointsDensifierHelper.h"

#include "SLAM/common/PixelGeometry.h"

#include "AR/Math/Matrix.h"
#include "AR/Math/Vector.h"
#include "AR/Math/VectorFunctions.h"

#include <cmath>

namespace SLAM {
namespace Mapper {
namespace DensifierGeometry {

typedef MapPointsDensifierHelper::KeyframeInfo KeyframeInfo;
typedef MapPointsDensifierHelper::CameraList CameraList;

inline const Camera& cameraOf(CameraList cameras, const KeyframeInfo& info) { return cameras[info.cameraIndex]; }

inline const AR::Math::Vec3F& centreOf(const KeyframeInfo& info) { return info.pose.translation(); }

inline AR::Math::Matrix33F rotationOf(const KeyframeInfo& info) { return info.pose.rotation(); }

inline AR::Math::Vec3F column(const AR::Math::Matrix33F& R, int j) {
    return AR::Math::Vec3F(R.getItem(0, j), R.getItem(1, j), R.getItem(2, j));
}

// The world-to-camera pose of a record (rotation R^T, translation -R^T c).
inline Pose worldToCamera(const KeyframeInfo& info) { return info.pose.inverse(); }

// World direction of the ray through a point of the ideal image plane (not unit length).
inline AR::Math::Vec3F rayDirection(const KeyframeInfo& info, const AR::Math::Vec2F& normalised) {
    return rotationOf(info) * AR::Math::Vec3F(normalised.getItem(0), normalised.getItem(1), 1.0f);
}

// Along the optical axis; above 0 in front of the camera.
inline float depthIn(const KeyframeInfo& info, const AR::Math::Vec3F& X) {
    return AR::Math::dot(AR::Math::Vec3F(X - centreOf(info)), column(rotationOf(info), 2));
}

// At X between the rays from the two centres; 0 when rounding leaves the cosine outside [-1, 1].
inline float rayAngle(const AR::Math::Vec3F& X, const AR::Math::Vec3F& c0, const AR::Math::Vec3F& c1) {
    AR::Math::Vec3F a = X - c0;
    AR::Math::Vec3F b = X - c1;
    AR::Math::normalize(a);
    AR::Math::normalize(b);
    const float cosine = AR::Math::dot(a, b);
    return (cosine >= -1.0f && cosine <= 1.0f) ? std::acos(cosine) : 0.0f;
}

// One step back towards a rotation: M - (M M^T - I) M / 2.
inline AR::Math::Matrix33F reorthonormalised(const AR::Math::Matrix33F& M) {
    const AR::Math::Matrix33F I(1, 0, 0, 0, 1, 0, 0, 0, 1);
    const AR::Math::Matrix33F E = M * M.T() - I;
    return M - (E * M) * 0.5f;
}

// x of a's camera frame lies at R x + t in b's.
inline void relativePose(const KeyframeInfo& a, const KeyframeInfo& b, AR::Math::Matrix33F& R, AR::Math::Vec3F& t) {
    const AR::Math::Matrix33F RbT = rotationOf(b).T();
    R = reorthonormalised(RbT * rotationOf(a));
    t = RbT * AR::Math::Vec3F(centreOf(a) - centreOf(b));
}

}  // namespace DensifierGeometry
}  // namespace Mapper
}  // namespace SLAM

#endif
