// The inertial terms of the IMU-camera optimisation. An IMUConstraint ties two
// consecutive pattern times t1 < t2 together: it holds the IMU samples recorded
// between them (on the IMU clock: camera time + offset) and predicts, from the
// pose and velocity at t1 and the IMU parameters, the pose and velocity at t2.
// Its 15 residuals weigh the mismatch with the variables at t2. The bias
// constraint is the prior that pulls biases, scales, Tbc and the offset to zero.
//
// Both costs are templates on the scalar: evaluated with floats (the cost, with
// the plausibility checks and diagnostics) and with ad scalars (the Jacobian).
// The IMU term is registered as ADConstraint5(Weight)<float, 15, IMUConstraint,
// parameter vector, pose at t1, pose at t2, velocity at t1, velocity at t2>:
// poses in their pattern-to-camera form, velocities in the pattern frame (m/s),
// derivative slots 0-18, 19-24, 25-30, 31-33 and 34-36.
#ifndef VIOCALIB_IMUCONSTRAINT_H
#define VIOCALIB_IMUCONSTRAINT_H

#include "AR/Common/LogError.h"
#include "AR/Common/TimeStamp.h"
#include "AR/Math/Matrix.h"
#include "AR/Math/SE3.h"
#include "AR/Math/SO3.h"
#include "AR/Math/Vector.h"
#include "AR/Math/VectorFunctions.h"
#include "AR/Math/ad.h"
#include "VIO/common/ADUtil.h"
#include "VIO/common/SensorFusionTypes.h"
#include "VIOCalib/frontend/CalibParameters.h"
#include "VIOCalib/frontend/Detected2DCalibPattern.h"
#include "VIOCalib/imu/OptimizableIMUParams.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace VIOCalib {

class IMUConstraint {
public:
    static const int NUM_RESIDS = 15;
    // 19 + 6 + 6 + 3 + 3 parameters of the five variables.
    static const int NUM_AD_PARAMS = 37;
    typedef AR::Math::ad<float, NUM_AD_PARAMS> ADType;
    typedef AR::Math::Vector<float, NUM_RESIDS> ResidualVector;

    // An empty term bound to nothing: a slot of the optimiser's store, never evaluated.
    IMUConstraint()
        : t1_realigned(0.0), t2_realigned(0.0), gravity_p(0.0f, 0.0f, 0.0f), useAllParams(nullptr), config(nullptr),
          gravityWarningIssued(nullptr) {}
    // The samples of source in [t1 + delta, t2 + delta) from lastIMUMeasIdx on, which
    // advances past them. The three pointers belong to the optimiser and must outlive
    // the term; useAllParams false leaves only Ombc active.
    IMUConstraint(const IMUData& source, const AR::Common::TimeStamp& t1, const AR::Common::TimeStamp& t2,
                  double delta, const VIO::V3& gravity_p, const bool* useAllParams, const CalibConfig* config,
                  bool* gravityWarningIssued, uint32_t& lastIMUMeasIdx);

    // Appends to dest the samples of source at or after t1_realigned and before
    // t2_realigned, reading from lastIMUMeasIdx on; earlier samples are consumed,
    // the first one at or after t2_realigned is left for the next term.
    void copyTimes(const IMUData& source, IMUData& dest, uint32_t& lastIMUMeasIdx) const;
    // The mean accelerometer reading of the samples (body frame).
    VIO::V3 averageAccelMeas() const;
    uint32_t numSamples() const { return imuData.imuMeasurements.size(); }
    // t2_realigned - t1_realigned, seconds.
    double intervalLength() const { return t2_realigned - t1_realigned; }

