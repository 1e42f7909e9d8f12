/*
 * Sums accelerometer and gyro samples over a time interval into a rotation, velocity and position,
 * with a 9x9 covariance of their error. preintegrate() queues samples, integrates pairs of them up
 * to a target time and makes one covariance step; finalizeIntegration() then turns the covariance
 * into the precision and its Cholesky factor. Biases, gravity and calibration come from
 * setIntegrationParams(), which has to be called after reset(), as that puts neutral values back.
 * An invalid object integrates nothing, and the precision is computed once. No lock is taken, so
 * two threads must not work on one object at a time.
 */
#include "SLAM/map/IMUPreintegrator.h"

#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "AR/Math/Generators.h"
#include "AR/Math/LU.h"
#include "AR/Math/Rotation.h"
#include "AR/Math/SO3.h"
#include "AR/Math/VectorFunctions.h"

#include <cmath>
#include <cstddef>

namespace SLAM {

// Number of live objects. The other two constructors and clone() go through the long constructor,
// which adds one, and the destructor takes one off, so an object counts once however it was made.
std::atomic<int32_t> IMUPreintegrator::mPreintegratorCount(0);

namespace {

typedef IMUPreintegrator::V3 V3;
typedef IMUPreintegrator::M3x3 M3x3;
typedef IMUPreintegrator::M9x9 M9x9;

// Order of the error state in the covariance, the transition and the precision: rotation in 0 to
// 2, velocity in 3 to 5, position in 6 to 8.
const int kDim = 9;

V3 sampleValues(const AR::Common::SensorMeasurement<float>& m) { return V3(m.data[0], m.data[1], m.data[2]); }

M3x3 diagonal(const V3& v) {
    return M3x3(v.getItem(0), 0.0f, 0.0f, 0.0f, v.getItem(1), 0.0f, 0.0f, 0.0f, v.getItem(2));
}

// Rows (0, -z, y), (z, 0, -x), (-y, x, 0).
M3x3 skew(const V3& v) {
    return M3x3(0.0f, -v.getItem(2), v.getItem(1), v.getItem(2), 0.0f, -v.getItem(0), -v.getItem(1), v.getItem(0),
                0.0f);
}

M3x3 scaled(const M3x3& m, float s) {
    M3x3 out;
    for (size_t r = 0; r < 3; ++r) {
        for (size_t c = 0; c < 3; ++c) out.getItem(r, c) = m.getItem(r, c) * s;
    }
    return out;
}

// The first index of the queue to pair: the last sample before `t` counting
// from the second one (the first when the second is not before `t`).
uint32_t alignedCursor(const SensorMeasurementVector& queue, int64_t t) {
    // The queue must be in time order. With stamps 10, 20 and 30, t = 25 gives 1, t = 20 gives 0
    // because the test is strict, and t = 40 gives 2, the last sample.
    if (queue.size() <= 1) return 0;
    uint32_t i = 1;
    while (i < queue.size() && queue[i].timestamp < t) ++i;
    return i - 1;
}

// isfinite() also turns away not-a-number, which the comparison with zero would let through.
bool isUsablePivot(float pivot) { return std::isfinite(pivot) && pivot != 0.0f; }

}  // namespace

M3x3 IMUPreintegrator::expRotation(const V3& phi) {
    const float theta2 = AR::Math::dot(phi, phi);
    const float theta = std::sqrt(theta2);
    // Series below 0.01 rad, sine and cosine from there, the identity at 0.
    const AR::Math::internal::ExpCoefficients<float> k(theta2, theta);
    return AR::Math::internal::rodrigues(phi, k.A, k.B);
}

// The other constructors and clone() start here. A time stamp of -1 means that no start time is
// known yet.
IMUPreintegrator::IMUPreintegrator(double gyroAlpha, double accelAlpha, double vsbAlpha, const M3x3& accelNoise,
                                   const M3x3& gyroNoise, double maxIntegrationSpan)
    : NS2S(1e-9),
      mGyroAlpha(gyroAlpha),
      mAccelAlpha(accelAlpha),
      mVsbAlpha(vsbAlpha),
      mLastSensorTimeStamp(-1.0),
      mFirstSensorTimeStamp(-1.0),
      mGyroBias(AR::Math::ZeroVector()),
      mAccelBias(AR::Math::ZeroVector()),
      mRotation(AR::Math::IdentityMatrix(3)),
      mVelocity(AR::Math::ZeroVector()),
      mPosition(AR::Math::ZeroVector()),
      mGravity(AR::Math::ZeroVector()),
      mTimeOffset(0.0),
      mGyroOuterMatrix(AR::Math::IdentityMatrix(3)),
      mAccelMatrix(AR::Math::IdentityMatrix(3)),
      mGyroInnerMatrix(AR::Math::IdentityMatrix(3)),
      mStartVelocity(AR::Math::ZeroVector()),
      mTimeSinceCovarianceUpdate(0.0),
      covariance(AR::Math::ZeroMatrix()),
      precision(AR::Math::ZeroMatrix()),
      sqrPrecision(AR::Math::ZeroMatrix()),
      mAccelNoise(accelNoise),
      mGyroNoise(gyroNoise),
      mIntegratedSampleCount(0),
      mMaxIntegrationSpan(maxIntegrationSpan),
      mTransition(AR::Math::IdentityMatrix(9)),
      mIsValid(true),
      mFinalized(false),
      mPrecisionFailed(false) {
    ++mPreintegratorCount;
}

IMUPreintegrator::IMUPreintegrator(const ARTimestamp startTime, const V3& accelNoise, const V3& gyroNoise,
                                   float gyroAlpha, float accelAlpha, float vsbAlpha)
    : IMUPreintegrator(gyroAlpha, accelAlpha, vsbAlpha, diagonal(accelNoise), diagonal(gyroNoise), 2000000000.0) {
    checkConstants();
    reset(static_cast<double>(startTime) * NS2S);
}

// Not a duplicate: it opens the next interval where the other one stopped, taking over noise,
// queued samples, end time, velocity and body pose, while the covariance and the finalised state
// start afresh. clone() makes the exact copy.
IMUPreintegrator::IMUPreintegrator(const IMUPreintegrator& other)
    : IMUPreintegrator(other.mGyroAlpha, other.mAccelAlpha, other.mVsbAlpha, other.mAccelNoise, other.mGyroNoise,
                       other.mMaxIntegrationSpan) {
    mGyroMeasurements = other.mGyroMeasurements;
    mAccelMeasurements = other.mAccelMeasurements;
    AR_ASSERT(other.mIsValid);
    AR_ASSERT(mGyroMeasurements.size() == other.mGyroMeasurements.size());
    AR_ASSERT(mAccelMeasurements.size() == other.mAccelMeasurements.size());
    checkConstants();
    // Has to come before the lines below, since reset() sets rotation, velocity and position back
    // to identity and zero. Biases, gravity and calibration stay neutral until
    // setIntegrationParams() is called on the new object.
    reset(other.mLastSensorTimeStamp);
    mStartVelocity = other.mVelocity;
    mVelocity = other.mVelocity;
    mStartPose = other.mCurrentBodyPose;
    mRotation = other.mCurrentBodyPose.rotation();
    mPosition = other.mCurrentBodyPose.translation();
}

// Copies the whole state, with queued samples, flags and keyframe id. The fields are listed by
// hand, so a field added to the class must be added here too, or the clone keeps its constructor
// value.
IMUPreintegrator::Ptr IMUPreintegrator::clone() const {
    Ptr copy(new IMUPreintegrator(mGyroAlpha, mAccelAlpha, mVsbAlpha, mAccelNoise, mGyroNoise, mMaxIntegrationSpan));
    IMUPreintegrator& c = *copy;
    c.NS2S = NS2S;
    c.mLastSensorTimeStamp = mLastSensorTimeStamp;
    c.mFirstSensorTimeStamp = mFirstSensorTimeStamp;
    c.mGyroMeasurements = mGyroMeasurements;
    c.mAccelMeasurements = mAccelMeasurements;
    c.mGyroBias = mGyroBias;
    c.mAccelBias = mAccelBias;
    c.mRotation = mRotation;
    c.mVelocity = mVelocity;
    c.mPosition = mPosition;
    c.mGravity = mGravity;
    c.mTimeOffset = mTimeOffset;
    c.mGyroOuterMatrix = mGyroOuterMatrix;
    c.mAccelMatrix = mAccelMatrix;
    c.mGyroInnerMatrix = mGyroInnerMatrix;
    c.mStartVelocity = mStartVelocity;
    c.mTimeSinceCovarianceUpdate = mTimeSinceCovarianceUpdate;
    c.covariance = covariance;
    c.precision = precision;
    c.sqrPrecision = sqrPrecision;
    c.mReferencePose = mReferencePose;
    c.mStartPose = mStartPose;
    c.mCurrentBodyPose = mCurrentBodyPose;
    c.mIntegratedSampleCount = mIntegratedSampleCount;
    c.mTransition = mTransition;
    c.mKeyframeId = mKeyframeId;
    c.mIsValid = mIsValid;
    c.mFinalized = mFinalized;
    c.mPrecisionFailed = mPrecisionFailed;
    return copy;
}

IMUPreintegrator::~IMUPreintegrator() { --mPreintegratorCount; }

// Exact comparison works because the values come in as floats, and widening a float to double
// loses nothing.
void IMUPreintegrator::checkConstants() const {
    AR_ASSERT(mGyroAlpha == .1f);
    AR_ASSERT(mAccelAlpha == .1f);
    AR_ASSERT(mVsbAlpha == .5f);
}

// Starts over at time t in seconds, or with no known start for -1. Queued samples, noise, start
// pose, the precision matrices and the valid and finalised flags stay as they are, so a finalised
// object is not reopened by this.
void IMUPreintegrator::reset(double t) {
    mLastSensorTimeStamp = t;
    mFirstSensorTimeStamp = t;
    mGyroBias = AR::Math::ZeroVector();
    mAccelBias = AR::Math::ZeroVector();
    mGravity = AR::Math::ZeroVector();
    mTimeOffset = 0.0;
    mGyroOuterMatrix = AR::Math::IdentityMatrix(3);
    mAccelMatrix = AR::Math::IdentityMatrix(3);
    mGyroInnerMatrix = AR::Math::IdentityMatrix(3);
    mTimeSinceCovarianceUpdate = 0.0;
    covariance = AR::Math::ZeroMatrix();
    mTransition = AR::Math::IdentityMatrix(9);
    mReferencePose = SE3Pose();
    mIntegratedSampleCount = 0;
    mRotation = AR::Math::IdentityMatrix(3);
    mVelocity = AR::Math::ZeroVector();
    mPosition = AR::Math::ZeroVector();
}

void IMUPreintegrator::setInertialNoise(V3 accelNoise, V3 gyroNoise) {
    mAccelNoise = diagonal(accelNoise);
    mGyroNoise = diagonal(gyroNoise);
}

// Going from valid to invalid throws the integrated state away; turning validity back on does not
// restore it.
void IMUPreintegrator::setValid(bool valid) {
    if (mIsValid && !valid) reset(-1.0);
    mIsValid = valid;
}

// Stores values for the steps that follow; what is already integrated is not corrected for a new
// bias. timeOffset is in seconds and shifts the target time in preintegrate().
void IMUPreintegrator::setIntegrationParams(const V3& gyroBias, const V3& accelBias, const M3x3& gyroOuterMatrix,
                                            const V3& gravity, double timeOffset, const M3x3& accelMatrix,
                                            const M3x3& gyroInnerMatrix) {
    mGyroBias = gyroBias;
    mAccelBias = accelBias;
    mGyroOuterMatrix = gyroOuterMatrix;
    mGravity = gravity;
    mTimeOffset = timeOffset;
    mAccelMatrix = accelMatrix;
    mGyroInnerMatrix = gyroInnerMatrix;
}

// One Euler step, in which the order of the updates matters. With velocity 2, a total acceleration
// of 10 and dt = 0.1, position grows by 0.2 and velocity then becomes 3.
void IMUPreintegrator::integrateInertialMeasurement(float dt, V3 accel, V3 gyro) {
    // Position with the old velocity, velocity with the old rotation.
    mPosition = mPosition + mVelocity * dt;
    const M3x3 Ra = mRotation * mAccelMatrix;
    // Gravity is added after the turn by Ra because it is given in the frame of the velocity, not
    // in that of the sensor.
    mVelocity = mVelocity + (Ra * V3(accel - mAccelBias) + mGravity) * dt;
    const M3x3 Gw = mGyroOuterMatrix * mGyroInnerMatrix;
    const V3 phi = (Gw * V3(gyro - mGyroBias)) * dt;
    mRotation = mRotation * expRotation(phi);
}

// Time gathers over calls without a covariance step, so a later step covers the whole stretch:
// four intervals of 0.005 s and a rest of 0.003 s give one step of 0.023 s. The covariance goes
// first because it needs the rotation from before this integration step.
void IMUPreintegrator::processInertialMeasurements(const V3& accel, const V3& gyro, double dt, bool updateCov) {
    mTimeSinceCovarianceUpdate += dt;
    if (updateCov) {
        updateCovariance(static_cast<float>(mTimeSinceCovarianceUpdate), accel, gyro, mAccelNoise, mGyroNoise);
        mTimeSinceCovarianceUpdate = 0.0;
    }
    integrateInertialMeasurement(static_cast<float>(dt), accel, gyro);
}

// Carries the error over dt: C becomes F C F^T plus noise, with F built from the present rotation
// and the given sample. Noise enters at rotation and velocity, so position picks it up one step
// later, through the velocity.
void IMUPreintegrator::updateCovariance(float dt, const V3& accel, const V3& gyro, const M3x3& accelNoise,
                                        const M3x3& gyroNoise) {
    const M3x3 Gw = mGyroOuterMatrix * mGyroInnerMatrix;
    const M3x3 Ga = mRotation * mAccelMatrix;
    const M3x3 Frr = expRotation(-((Gw * V3(gyro - mGyroBias)) * dt));
    // An error in rotation tilts the measured acceleration and so leaks into the velocity.
    const M3x3 Fvr = scaled(Ga * skew(V3(accel - mAccelBias)), -dt);

    M9x9 F(AR::Math::IdentityMatrix(9));
    for (size_t r = 0; r < 3; ++r) {
        for (size_t c = 0; c < 3; ++c) {
            F.getItem(r, c) = Frr.getItem(r, c);
            F.getItem(3 + r, c) = Fvr.getItem(r, c);
        }
        F.getItem(6 + r, 3 + r) = dt;
    }
    // New steps multiply from the left, so the product carries an error at the start of the
    // interval to the present time.
    mTransition = F * mTransition;

    // The noise matrices are densities: dt enters once.
    const M3x3 Qg = scaled(Gw * gyroNoise * Gw.T(), dt);
    const M3x3 Qa = scaled(Ga * accelNoise * Ga.T(), dt);

    // F C F^T by blocks, each step on the result of the previous one.
    float C[kDim][kDim];
    for (int r = 0; r < kDim; ++r) {
        for (int c = 0; c < kDim; ++c) C[r][c] = covariance.getItem(r, c);
    }
    // Position rows go first, as they need the velocity rows from before their own update.
    for (int c = 0; c < kDim; ++c) {
        for (int r = 0; r < 3; ++r) C[6 + r][c] += dt * C[3 + r][c];
    }
    for (int c = 0; c < kDim; ++c) {
        // The rotation rows are overwritten in this pass, so their old values are kept aside for
        // both sums.
        const float x0 = C[0][c], x1 = C[1][c], x2 = C[2][c];
        for (int r = 0; r < 3; ++r) {
            C[3 + r][c] += Fvr.getItem(r, 0) * x0 + Fvr.getItem(r, 1) * x1 + Fvr.getItem(r, 2) * x2;
        }
        for (int r = 0; r < 3; ++r) {
            C[r][c] = Frr.getItem(r, 0) * x0 + Frr.getItem(r, 1) * x1 + Frr.getItem(r, 2) * x2;
        }
    }
    // The same updates on the columns, which multiplies by F^T from the right.
    for (int r = 0; r < kDim; ++r) {
        for (int c = 0; c < 3; ++c) C[r][6 + c] += dt * C[r][3 + c];
    }
    for (int r = 0; r < kDim; ++r) {
        const float x0 = C[r][0], x1 = C[r][1], x2 = C[r][2];
        for (int c = 0; c < 3; ++c) {
            C[r][3 + c] += x0 * Fvr.getItem(c, 0) + x1 * Fvr.getItem(c, 1) + x2 * Fvr.getItem(c, 2);
        }
        for (int c = 0; c < 3; ++c) {
            C[r][c] = x0 * Frr.getItem(c, 0) + x1 * Frr.getItem(c, 1) + x2 * Frr.getItem(c, 2);
        }
    }
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            C[r][c] += Qg.getItem(r, c);
            C[3 + r][3 + c] += Qa.getItem(r, c);
        }
    }
    for (int r = 0; r < kDim; ++r) {
        // Copies the upper triangle onto the lower one, so that rounding cannot make the two
        // halves differ.
        for (int c = 0; c < kDim; ++c) covariance.getItem(r, c) = c < r ? C[c][r] : C[r][c];
    }
}

