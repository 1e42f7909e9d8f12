// The production library tracking a synthetic sequence end to end, driven
// through the remote transport's host client: a textured scene seen from a
// known smooth trajectory (about 1 s at rest, then 5 s of motion), 20 Hz frames
// (stereo or mono) and 200 Hz IMU pairs with white noise and constant biases.
// After a rigid alignment (no scale) of the frame poses to the truth the
// position and rotation errors stay within the tolerance, and so does the
// gravity direction of every frame; the same IMU samples integrated alone drift
// well beyond it, so the check rests on the vision updates.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "AR/Math/SO3.h"
#include "VelkorSequenceFeed.h"
#include "VkSequence/DeviceXml.h"
#include "VkSequence/Sequence.h"
#include "VkTest/TempDir.h"

namespace {

using VkSequence::Mat3;
using VkSequence::Vec3;

// ---- rigid alignment and errors ----

struct PoseD {
    double R[3][3];
    double t[3];
};

// The rotation of the unit quaternion (w, x, y, z).
void quaternionToMatrix(const double q[4], double R[3][3]) {
    const double w = q[0], x = q[1], y = q[2], z = q[3];
    R[0][0] = 1 - 2 * (y * y + z * z);
    R[0][1] = 2 * (x * y - w * z);
    R[0][2] = 2 * (x * z + w * y);
    R[1][0] = 2 * (x * y + w * z);
    R[1][1] = 1 - 2 * (x * x + z * z);
    R[1][2] = 2 * (y * z - w * x);
    R[2][0] = 2 * (x * z - w * y);
    R[2][1] = 2 * (y * z + w * x);
    R[2][2] = 1 - 2 * (x * x + y * y);
}

// The rotation R maximising trace(R * S) for a correlation S = sum a_i b_i^T, that
// is the best rotation taking the a_i onto the b_i (Horn's closed form: the top
// eigenvector of a 4 x 4 symmetric matrix, found by power iteration on a
// positively shifted copy).
void bestRotation(const double S[3][3], double R[3][3]) {
    const double N[4][4] = {{S[0][0] + S[1][1] + S[2][2], S[1][2] - S[2][1], S[2][0] - S[0][2], S[0][1] - S[1][0]},
                            {S[1][2] - S[2][1], S[0][0] - S[1][1] - S[2][2], S[0][1] + S[1][0], S[2][0] + S[0][2]},
                            {S[2][0] - S[0][2], S[0][1] + S[1][0], -S[0][0] + S[1][1] - S[2][2], S[1][2] + S[2][1]},
                            {S[0][1] - S[1][0], S[2][0] + S[0][2], S[1][2] + S[2][1], -S[0][0] - S[1][1] + S[2][2]}};
    double shift = 0.0;
    for (int a = 0; a < 4; ++a)
        for (int b = 0; b < 4; ++b) shift += std::fabs(N[a][b]);
    double q[4] = {1, 0, 0, 0};
    for (int it = 0; it < 2000; ++it) {
        double next[4] = {0, 0, 0, 0};
        for (int a = 0; a < 4; ++a) {
            next[a] = shift * q[a];
            for (int b = 0; b < 4; ++b) next[a] += N[a][b] * q[b];
        }
        const double norm = std::sqrt(next[0] * next[0] + next[1] * next[1] + next[2] * next[2] + next[3] * next[3]);
        for (int a = 0; a < 4; ++a) q[a] = next[a] / norm;
    }
    quaternionToMatrix(q, R);
}

// The rotation R and translation t minimising sum |truth - (R est + t)|^2.
void alignPositions(const std::vector<PoseD>& est, const std::vector<PoseD>& truth, double R[3][3], double t[3]) {
    const size_t n = est.size();
    double me[3] = {0, 0, 0}, mt[3] = {0, 0, 0};
    for (size_t i = 0; i < n; ++i)
        for (int k = 0; k < 3; ++k) {
            me[k] += est[i].t[k] / double(n);
            mt[k] += truth[i].t[k] / double(n);
        }
    double S[3][3] = {};
    for (size_t i = 0; i < n; ++i)
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b) S[a][b] += (est[i].t[a] - me[a]) * (truth[i].t[b] - mt[b]);
    bestRotation(S, R);
    for (int a = 0; a < 3; ++a) {
        t[a] = mt[a];
        for (int b = 0; b < 3; ++b) t[a] -= R[a][b] * me[b];
    }
}

