// The gyroscope and accelerometer samples between two keyframes, integrated
// into an orientation, a velocity and a position with the 9x9 covariance of
// their errors (ordered rotation, velocity, position) and, once finalised, its
// inverse and the lower Cholesky factor of that inverse. One per keyframe: the
// mapping bridge creates and feeds it, the map optimisation finalises it and
// weights an inertial term with it.
#ifndef SLAM_IMUPREINTEGRATOR_H
#define SLAM_IMUPREINTEGRATOR_H

#include "SLAM/common/MapIdentifiers.h"

#include "AR/Common/RefCounterT.h"
#include "AR/Common/SensorMeasurement.h"
#include "AR/Common/SmartPtr.h"
#include "AR/Common/Vector.h"
#include "AR/Math/Matrix.h"
#include "AR/Math/SE3.h"
#include "AR/Math/Vector.h"

#include <atomic>
#include <cstdint>

namespace SLAM {

typedef AR::Common::Vector<AR::Common::SensorMeasurement<float> > SensorMeasurementVector;

class IMUPreintegrator : public AR::Common::RefCounterT<AR::Common::RefCounterHelper::AccessProtector_ThreadSafe> {
public:
    typedef AR::Common::SmartPtr<IMUPreintegrator> Ptr;
    typedef AR::Math::Vec3F V3;
    typedef AR::Math::Matrix33F M3x3;
    typedef AR::Math::Matrix<float, 9, 9> M9x9;
    typedef AR::Math::SE3<float> SE3Pose;
    typedef int64_t ARTimestamp;  // nanoseconds
    typedef double TimeReal;      // seconds

    // Start time, accelerometer and gyroscope noise densities, then the
    // gyroscope, accelerometer and velocity-bias filter constants (0.1, 0.1, 0.5).
    IMUPreintegrator(const ARTimestamp startTime, const V3& accelNoise, const V3& gyroNoise, float gyroAlpha,
                     float accelAlpha, float vsbAlpha);
    // The successor: continues where `other` ended, with its unconsumed samples.
    IMUPreintegrator(const IMUPreintegrator& other);
    // A second preintegrator in this one's state, to integrate on where this
    // one is handed to a keyframe and must stay as it is.
    Ptr clone() const;
    ~IMUPreintegrator() override;

    IMUPreintegrator& operator=(const IMUPreintegrator&) = delete;

    // Restarts the window at time t (seconds).
    void reset(double t);
    void setInertialNoise(V3 accelNoise, V3 gyroNoise);
    // Invalidating a valid preintegrator resets it with the time -1.
    void setValid(bool valid);
    void setIntegrationParams(const V3& gyroBias, const V3& accelBias, const M3x3& gyroOuterMatrix,
                              const V3& gravity, double timeOffset, const M3x3& accelMatrix,
                              const M3x3& gyroInnerMatrix);

    // Queues the samples and integrates up to the target time.
    void preintegrate(const SensorMeasurementVector& measurements, ARTimestamp targetTime);
    void processInertialMeasurements(const V3& accel, const V3& gyro, double dt, bool updateCov);
    void updateCovariance(float dt, const V3& accel, const V3& gyro, const M3x3& accelNoise, const M3x3& gyroNoise);
    void integrateInertialMeasurement(float dt, V3 accel, V3 gyro);
    // A fourth-order step; preintegrate keeps the first-order one.
    void rungeKutta(float dt, const V3& accel, const V3& gyro);

    // Computes the precision and its Cholesky factor once. A covariance that
    // cannot be inverted (a zero or non-finite pivot) or whose precision is not
    // positive definite makes the preintegrator unusable: it is reported, the
    // precision and its factor stay zero and isUsable() turns false.
    void finalizeIntegration();

    // True when an inertial term may be built from this preintegrator: valid,
    // finalised, and with a positive definite precision. Callers test it before
    // reading the body pose transform and the precision.
    bool isUsable() const { return mIsValid && mFinalized && !mPrecisionFailed; }
    bool isValid() const { return mIsValid; }
    bool isFinalized() const { return mFinalized; }

    // The integrated body pose relative to the start pose. An invalid
    // preintegrator is reported and gives the identity.
    SE3Pose getBodyPoseTransform() const;
    // The lower factor of the precision; reported when not finalised.
    const M9x9& getSquaredPrecisionMatrix() const;
    const M9x9& getCovariance() const { return covariance; }
    const M9x9& getPrecision() const { return precision; }
    const M9x9& getTransition() const { return mTransition; }
    uint32_t getIntegratedSampleCount() const { return mIntegratedSampleCount; }
    uint32_t getNumQueuedGyroMeasurements() const { return mGyroMeasurements.size(); }
    uint32_t getNumQueuedAccelMeasurements() const { return mAccelMeasurements.size(); }

    // Live preintegrators in the process.
    static int32_t getPreintegratorCount() { return mPreintegratorCount.load(); }

    double NS2S;
    double mGyroAlpha;
    double mAccelAlpha;
    double mVsbAlpha;
    double mLastSensorTimeStamp;
    double mFirstSensorTimeStamp;
    SensorMeasurementVector mGyroMeasurements;
    SensorMeasurementVector mAccelMeasurements;
    V3 mGyroBias;
    V3 mAccelBias;
    M3x3 mRotation;
    V3 mVelocity;
    V3 mPosition;
    V3 mGravity;
    double mTimeOffset;
    M3x3 mGyroOuterMatrix;
    M3x3 mAccelMatrix;
    M3x3 mGyroInnerMatrix;
    V3 mStartVelocity;
    double mTimeSinceCovarianceUpdate;
    M9x9 covariance;
    M9x9 precision;
    M9x9 sqrPrecision;
    M3x3 mAccelNoise;
    M3x3 mGyroNoise;
    SE3Pose mReferencePose;
    SE3Pose mStartPose;
    SE3Pose mCurrentBodyPose;
    uint32_t mIntegratedSampleCount;
    double mMaxIntegrationSpan;
    M9x9 mTransition;
    KeyframeId mKeyframeId;
    bool mIsValid;
    bool mFinalized;

private:
    // Everything identity, zero or empty but the constants, the noise and the span.
    IMUPreintegrator(double gyroAlpha, double accelAlpha, double vsbAlpha, const M3x3& accelNoise,
                     const M3x3& gyroNoise, double maxIntegrationSpan);
    void checkConstants() const;
    // Reports why no precision could be formed and leaves it and its factor zero.
    void failPrecision(const char* reason, const char* expression, int index, float value);
    // Both integration paths take their increments from here.
    static M3x3 expRotation(const V3& phi);

    bool mPrecisionFailed;

    static std::atomic<int32_t> mPreintegratorCount;
};

}  // namespace SLAM

#endif