    // The 15 residuals: rotation of E minus I row by row (weightR / sqrt(T)),
    // velocity error (weightV / sqrt(T)) and translation of E (weightT / T), with
    // E = prediction * pose2 and T the interval length. Bad numbers are reported and
    // the residual is returned as computed.
    template <class T>
    void operator()(AR::Math::Vector<T, NUM_RESIDS>& r, const AR::Math::Vector<T, IMUParams::DIMS>& imuParams,
                    const AR::Math::SE3<T>& pose1, const AR::Math::SE3<T>& pose2, const AR::Math::Vector<T, 3>& v1_p,
                    const AR::Math::Vector<T, 3>& v2_p) const;

    // Dead reckoning from (pose1, v1_p) through the samples: the camera-to-pattern
    // pose and the velocity at t2. First order and semi-implicit: each sample's rate
    // is held over the step that ends at its own time (the last one's at t2), the
    // orientation updated first, then the velocity, then the position; delta
    // shortens the first step and lengthens the last.
    template <class T>
    void integrate(const AR::Math::Vector<T, IMUParams::DIMS>& imuParams, const AR::Math::SE3<T>& pose1,
                   const AR::Math::Vector<T, 3>& v1_p, AR::Math::SE3<T>& p2predicted_c2p,
                   AR::Math::Vector<T, 3>& v2predicted_p) const;

    template <class T>
    void computeResidual(AR::Math::Vector<T, NUM_RESIDS>& r, const AR::Math::SE3<T>& pose2,
                         const AR::Math::SE3<T>& p2predicted_c2p, const AR::Math::Vector<T, 3>& v2_p,
                         const AR::Math::Vector<T, 3>& v2predicted_p) const;

    AR::Common::TimeStamp t1;
    double t1_realigned;
    double t2_realigned;
    IMUData imuData;
    VIO::V3 gravity_p;
    const bool* useAllParams;
    const CalibConfig* config;
    bool* gravityWarningIssued;

private:
    typedef AR::Math::Vector<float, IMUParams::DIMS> ParamVector;

    // The float evaluation's checks and log lines; none of them changes a result.
    void checkGravity(const AR::Math::Matrix<float, 3, 3>& R_W, const ParamVector& params) const;
    void logStep(double start, double end, size_t i, float step) const;
    void logPrediction(const VIO::V3& v1_p, const VIO::V3& v2predicted_p) const;
    void checkIntervalLength(double lastTimeStamp, float sum, float delta) const;
    void logResidual(const ResidualVector& r, const AR::Math::SE3<float>& pose1, const AR::Math::SE3<float>& pose2,
                     const VIO::V3& v1_p, const VIO::V3& v2_p, const AR::Math::SE3<float>& p2predicted_c2p,
                     const VIO::V3& v2predicted_p) const;
};

// Keeps the first non-zero residual and the latest one: first takes src while all
// its entries are zero, last always.
void copyResid(const IMUConstraint::ResidualVector& src, IMUConstraint::ResidualVector& first,
               IMUConstraint::ResidualVector& last);

// The prior on the IMU parameters: 16 residuals sqrt(N) * w * p for the biases,
// the scale deviations, Tbc and the offset (weights of the configuration's IMU
// group, read at every evaluation); Ombc is left free. Registered as
// ADConstraint1<float, 16, IMUBiasConstraint, parameter vector>; the system keeps
// its address.
class IMUBiasConstraint {
public:
    static const int DIMS = 16;

    explicit IMUBiasConstraint(const CalibConfig::Config_IMU& imuConfig) : imuConfig(imuConfig), numIMUConstraints(0) {}