// The rotation R minimising sum |truth_R - R est_R|^2 (Frobenius): the axes of
// every estimated orientation taken onto the true ones.
void alignOrientations(const std::vector<PoseD>& est, const std::vector<PoseD>& truth, double R[3][3]) {
    double S[3][3] = {};
    for (size_t i = 0; i < est.size(); ++i)
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b)
                for (int k = 0; k < 3; ++k) S[a][b] += est[i].R[a][k] * truth[i].R[b][k];
    bestRotation(S, R);
}

double degreesBetween(const double u[3], const double v[3]) {
    const double c = u[0] * v[0] + u[1] * v[1] + u[2] * v[2];
    const double x[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    return std::atan2(std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]), c) * 180.0 / M_PI;
}

struct Errors {
    double positionRmse;
    double rotationRmseDeg;
};

// Positions after the rigid alignment of the positions; orientations after the
// rotation that aligns the orientations. The rotation fitted to positions is
// poorly determined on this short, nearly flat path (its spread across the
// plane is a centimetre or two, and the rest at one end weighs it): a few
// millimetres of drift in the first motion turn it by more than a degree, which
// would then count as an orientation error of every frame.
Errors alignedErrors(const std::vector<PoseD>& est, const std::vector<PoseD>& truth) {
    double R[3][3], t[3], Ro[3][3];
    alignPositions(est, truth, R, t);
    alignOrientations(est, truth, Ro);
    double sp = 0.0, sr = 0.0;
    for (size_t i = 0; i < est.size(); ++i) {
        double trace = 0.0;
        for (int a = 0; a < 3; ++a) {
            double p = t[a];
            for (int b = 0; b < 3; ++b) {
                p += R[a][b] * est[i].t[b];
                // The trace of truth^T * Ro * est.
                for (int k = 0; k < 3; ++k) trace += truth[i].R[k][a] * Ro[k][b] * est[i].R[b][a];
            }
            sp += (p - truth[i].t[a]) * (p - truth[i].t[a]);
        }
        const double c = std::max(-1.0, std::min(1.0, 0.5 * (trace - 1.0)));
        const double angle = std::acos(c) * 180.0 / M_PI;
        sr += angle * angle;
    }
    return Errors{std::sqrt(sp / double(est.size())), std::sqrt(sr / double(est.size()))};
}

// The largest angle, over the frames, between the estimated and the true
// gravity direction in the body: no alignment involved, so a tilt the
// orientation alignment would take away still counts. The library's pose is
// gravity-aligned with gravity along its -x axis, the truth's world along -z.
double largestTiltDeg(const std::vector<PoseD>& est, const std::vector<PoseD>& truth) {
    double largest = 0.0;
    for (size_t i = 0; i < est.size(); ++i) {
        const double upEst[3] = {est[i].R[0][0], est[i].R[0][1], est[i].R[0][2]};
        const double upTrue[3] = {truth[i].R[2][0], truth[i].R[2][1], truth[i].R[2][2]};
        largest = std::max(largest, degreesBetween(upEst, upTrue));
    }
    return largest;
}

PoseD truthAt(const VkSequence::Sequence& sequence, int64_t timeNs) {
    const VkSequence::BodyState b = sequence.trajectory().at(sequence.secondsOf(timeNs));
    PoseD p;
    for (size_t a = 0; a < 3; ++a) {
        p.t[a] = b.p_WB.getItem(a);
        for (size_t k = 0; k < 3; ++k) p.R[a][k] = b.R_WB.getItem(a, k);
    }
    return p;
}