// Queues the samples, then integrates up to targetTime, in nanoseconds. With no offset, pairs at
// 1.000, 1.005 and 1.010 s and a target of 1.007 s give two whole steps, then 0.002 s with the
// third pair; the next call uses that pair again for the remaining 0.003 s.
void IMUPreintegrator::preintegrate(const SensorMeasurementVector& measurements, ARTimestamp targetTime) {
    if (!mIsValid) return;

    bool invalidated = false;
    for (uint32_t i = 0; i < measurements.size(); ++i) {
        const AR::Common::SensorMeasurement<float>& meas = measurements[i];
        if (meas.type == AR::Common::SENSOR_ACCELEROMETER) {
            mAccelMeasurements.push_back(meas);
        } else if (meas.type == AR::Common::SENSOR_GYRO) {
            mGyroMeasurements.push_back(meas);
        } else {
            // A sample of another type is not queued, though its time stamp still goes through the
            // checks below.
            AR_LOG_ERROR("Unknown imu type %d", static_cast<int>(meas.type));
        }
        const TimeReal sampleTime = static_cast<TimeReal>(meas.timestamp) * NS2S;
        if (!(sampleTime >= mFirstSensorTimeStamp)) {
            AR::Common::logError("static_cast<TimeReal>(meas.timeStamp)*NS2S >= mFirstSensorTimeStamp", __FILE__,
                                 __PRETTY_FUNCTION__, __LINE__);
        }
        // The span counts from the start of the interval. One late sample makes the object
        // invalid, but the loop goes on, so the samples after it are still queued.
        if (sampleTime - mFirstSensorTimeStamp > mMaxIntegrationSpan) {
            if (mIsValid) reset(-1.0);
            mIsValid = false;
            invalidated = true;
        }
    }
    // With one kind of sample missing nothing can be paired; the queued samples and the last time
    // wait for a later call.
    if (invalidated || mAccelMeasurements.size() == 0 || mGyroMeasurements.size() == 0) return;

    // Both cursors are aligned against the queues as they are now.
    const int64_t firstGyro = mGyroMeasurements[0].timestamp;
    const int64_t firstAccel = mAccelMeasurements[0].timestamp;
    // Leading samples without a partner are stepped over. Accelerometer stamps 0, 5, 10 and gyro
    // stamps 8, 13 give the cursors 1 and 0, so 5 goes with 8 and 10 with 13. From there both
    // cursors move together: pairs go by place in the queue, not by nearest time.
    uint32_t accelCursor = alignedCursor(mAccelMeasurements, firstGyro);
    uint32_t gyroCursor = alignedCursor(mGyroMeasurements, firstAccel);

    const TimeReal endTime = mTimeOffset + static_cast<TimeReal>(targetTime) * NS2S;

    // Each interval is integrated with the pair that ends it.
    while (accelCursor < mAccelMeasurements.size() && gyroCursor < mGyroMeasurements.size()) {
        const AR::Common::SensorMeasurement<float>& accel = mAccelMeasurements[accelCursor];
        const AR::Common::SensorMeasurement<float>& gyro = mGyroMeasurements[gyroCursor];
        // A pair counts at the earlier of its two stamps: 100 and 103 give 100.
        const int64_t pairStamp = accel.timestamp < gyro.timestamp ? accel.timestamp : gyro.timestamp;
        const TimeReal pairTime = NS2S * static_cast<TimeReal>(pairStamp);
        if (pairTime > endTime) break;
        if (mLastSensorTimeStamp == -1.0) {
            AR::Common::logError("mLastSensorTimeStamp != AR::Common::UNINIT_TIMESTAMP", __FILE__, __PRETTY_FUNCTION__,
                                 __LINE__);
        }
        const TimeReal dt = pairTime - mLastSensorTimeStamp;
        processInertialMeasurements(sampleValues(accel), sampleValues(gyro), dt, false);
        mLastSensorTimeStamp = pairTime;
        ++accelCursor;
        ++gyroCursor;
        ++mIntegratedSampleCount;
    }

    // The one covariance step of the call, over all time since the previous
    // one, with the pair that follows the target time.
    if (mLastSensorTimeStamp > 0.0) {
        const TimeReal dt = endTime - mLastSensorTimeStamp;
        // A dt of 0, after a pair right at the end time, still makes the covariance step, over the
        // time gathered by the loop. A target before the last integrated time gives a negative dt
        // and leaves the clock where it is.
        if (dt >= 0.0) {
            if (accelCursor < mAccelMeasurements.size() && gyroCursor < mGyroMeasurements.size()) {
                processInertialMeasurements(sampleValues(mAccelMeasurements[accelCursor]),
                                            sampleValues(mGyroMeasurements[gyroCursor]), dt, true);
            }
            mLastSensorTimeStamp = endTime;
        }
    }

    // The pair beyond the target time stays queued for the next call.
    mAccelMeasurements.erase(mAccelMeasurements.begin(), mAccelMeasurements.begin() + accelCursor);
    mGyroMeasurements.erase(mGyroMeasurements.begin(), mGyroMeasurements.begin() + gyroCursor);
}

