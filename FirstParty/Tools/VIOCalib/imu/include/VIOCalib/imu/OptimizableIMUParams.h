// The result of the IMU-camera calibration and the variable its optimisation
// moves: IMU biases and scale deviations, the camera-to-IMU pose and the clock
// offset between camera and IMU, as one 19-element vector, plus the part of the
// offset already applied when the IMU terms were built.
//
// Layout of the vector: 0-2 accelerometer bias (m/s^2), 3-5 gyro bias (rad/s),
// 6-8 Tbc (camera origin in the IMU frame, m), 9 delta (s, still to be applied on
// top of appliedDelta; camera time + offset = IMU time), 10-12 accelerometer and
// 13-15 gyro scale deviations (readings are multiplied by 1 + value), 16-18 Ombc
// (exp(Ombc) maps camera-frame directions into the IMU frame).
#ifndef VIOCALIB_OPTIMIZABLEIMUPARAMS_H
#define VIOCALIB_OPTIMIZABLEIMUPARAMS_H

#include "AR/Math/Matrix.h"
#include "AR/Math/SE3.h"
#include "AR/Math/SO3.h"
#include "AR/Math/Vector.h"
#include "AR/Math/VectorFunctions.h"
#include "VIO/common/SensorFusionTypes.h"
#include "VIOCalib/frontend/CalibParameters.h"
#include "VIOCalib/frontend/FindTargetPoses.h"

#include <cstddef>

namespace VIOCalib {

// Rodrigues' matrix of the rotation vector w, with the series coefficients below
// 0.01 rad so that derivatives stay finite at 0; not re-orthonormalised.
template <class T, class V>
AR::Math::Matrix<T, 3, 3> rotationVectorExp(const V& w) {
    const T theta2 = AR::Math::dot(w, w);
    const T theta = AR::Math::sqrt(theta2);
    const AR::Math::internal::ExpCoefficients<T> k(theta2, theta);
    return AR::Math::internal::rodrigues(w, k.A, k.B);
}

class IMUParams {
public:
    static const int DIMS = 19;
    typedef AR::Math::Vector<float, DIMS> ParamVector;

    static const size_t ABIAS = 0;
    static const size_t WBIAS = 3;
    static const size_t TBC = 6;
    static const size_t DELTA = 9;
    static const size_t ASCALE = 10;
    static const size_t WSCALE = 13;
    static const size_t OMBC = 16;

    // All 20 floats zero.
    IMUParams() : params(AR::Math::ZeroVector(DIMS)), appliedDelta(0.0f) {}

    void setZero() { *this = IMUParams(); }
    // The squared norm of the vector above 0 (a NaN gives false); appliedDelta does
    // not count.
    bool isInit() const;

    VIO::V3 getABias() const { return params.slice<3>(ABIAS); }
    VIO::V3 getWBias() const { return params.slice<3>(WBIAS); }
    VIO::V3 getTbc() const { return params.slice<3>(TBC); }
    float getDelta() const { return params.getItem(DELTA); }
    VIO::V3 getAScale() const { return params.slice<3>(ASCALE); }
    VIO::V3 getWScale() const { return params.slice<3>(WSCALE); }
    VIO::V3 getOmbc() const { return params.slice<3>(OMBC); }
    // appliedDelta + delta in single precision, seconds.
    float getTotalDelta() const { return appliedDelta + params.getItem(DELTA); }

    // The scales in the tracker's convention, -s/(1 + s) per component.
    VIO::V3 getAScaleVIO() const;
    VIO::V3 getWScaleVIO() const;
    // The camera-to-IMU pose (exp(Ombc), Tbc); reported when not initialised.
    PoseType getPc2b() const;
    // The starting rotation vector and translation; reported when the record is
    // already initialised, or still is not afterwards. Stored in any case.
    void setInitWc2b(const VIO::V3& Ombc, const VIO::V3& Tbc);
    // Moves delta into appliedDelta, so that a step builds its terms on the offset
    // found so far and starts from a zero delta.
    void foldDelta();

    // DEBUG lines: the vector, the parts and the total offset in ms.
    void print() const;
    // The report columns IMU_ABias, IMU_AScale, IMU_WScale, IMU_WBias, IMU_Ombc,
    // IMU_Tbc (three each; scales in the tracker's convention) and IMU_delta_ms.
    void toCSVResults(CalibrationReport& report) const;

    ParamVector params;
    float appliedDelta;
};

static_assert(sizeof(IMUParams) == 20 * sizeof(float), "19 parameters, then the applied offset");

// The camera-to-body pose of a parameter vector: rotation exp(16-18), translation 6-8.
template <class T, class L, class ST>
AR::Math::SE3<T> vecToPcb(const AR::Math::Vector<T, IMUParams::DIMS, L, ST>& p) {
    const AR::Math::Vector<T, 3> Ombc(p.getItem(IMUParams::OMBC), p.getItem(IMUParams::OMBC + 1),
                                      p.getItem(IMUParams::OMBC + 2));
    const AR::Math::Vector<T, 3> Tbc(p.getItem(IMUParams::TBC), p.getItem(IMUParams::TBC + 1),
                                     p.getItem(IMUParams::TBC + 2));
    return AR::Math::SE3<T>(rotationVectorExp<T>(Ombc), Tbc);
}

}  // namespace VIOCalib

#endif