// The noisy IMU samples (or the ideal ones) integrated alone from the true
// state at rest (world gravity known): the body pose at each frame time.
std::vector<PoseD> integrateImuAlone(const VkSequence::Sequence& sequence, const std::vector<int64_t>& frameTimes,
                                     bool ideal = false) {
    const VkSequence::BodyState start = sequence.trajectory().at(0.0);
    double R[3][3], p[3], v[3];
    for (size_t a = 0; a < 3; ++a) {
        p[a] = start.p_WB.getItem(a);
        v[a] = start.v_W.getItem(a);
        for (size_t k = 0; k < 3; ++k) R[a][k] = start.R_WB.getItem(a, k);
    }
    const double g[3] = {0.0, 0.0, -sequence.settings().imu.gravity};
    std::vector<PoseD> out;
    size_t next = 0;
    for (size_t i = 0; i + 1 < sequence.numImuSamples() && next < frameTimes.size(); ++i) {
        const VkSequence::ImuSample s = ideal ? sequence.idealImuSample(i) : sequence.imuSample(i);
        const double dt = double(sequence.imuSample(i + 1).timeNs - s.timeNs) * 1e-9;
        double aW[3];
        for (int a = 0; a < 3; ++a) {
            aW[a] = g[a];
            for (int k = 0; k < 3; ++k) aW[a] += R[a][k] * s.accelerometer.getItem(size_t(k));
        }
        for (int a = 0; a < 3; ++a) {
            p[a] += v[a] * dt + 0.5 * aW[a] * dt * dt;
            v[a] += aW[a] * dt;
        }
        // The rate over the interval: the mean of its two samples.
        const VkSequence::ImuSample e = ideal ? sequence.idealImuSample(i + 1) : sequence.imuSample(i + 1);
        double w[3];
        for (size_t k = 0; k < 3; ++k) w[k] = 0.5 * (s.gyroscope.getItem(k) + e.gyroscope.getItem(k)) * dt;
        const double angle = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
        double q[4] = {1, 0, 0, 0};
        if (angle > 0) {
            const double h = std::sin(angle / 2) / angle;
            q[0] = std::cos(angle / 2);
            q[1] = w[0] * h;
            q[2] = w[1] * h;
            q[3] = w[2] * h;
        }
        double dR[3][3], Rn[3][3];
        quaternionToMatrix(q, dR);
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b) {
                Rn[a][b] = 0.0;
                for (int k = 0; k < 3; ++k) Rn[a][b] += R[a][k] * dR[k][b];
            }
        std::memcpy(R, Rn, sizeof(R));
        while (next < frameTimes.size() && sequence.imuSample(i + 1).timeNs >= frameTimes[next]) {
            PoseD pose;
            std::memcpy(pose.R, R, sizeof(R));
            std::memcpy(pose.t, p, sizeof(p));
            out.push_back(pose);
            ++next;
        }
    }
    return out;
}

// ---- the library through the host client ----

class VelkorTrackingEndToEndTest : public VelkorSequenceFeed {
protected:
    // Feeds the whole sequence; the frame poses once tracking runs and the truth at their times.
    void track(const VkSequence::Sequence& sequence, std::vector<PoseD>& est, std::vector<PoseD>& truth,
               std::vector<int64_t>& times) {
        size_t i = 0;
        for (size_t k = 0; k < sequence.numFrames(); ++k) {
            const int64_t t = sequence.frameTimeNs(k);
            imuUpTo(sequence, k, i);
            velkor_pose pose;
            std::memset(&pose, 0, sizeof(pose));
            ASSERT_EQ(1, frame(sequence, k, pose)) << k;
            if (!(pose.pose_quality > 0.0f)) {
                EXPECT_TRUE(est.empty()) << "pose quality fell to 0 at frame " << k;
                continue;
            }
            PoseD p;
            for (int a = 0; a < 3; ++a) {
                p.t[a] = pose.translation[a];
                for (int b = 0; b < 3; ++b) p.R[a][b] = pose.rotation[3 * a + b];
            }
            est.push_back(p);
            truth.push_back(truthAt(sequence, t));
            times.push_back(t);
        }
    }

    // stereoConfig: more SFConfig settings of the stereo run.
    void runSequence(int numCameras, double maxPosition, double maxRotationDeg,
                     const std::string& stereoConfig = std::string()) {
        const VkSequence::Sequence sequence(VkSequence::trackingSettings(numCameras));
        const std::string tracker = numCameras == 1
                                        ? trackerXml(kMono)
                                        : trackerXml("<SFConfig><Logging level=\"2\"/>" + stereoConfig + "</SFConfig>");
        ASSERT_EQ(1, remoteInit(tracker, VkSequence::deviceXml(sequence, true, numCameras == 1)));
        std::vector<PoseD> est, truth;
        std::vector<int64_t> times;
        track(sequence, est, truth, times);
        ASSERT_GT(est.size(), sequence.numFrames() / 2) << "tracking started too late";
        const Errors e = alignedErrors(est, truth);
        const double tilt = largestTiltDeg(est, truth);
        std::printf(
            "aligned errors of %zu frames: position RMSE %.4f m, rotation RMSE %.3f deg, largest tilt %.3f deg\n",
            est.size(), e.positionRmse, e.rotationRmseDeg, tilt);
        EXPECT_LE(e.positionRmse, maxPosition);
        EXPECT_LE(e.rotationRmseDeg, maxRotationDeg);
        EXPECT_LE(tilt, maxRotationDeg);

        const std::vector<PoseD> imuAlone = integrateImuAlone(sequence, times);
        ASSERT_EQ(imuAlone.size(), truth.size());
        EXPECT_GT(alignedErrors(imuAlone, truth).positionRmse, maxPosition);
    }

    VkTest::TempDir dir;
    VkTest::ScopedWorkingDir inDir{dir.dir()};
};

