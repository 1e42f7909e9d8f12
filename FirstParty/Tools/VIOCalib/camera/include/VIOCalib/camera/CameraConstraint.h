// The reprojection residual of one detected target dot under camera model N: the
// pattern point through the pattern-to-camera pose, the model's distortion and the
// focal length and principal point of the intrinsics vector, minus the detection.
// Registered as ADConstraint2<float, 2, Projection<N>, SE3<float>, Vector<float, DIMS>>.
#ifndef VIOCALIB_CAMERACONSTRAINT_H
#define VIOCALIB_CAMERACONSTRAINT_H

#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "AR/Common/String.h"
#include "AR/Math/SE3.h"
#include "AR/Math/Vector.h"
#include "AR/Math/VectorFunctions.h"
#include "VIO/common/ADUtil.h"
#include "VIO/common/SensorFusionTypes.h"
#include "VIO/common/VIOUtil.h"
#include "VIOCalib/camera/CameraModel.h"

namespace VIOCalib {

// Each instance ties one detected pixel to one pattern point, and operator() is evaluated with a
// pose and an intrinsics vector, in plain floats or in a derivative type T. The data runs through
// project: localPoint moves the point into the camera frame, the division by depth normalises it,
// distort bends it, and focal length and principal point turn it into a pixel. Points too close to
// the camera plane leave that path early with a penalty. The count of active coefficients is
// shared by pointer, so changing it alters every projection that reads it.
template <int N>
class Projection {
public:
    // Follows the model table, 3 + K: model 5 has five coefficients, so its vector has 8 entries.
    static const int DIMS = CamModel<N>::DIMS;

    // An empty slot of a functor store; never evaluated.
    Projection() : observation_pix(-1.0f, -1.0f), point_p(0.0f, 0.0f, 0.0f), numRDParams(nullptr) {}