// A fourth-order step that takes both readings as constant over dt. The acceleration then changes
// through the rotation alone, so the two midpoint slopes are equal and k2 also stands for the
// third one. A dt that is zero, negative or not-a-number changes nothing.
void IMUPreintegrator::rungeKutta(float dt, const V3& accel, const V3& gyro) {
    if (!(dt > 0.0f)) return;
    const V3 omega = (mGyroOuterMatrix * mGyroInnerMatrix) * V3(gyro - mGyroBias);
    const V3 corrected = accel - mAccelBias;
    const double halfStep = 0.5 * static_cast<double>(dt);
    const V3 halfPhi(static_cast<float>(omega.getItem(0) * halfStep), static_cast<float>(omega.getItem(1) * halfStep),
                     static_cast<float>(omega.getItem(2) * halfStep));
    const M3x3 halfRotation = expRotation(halfPhi);
    const M3x3 fullRotation = expRotation(V3(omega * dt));
    const V3 Aa = mAccelMatrix * corrected;
    const V3 k1 = mRotation * Aa + mGravity;
    const V3 k2 = M3x3(mRotation * halfRotation) * Aa + mGravity;
    const V3 k4 = M3x3(mRotation * fullRotation) * Aa + mGravity;
    const float sixth = 1.0f / 6.0f;
    const float third = 1.0f / 3.0f;
    const float twoThirds = 2.0f / 3.0f;
    // The position weights add up to 1/2 and the velocity weights to 1: a constant 10 over 0.1 s
    // adds 0.05 to position and 1 to velocity. Position comes first because it reads the old
    // velocity.
    mPosition = mPosition + mVelocity * dt + V3(k1 * sixth + k2 * third) * (dt * dt);
    mVelocity = mVelocity + V3(k1 * sixth + k2 * twoThirds + k4 * sixth) * dt;
    mRotation = mRotation * fullRotation;
}