TEST_F(VelkorTrackingEndToEndTest, StereoWithinFiveCentimetresAndOneDegree) { runSequence(2, 0.05, 1.0); }

// Synchronised sensors: no time offset and none estimated, so every frame
// falls exactly on an IMU sample and its last IMU step has zero length.
TEST_F(VelkorTrackingEndToEndTest, StereoFramesOnImuSamplesWithoutOffsetEstimation) {
    const VkSequence::Sequence sequence(VkSequence::trackingSettings(2));
    const int64_t imuPerFrame = std::llround(sequence.settings().imu.rateHz / sequence.settings().frameRateHz);
    ASSERT_GT(sequence.numFrames(), 1u);
    for (size_t k = 0; k < sequence.numFrames(); ++k)
        ASSERT_EQ(sequence.imuTimeNs(size_t(imuPerFrame) * k), sequence.frameTimeNs(k)) << k;
    runSequence(2, 0.05, 1.0, "<Autocal estimateDelta=\"false\"/><Stateinit delta=\"0\"/>");
}

TEST_F(VelkorTrackingEndToEndTest, MonoWithinTenCentimetresAndTwoDegrees) { runSequence(1, 0.10, 2.0); }

// The reference of both: the IMU alone, integrated from the true start, leaves the tolerance.
TEST(VelkorTrackingEndToEndReference, ImuAloneDriftsBeyondTheTolerance) {
    const VkSequence::Sequence sequence(VkSequence::trackingSettings(1));
    std::vector<int64_t> times;
    std::vector<PoseD> truth;
    for (size_t k = 0; k < sequence.numFrames(); ++k) {
        times.push_back(sequence.frameTimeNs(k));
        truth.push_back(truthAt(sequence, times.back()));
    }
    const std::vector<PoseD> imuAlone = integrateImuAlone(sequence, times);
    ASSERT_EQ(imuAlone.size(), truth.size());
    // The truth aligned to itself has no error, and the ideal samples integrated
    // stay close to it: the alignment and the integration are right.
    EXPECT_LT(alignedErrors(truth, truth).positionRmse, 1e-9);
    const Errors idealErrors = alignedErrors(integrateImuAlone(sequence, times, true), truth);
    EXPECT_LT(idealErrors.positionRmse, 0.02);
    EXPECT_LT(idealErrors.rotationRmseDeg, 0.1);
    const Errors e = alignedErrors(imuAlone, truth);
    EXPECT_GT(e.positionRmse, 0.10);
}

// The measures themselves: the truth in the library's gravity-aligned frame
// (gravity along -x, turned about the vertical, moved) has no error and no tilt;
// tilted by 2 degrees as a whole, the alignment takes the tilt away but the
// gravity direction still shows it.
TEST(VelkorTrackingEndToEndReference, TheAlignmentRemovesTheFrameAndTheTiltCheckDoesNot) {
    const VkSequence::Sequence sequence(VkSequence::trackingSettings(1));
    std::vector<PoseD> truth;
    for (size_t k = 0; k < sequence.numFrames(); ++k) truth.push_back(truthAt(sequence, sequence.frameTimeNs(k)));
    // World z (up) onto x, then 0.7 rad about the new vertical.
    const Mat3 toLibrary = Mat3(AR::Math::SO3<double>::exp(Vec3(0.7, 0.0, 0.0))) *
                           Mat3(AR::Math::SO3<double>::exp(Vec3(0.0, M_PI / 2, 0.0)));
    for (const double tiltDeg : {0.0, 2.0}) {
        const Mat3 world = Mat3(AR::Math::SO3<double>::exp(Vec3(0.0, 0.0, tiltDeg * M_PI / 180.0))) * toLibrary;
        std::vector<PoseD> est;
        for (const PoseD& p : truth) {
            PoseD q;
            for (size_t a = 0; a < 3; ++a) {
                q.t[a] =
                    0.3 + world.getItem(a, 0) * p.t[0] + world.getItem(a, 1) * p.t[1] + world.getItem(a, 2) * p.t[2];
                for (size_t b = 0; b < 3; ++b)
                    q.R[a][b] = world.getItem(a, 0) * p.R[0][b] + world.getItem(a, 1) * p.R[1][b] +
                                world.getItem(a, 2) * p.R[2][b];
            }
            est.push_back(q);
        }
        const Errors e = alignedErrors(est, truth);
        EXPECT_LT(e.positionRmse, 1e-9) << tiltDeg;
        EXPECT_LT(e.rotationRmseDeg, 1e-4) << tiltDeg;
        EXPECT_NEAR(tiltDeg, largestTiltDeg(est, truth), 1e-4);
    }
}

}  // namespace