    // numRDParams: the optimiser's count of active coefficients, read at every
    // evaluation; it must outlive the projection.
    Projection(const VIO::V2& observation_pix, const VIO::V3& point_p, const int* numRDParams)
        : observation_pix(observation_pix), point_p(point_p), numRDParams(numRDParams) {
        // Testing the smaller coordinate covers both: a detection at (0, 12) is reported.
        const float smaller = observation_pix.getItem(0) < observation_pix.getItem(1) ? observation_pix.getItem(0)
                                                                                      : observation_pix.getItem(1);
        if (!(smaller > 0))
            AR::Common::logError("AR::Math::minValue(observation_pix) > 0", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    }

    template <class T>
    void operator()(AR::Math::Vector<T, 2>& r, const AR::Math::SE3<T>& pose_p2c,
                    const AR::Math::Vector<T, DIMS>& camera) const {
        if (!VIO::isGoodVectorAD(camera))
            AR::Common::logError("VIO::isGoodVectorAD(camera)", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        if (!VIO::isGoodVectorAD(pose_p2c.translation()))
            AR::Common::logError("VIO::isGoodVectorAD(pose_p2c.translation())", __FILE__, __PRETTY_FUNCTION__,
                                 __LINE__);
        const AR::Math::Vector<T, 2> proj_pix = project(pose_p2c, camera);
        // The detection enters as a constant of T, so derivatives come from the projection alone.
        // A projection at 322.5 against a detection at 320 gives +2.5.
        r.getItem(0) = proj_pix.getItem(0) - T(observation_pix.getItem(0));
        r.getItem(1) = proj_pix.getItem(1) - T(observation_pix.getItem(1));
        // This block only reports; r keeps its value.
        if (!VIO::isGoodVectorAD(r)) {
            if (AR::Common::Logger::getInstance().getLevel() >= AR::Common::Logger::LEVEL_WARNING) {
                const AR::Math::Vector<T, 3> local = localPoint(pose_p2c);
                const AR::Math::Vec3F v3(float(VIO::getVal(local.getItem(0))), float(VIO::getVal(local.getItem(1))),
                                         float(VIO::getVal(local.getItem(2))));
                const AR::Common::String text =
                    AR::Common::String("Bad projection: targetPoint=") + VIO::vecToString(v3) + "Proj_pix=(" +
                    VIO::toARString(double(VIO::getVal(proj_pix.getItem(0)))) + "," +
                    VIO::toARString(double(VIO::getVal(proj_pix.getItem(1)))) + ")observation_pix=(" +
                    VIO::toARString(double(observation_pix.getItem(0))) + "," +
                    VIO::toARString(double(observation_pix.getItem(1))) + ")";
                AR_LOG_WARNING("%s", text.c_str());
            }
            // Dividing by the squared pixel length shrinks a residual that is merely large, while
            // a NaN stays NaN and is still reported.
            const T scale = proj_pix.getItem(0) * proj_pix.getItem(0) + proj_pix.getItem(1) * proj_pix.getItem(1);
            const AR::Math::Vector<T, 2> scaled(r.getItem(0) / scale, r.getItem(1) / scale);
            if (!VIO::isGoodVectorAD(scaled))
                AR::Common::logError("VIO::isGoodVectorAD(r / AR::Math::sqrLength(proj_pix))", __FILE__,
                                     __PRETTY_FUNCTION__, __LINE__);
        }
    }

    // The pixel of point_p; the penalty for a point less than MIN_DEPTH in front.
    template <class T>
    AR::Math::Vector<T, 2> project(const AR::Math::SE3<T>& pose_p2c, const AR::Math::Vector<T, DIMS>& camera) const {
        const AR::Math::Vector<T, 3> v3dlocal = localPoint(pose_p2c);
        // Returning before the division keeps tiny or negative depths out of it. At depth 0.01
        // both components become (0.02 - 0.01) * 100000 = 1000, from which operator() still
        // subtracts the detection.
        if (VIO::getVal(v3dlocal.getItem(2)) < MIN_DEPTH) return pointBehindCamPenalty(v3dlocal);
        // NaN compares false with MIN_DEPTH as well, so it is the one depth that gets past the
        // return above and fails here.
        if (!(VIO::getVal(v3dlocal.getItem(2)) > 0))
            AR::Common::logError("VIO::getVal(v3dlocal(2)) > 0", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        const AR::Math::Vector<T, 2> normalised(v3dlocal.getItem(0) / v3dlocal.getItem(2),
                                                v3dlocal.getItem(1) / v3dlocal.getItem(2));
        const AR::Math::Vector<T, 2> d = distort(normalised, camera);
        // With f = 500, centre (320, 240) and d = (0.1, -0.2) the pixel is (370, 140).
        const T f = camera.getItem(0);
        return AR::Math::Vector<T, 2>(f * d.getItem(0) + camera.getItem(1), f * d.getItem(1) + camera.getItem(2));
    }

    template <class T>
    AR::Math::Vector<T, 2> distort(const AR::Math::Vector<T, 2>& p, const AR::Math::Vector<T, DIMS>& camera) const {
        // Coefficients beyond the count keep the model's default and get no derivative. Model 1
        // checks the range of its vector entry even when the count is 0.
        return OptimizableCam<N>::distort(p, camera, *numRDParams);
    }

    VIO::V2 observation_pix;
    VIO::V3 point_p;
    // Not owned; copies of a projection share the same count.
    const int* numRDParams;

private:
    template <class T>
    AR::Math::Vector<T, 3> localPoint(const AR::Math::SE3<T>& pose_p2c) const {
        // The point is constant in T, so only the pose contributes derivatives here. Its
        // coordinates must share the translation's unit, metres, because the depth is compared
        // with MIN_DEPTH.
        const AR::Math::Vector<T, 3> p(T(point_p.getItem(0)), T(point_p.getItem(1)), T(point_p.getItem(2)));
        return pose_p2c.rotation() * p + pose_p2c.translation();
    }
};

}  // namespace VIOCalib

#endif