// Inverts the covariance and factors the result. The flag is set before the checks, so a failure
// is final as well. Starting from zero, the covariance needs two steps: after one, its position
// rows are still zero, which gives a zero pivot and no precision.
void IMUPreintegrator::finalizeIntegration() {
    if (mFinalized) return;
    AR::Math::LU<float, 9> lu;
    lu.compute(covariance);
    mFinalized = true;

    // Without pivoting a zero pivot gives infinities instead of a precision;
    // such a preintegrator must not weight an inertial term.
    for (int k = 0; k < kDim; ++k) {
        const float pivot = lu.lower.getItem(k, k);
        if (!isUsablePivot(pivot)) {
            failPrecision("covariance cannot be inverted", "std::isfinite(pivot) && pivot != 0.0f", k, pivot);
            return;
        }
    }

    AR::Math::Vector<float, 9> unit;
    AR::Math::Vector<float, 9> column;
    for (int j = 0; j < kDim; ++j) {
        for (int i = 0; i < kDim; ++i) unit.getItem(i) = i == j ? 1.0f : 0.0f;
        // Solving for unit vector j gives column j of the inverse.
        lu.solve(unit, column);
        for (int i = 0; i < kDim; ++i) {
            const float value = column.getItem(i);
            // Entries written so far are cleared by failPrecision(). The index counts row by row:
            // 13 is row 1, column 4.
            if (!std::isfinite(value)) {
                failPrecision("precision overflows", "std::isfinite(precision(i, j))", i * kDim + j, value);
                return;
            }
            precision.getItem(i, j) = value;
        }
    }

    // Cholesky of the precision; a pivot that is not positive (not-a-number
    // included) fails the factorisation as a whole.
    sqrPrecision = AR::Math::ZeroMatrix();
    for (int i = 0; i < kDim; ++i) {
        // Works row by row from entries already found: [[4, 2], [2, 5]] gives 2 in the first row,
        // then 1 and sqrt(5 - 1) = 2 in the second.
        for (int j = 0; j <= i; ++j) {
            float s = 0.0f;
            for (int k = 0; k < j; ++k) s += sqrPrecision.getItem(i, k) * sqrPrecision.getItem(j, k);
            if (j == i) {
                const float d = precision.getItem(i, i) - s;
                if (!(d > 0.0f)) {
                    failPrecision("precision is not positive definite", "d > 0", i, d);
                    return;
                }
                sqrPrecision.getItem(i, i) = std::sqrt(d);
            } else {
                sqrPrecision.getItem(i, j) = (1.0f / sqrPrecision.getItem(j, j)) * (precision.getItem(i, j) - s);
            }
        }
    }

    const M9x9 identity(AR::Math::IdentityMatrix(9));
    const M9x9 product = covariance * precision;
    // This check and the next report a poor result but keep it; the negated comparison makes
    // not-a-number count as poor. The next one is relative to the precision's own size, which
    // varies with the noise.
    if (!(1e-3 > AR::Math::norm_max(M9x9(product - identity)))) {
        AR::Common::logError(
            "1e-3 > AR::Math::norm_max(covariance * precision - AR::Math::Matrix<float>(AR::Math::IdentityMatrix(9)))",
            __FILE__, __PRETTY_FUNCTION__, __LINE__);
    }
    const M9x9 reconstructed = sqrPrecision * sqrPrecision.T();
    if (!(1e-3 > AR::Math::norm_max(M9x9(precision - reconstructed)) / AR::Math::norm_max(precision))) {
        AR::Common::logError(
            "1e-3 > AR::Math::norm_max(precision - sqrPrecision * sqrPrecision.T()) / AR::Math::norm_max(precision)",
            __FILE__, __PRETTY_FUNCTION__, __LINE__);
    }
}