    template <class T>
    void operator()(AR::Math::Vector<T, DIMS>& r, const AR::Math::Vector<T, IMUParams::DIMS>& p) const {
        if (!(numIMUConstraints > 0))
            AR::Common::logError("numIMUConstraints > 0", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        // Residual order: biases, scale deviations, translation, offset.
        const size_t first[5] = {IMUParams::ABIAS, IMUParams::WBIAS, IMUParams::ASCALE, IMUParams::WSCALE,
                                 IMUParams::TBC};
        const float weights[5] = {imuConfig.weightABias, imuConfig.weightWBias, imuConfig.weightAScale,
                                  imuConfig.weightWScale, imuConfig.weightTcb};
        for (size_t g = 0; g < 5; ++g) {
            for (size_t k = 0; k < 3; ++k) r.getItem(3 * g + k) = p.getItem(first[g] + k) * weights[g];
        }
        r.getItem(15) = p.getItem(IMUParams::DELTA) * imuConfig.weightDelta;
        const float s = std::sqrt(numIMUConstraints);
        for (size_t i = 0; i < size_t(DIMS); ++i) r.getItem(i) = r.getItem(i) * s;
    }

    const CalibConfig::Config_IMU& imuConfig;
    float numIMUConstraints;
};

template <class T>
void IMUConstraint::operator()(AR::Math::Vector<T, NUM_RESIDS>& r,
                               const AR::Math::Vector<T, IMUParams::DIMS>& imuParams, const AR::Math::SE3<T>& pose1,
                               const AR::Math::SE3<T>& pose2, const AR::Math::Vector<T, 3>& v1_p,
                               const AR::Math::Vector<T, 3>& v2_p) const {
    if (!VIO::isGoodVectorAD(imuParams))
        AR::Common::logError("VIO::isGoodVectorAD(imuParams)", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    if (!VIO::isGoodVectorAD(v1_p))
        AR::Common::logError("VIO::isGoodVectorAD(v1_p)", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    if (!VIO::isGoodVectorAD(v2_p))
        AR::Common::logError("VIO::isGoodVectorAD(v2_p)", __FILE__, __PRETTY_FUNCTION__, __LINE__);

    AR::Math::SE3<T> p2predicted_c2p;
    AR::Math::Vector<T, 3> v2predicted_p(AR::Math::ZeroVector(3));
    integrate(imuParams, pose1, v1_p, p2predicted_c2p, v2predicted_p);
    computeResidual(r, pose2, p2predicted_c2p, v2_p, v2predicted_p);
    if constexpr (std::is_same<T, float>::value) logResidual(r, pose1, pose2, v1_p, v2_p, p2predicted_c2p, v2predicted_p);

    if (!VIO::isGoodVectorAD(p2predicted_c2p.translation()))
        AR::Common::logError("VIO::isGoodVectorAD(p2predicted_c2p.translation())", __FILE__, __PRETTY_FUNCTION__,
                             __LINE__);
    if (!VIO::isGoodVectorAD(AR::Math::SO3<T>::ln(p2predicted_c2p.rotation())))
        AR::Common::logError("VIO::isGoodVectorAD(p2predicted_c2p.rotation().ln())", __FILE__, __PRETTY_FUNCTION__,
                             __LINE__);
    if (!VIO::isGoodVectorAD(v2predicted_p))
        AR::Common::logError("VIO::isGoodVectorAD(v2predicted_p)", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    if (!VIO::isGoodVectorAD(r)) AR::Common::logError("VIO::isGoodVectorAD(r)", __FILE__, __PRETTY_FUNCTION__, __LINE__);
}

template <class T>
void IMUConstraint::integrate(const AR::Math::Vector<T, IMUParams::DIMS>& imuParams, const AR::Math::SE3<T>& pose1,
                              const AR::Math::Vector<T, 3>& v1_p, AR::Math::SE3<T>& p2predicted_c2p,
                              AR::Math::Vector<T, 3>& v2predicted_p) const {
    constexpr bool plain = std::is_same<T, float>::value;
    const CalibConfig::Config_IMU& imu = config->IMU;

    // The working parameters: only the rotation while the others are inactive.
    AR::Math::Vector<T, IMUParams::DIMS> P(imuParams);
    if (!*useAllParams) {
        for (size_t i = 0; i < IMUParams::OMBC; ++i) P.getItem(i) = T(0.0f);
    }
    if (!imu.optimizeDelta) P.getItem(IMUParams::DELTA) = T(0.0f);
    AR::Math::Vector<T, 3> aScale, wScale;
    for (size_t k = 0; k < 3; ++k) {
        aScale.getItem(k) = imu.optimizeAScale ? P.getItem(IMUParams::ASCALE + k) + 1.0f : T(1.0f);
        wScale.getItem(k) = imu.optimizeWScale ? P.getItem(IMUParams::WSCALE + k) + 1.0f : T(1.0f);
    }
    AR::Math::SE3<T> Pcb = vecToPcb(P);
    if (imu.fixTbc) Pcb.translation() = AR::Math::Vector<T, 3>(config->Save.defaultTbc);

    // The body in the pattern frame (body to pattern), from the camera pose at t1.
    const AR::Math::SE3<T> W = (Pcb * pose1).inverse();
    AR::Math::Matrix<T, 3, 3> R_W = W.rotation();
    AR::Math::Vector<T, 3> p_W = W.translation();
    AR::Math::Vector<T, 3> v = v1_p;
    const AR::Math::Vector<T, 3> g_p(gravity_p);
    T sum(0.0f);
    double previous = t1_realigned;
    if constexpr (plain) checkGravity(R_W, P);

    const T& delta = P.getItem(IMUParams::DELTA);
    const uint32_t n = imuData.imuMeasurements.size();
    for (uint32_t i = 0; i < n; ++i) {
        const VIO::IMUMeasurement& m = imuData.imuMeasurements[i];
        const double end = i + 1 == n ? t2_realigned : m.time;
        T s(float(end - previous));
        if (i + 1 == n) s = s + delta;
        if (i == 0) s = s - delta;
        if constexpr (plain) logStep(previous, end, i, s);
        previous = end;

        AR::Math::Vector<T, 3> w, a;
        for (size_t k = 0; k < 3; ++k) {
            w.getItem(k) = s * (wScale.getItem(k) * (m.gyro.getItem(k) - P.getItem(IMUParams::WBIAS + k)));
            a.getItem(k) = aScale.getItem(k) * (m.accel.getItem(k) - P.getItem(IMUParams::ABIAS + k));
        }
        R_W = R_W * rotationVectorExp<T>(w);
        AR::Math::enforceRotation(R_W);
        v = v + (R_W * a - g_p) * s;
        p_W = p_W + v * s;
        sum = sum + s;
    }

    // Camera to pattern at t2.
    p2predicted_c2p = AR::Math::SE3<T>(R_W * Pcb.rotation(), p_W + R_W * Pcb.translation());
    p2predicted_c2p.rotation().enforce();
    v2predicted_p = v;

    if constexpr (plain) {
        logPrediction(v1_p, v2predicted_p);
        checkIntervalLength(previous, sum, delta);
    }
}

template <class T>
void IMUConstraint::computeResidual(AR::Math::Vector<T, NUM_RESIDS>& r, const AR::Math::SE3<T>& pose2,
                                    const AR::Math::SE3<T>& p2predicted_c2p, const AR::Math::Vector<T, 3>& v2_p,
                                    const AR::Math::Vector<T, 3>& v2predicted_p) const {
    const float s = float(std::sqrt(t2_realigned - t1_realigned));
    const CalibConfig::Config_IMU& imu = config->IMU;
    const AR::Math::SE3<T> E = p2predicted_c2p * pose2;
    for (size_t k = 0; k < 3; ++k) {
        r.getItem(9 + k) = (v2_p.getItem(k) - v2predicted_p.getItem(k)) * imu.weightV / s;
        r.getItem(12 + k) = E.translation().getItem(k) * (imu.weightT / (s * s));
    }
    const float rotationScale = imu.weightR / s;
    for (size_t i = 0; i < 3; ++i) {
        for (size_t j = 0; j < 3; ++j)
            r.getItem(3 * i + j) = (E.rotation().getItem(i, j) - (i == j ? 1.0f : 0.0f)) * rotationScale;
    }
}

}  // namespace VIOCalib

#endif
