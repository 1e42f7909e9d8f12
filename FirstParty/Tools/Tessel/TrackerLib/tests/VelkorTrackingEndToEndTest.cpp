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
#include "VkSequence/TrajectoryError.h"
#include "VkTest/TempDir.h"

namespace {

using VkSequence::Mat3;
using VkSequence::Vec3;

using VkSequence::alignedErrors;
using VkSequence::Errors;
using VkSequence::largestTiltDeg;
using VkSequence::PoseD;
using VkSequence::quaternionToMatrix;
using VkSequence::truthAt;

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

// Deinit joins every thread the session started. Two kinds of worker are not the
// session's and outlive it: the library's worker pools ("cmp0" to "cmp3"), made on
// first use and joined when the library is unloaded, and the platform's compute
// workers ("kiwo_worker"), which serve every client of the process.
TEST_F(VelkorTrackingEndToEndTest, DeinitJoinsEveryThreadOfTheSessionButTheWorkerPools) {
    const auto sessionThreads = [] {
        int n = threadsNamed(nullptr) - threadsNamed("kiwo_worker");
        for (const char* pool : {"cmp0", "cmp1", "cmp2", "cmp3"}) n -= threadsNamed(pool);
        return n;
    };
    VkTest::startRuntimeThreads();
    const int before = sessionThreads();
    const VkSequence::Sequence sequence(VkSequence::trackingSettings(2));
    ASSERT_EQ(1, remoteInit(trackerXml("<SFConfig><Logging level=\"2\"/></SFConfig>"),
                            VkSequence::deviceXml(sequence, true, false)));
    size_t next = 0;
    for (size_t k = 0; k < 5; ++k) {
        imuUpTo(sequence, k, next);
        velkor_pose pose;
        ASSERT_EQ(1, frame(sequence, k, pose)) << k;
    }
    EXPECT_GT(sessionThreads(), before);
    EXPECT_GE(threadsNamed("kiwo_worker"), 4);
    int32_t ok = -1;
    kelrpc_buf out = bufOf(&ok, 4);
    ASSERT_EQ(0, kelrpc_invoke(module, KELRPC_SCALARS(4, 0, 1), &out));
    EXPECT_EQ(1, ok);
    // A joined thread can still be listed for a moment after its join.
    VkTest::becomesTrueWithin(VkTest::kReturnLimit, [&] { return sessionThreads() == before; });
    EXPECT_EQ(before, sessionThreads());
    EXPECT_EQ(0, threadsNamed("SFCoreImpl"));
}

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