// Zero matrices take the weight from the inertial term, and mPrecisionFailed marks them as a
// failure and not as a result.
void IMUPreintegrator::failPrecision(const char* reason, const char* expression, int index, float value) {
    AR_LOG_ERROR("IMUPreintegrator::finalizeIntegration(): keyframe %d: %s (element %d is %f); no inertial term",
                 static_cast<int>(mKeyframeId.uniqueId.get()), reason, index, static_cast<double>(value));
    AR::Common::logError(expression, __FILE__, __PRETTY_FUNCTION__, __LINE__);
    precision = AR::Math::ZeroMatrix();
    sqrPrecision = AR::Math::ZeroMatrix();
    mPrecisionFailed = true;
}

// The motion that takes the start pose to the integrated pose. From a start at x = 1 to a position
// at x = 3, without rotation, it is a translation by 2.
IMUPreintegrator::SE3Pose IMUPreintegrator::getBodyPoseTransform() const {
    if (!mIsValid) {
        // The integrated quantities of an invalid preintegrator were reset and
        // mean nothing.
        AR::Common::logError("mIsValid", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        return SE3Pose();
    }
    M3x3 R1 = mRotation;
    // Corrects a copy, so the integrated rotation itself stays as accumulated.
    AR::Math::enforceRotation(R1);
    M3x3 relative = R1 * mStartPose.rotation().T();
    const V3 translation = mPosition - relative * mStartPose.translation();
    AR::Math::enforceRotation(relative);
    return SE3Pose(relative, translation);
}

// Returns the lower triangular factor L, where L L^T is the precision, and not the precision
// squared. It is zero after a failed finalisation.
const IMUPreintegrator::M9x9& IMUPreintegrator::getSquaredPrecisionMatrix() const {
    if (!mFinalized) AR::Common::logError("mFinalized", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    return sqrPrecision;
}

}  // namespace SLAM
