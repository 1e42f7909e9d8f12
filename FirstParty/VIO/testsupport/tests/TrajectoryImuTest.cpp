#include "VkSequence/Sequence.h"

#include "AR/Math/SO3.h"
#include "AR/Math/VectorFunctions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>

using namespace VkSequence;

namespace {

double angleBetween(const Mat3& a, const Mat3& b) {
    const Mat3 relative = Mat3(a.T()) * b;
    const double c = (relative.getItem(0, 0) + relative.getItem(1, 1) + relative.getItem(2, 2) - 1.0) / 2.0;
    return std::acos(c > 1.0 ? 1.0 : (c < -1.0 ? -1.0 : c));
}

Mat3 expm(const Vec3& w) { return Mat3(AR::Math::SO3<double>::exp(w)); }

SequenceSettings imuOnly(double rateHz) {
    SequenceSettings s;
    s.imu.rateHz = rateHz;
    // No frames are rendered here; a small camera keeps construction cheap.
    s.camera.width = 16;
    s.camera.height = 12;
    return s;
}

// Strapdown integration of ideal samples from the true initial state, with the
// trapezoid rule on rates, accelerations and velocities.
struct Integrated {
    Mat3 R;
    Vec3 p;
    Vec3 v;
};

Integrated integrate(const Sequence& seq) {
    const Vec3 g(0.0, 0.0, -seq.settings().imu.gravity);
    const BodyState start = seq.trajectory().at(0.0);
    Integrated x{start.R_WB, start.p_WB, start.v_W};
    ImuSample previous = seq.idealImuSample(0);
    for (size_t i = 1; i < seq.numImuSamples(); ++i) {
        const ImuSample current = seq.idealImuSample(i);
        const double dt = double(current.timeNs - previous.timeNs) * 1e-9;
        const Vec3 a0 = x.R * previous.accelerometer + g;
        const Mat3 R1 = x.R * expm((previous.gyroscope + current.gyroscope) * (0.5 * dt));
        const Vec3 a1 = R1 * current.accelerometer + g;
        const Vec3 v1 = x.v + (a0 + a1) * (0.5 * dt);
        x.p = x.p + (x.v + v1) * (0.5 * dt);
        x.v = v1;
        x.R = R1;
        previous = current;
    }
    return x;
}

// The ideal samples integrate back to the trajectory's last pose.
void expectSamplesReachTheEnd(const Sequence& seq, double positionTolerance, double angleTolerance) {
    const Integrated x = integrate(seq);
    const BodyState last = seq.trajectory().at(seq.secondsOf(seq.imuSample(seq.numImuSamples() - 1).timeNs));
    EXPECT_LT(AR::Math::length(x.p - last.p_WB), positionTolerance);
    EXPECT_LT(angleBetween(x.R, last.R_WB), angleTolerance);
}

// The body rate, velocity and acceleration are the central differences of the
// orientation, position and velocity at each time.
void expectDerivativesMatch(const Trajectory& walk, std::initializer_list<double> times) {
    const double h = 1e-5;
    for (double t : times) {
        const Mat3 R0 = walk.at(t - h).R_WB;
        const Mat3 R1 = walk.at(t + h).R_WB;
        const Vec3 numeric = AR::Math::SO3<double>::ln(Mat3(Mat3(R0.T()) * R1)) * (1.0 / (2.0 * h));
        EXPECT_LT(AR::Math::length(numeric - walk.at(t).omega_B), 1e-6) << t;
        const Vec3 dp = (walk.at(t + h).p_WB - walk.at(t - h).p_WB) * (1.0 / (2.0 * h));
        EXPECT_LT(AR::Math::length(dp - walk.at(t).v_W), 1e-6) << t;
        const Vec3 dv = (walk.at(t + h).v_W - walk.at(t - h).v_W) * (1.0 / (2.0 * h));
        EXPECT_LT(AR::Math::length(dv - walk.at(t).a_W), 1e-5) << t;
    }
}

// Two 14.75 s laps of the closed room after a second at rest.
SequenceSettings twoLapCircuit() {
    SequenceSettings s = imuOnly(1000.0);
    s.camera = PinholeCamera();
    s.motion.circuit = true;
    s.motion.loopLaps = 2;
    s.motion.motionSeconds = 30.0;
    return s;
}

}  // namespace

TEST(SequenceImu, IdealSamplesIntegrateBackToTheTrajectory) {
    // The trapezoid rule's error falls with the square of the step.
    struct Case {
        double rateHz;
        double positionTolerance;
        double angleTolerance;
    };
    const Case cases[] = {{1000.0, 1e-4, 1e-5}, {200.0, 2.5e-3, 2.5e-4}};
    for (const Case& c : cases) {
        const Sequence seq(imuOnly(c.rateHz));
        const Integrated x = integrate(seq);
        const BodyState truth = seq.trajectory().at(seq.secondsOf(seq.imuSample(seq.numImuSamples() - 1).timeNs));
        EXPECT_LT(AR::Math::length(x.p - truth.p_WB), c.positionTolerance) << c.rateHz;
        EXPECT_LT(AR::Math::length(x.v - truth.v_W), c.positionTolerance) << c.rateHz;
        EXPECT_LT(angleBetween(x.R, truth.R_WB), c.angleTolerance) << c.rateHz;
        // The motion is large against these tolerances.
        EXPECT_GT(AR::Math::length(truth.p_WB - seq.trajectory().at(0.0).p_WB), 0.05);
    }
}

TEST(SequenceImu, FastTurnsInPlaceIntegrateBackAndLeaveTheBodyWhereItWas) {
    // The wobble's turns ten times as often without its moves (a seated user
    // looking about quickly): the samples still hold the trajectory's rates.
    SequenceSettings settings = imuOnly(1000.0);
    settings.motion.positionAmplitude = Vec3(0.0, 0.0, 0.0);
    settings.motion.angleFrequency = settings.motion.angleFrequency * 10.0;
    const Sequence seq(settings);
    expectSamplesReachTheEnd(seq, 1e-3, 1e-3);
    double peakRate = 0.0;
    for (size_t i = 0; i < seq.numImuSamples(); ++i) {
        const ImuSample ideal = seq.idealImuSample(i);
        peakRate = std::max(peakRate, AR::Math::length(ideal.gyroscope));
        const BodyState state = seq.trajectory().at(seq.secondsOf(ideal.timeNs));
        ASSERT_EQ(0.0, AR::Math::length(state.p_WB - seq.trajectory().at(0.0).p_WB)) << i;
    }
    // Hundreds of degrees a second.
    EXPECT_GT(peakRate, 4.0);
}

TEST(SequenceImu, AMountedImuReadsTheSameMotionInItsOwnAxesAndTheCamerasSeeTheSame) {
    // With its y axis up (turned 90 degrees about the head's x axis) the unit
    // reads gravity on y; the samples still integrate back to its trajectory.
    SequenceSettings level = imuOnly(1000.0);
    SequenceSettings mounted = level;
    mounted.motion.imuMount = Vec3(0.5 * M_PI, 0.0, 0.0);
    const Sequence a(level), b(mounted);
    const Mat3 M = expm(mounted.motion.imuMount);
    EXPECT_NEAR(9.81, b.idealImuSample(0).accelerometer.getItem(1), 1e-9);
    for (size_t i = 0; i < a.numImuSamples(); i += 97) {
        const ImuSample sa = a.idealImuSample(i), sb = b.idealImuSample(i);
        ASSERT_LT(AR::Math::length(sb.gyroscope - Mat3(M.T()) * sa.gyroscope), 1e-12) << i;
        ASSERT_LT(AR::Math::length(sb.accelerometer - Mat3(M.T()) * sa.accelerometer), 1e-12) << i;
    }
    expectSamplesReachTheEnd(b, 1e-4, 1e-5);
    for (int c = 0; c < 2; ++c) {
        for (double t : {0.0, 2.5, 5.5}) {
            const Pose pa = a.cameraInWorld(c, t), pb = b.cameraInWorld(c, t);
            const Mat3 Ra(pa.rotation()), Rb(pb.rotation());
            for (size_t r = 0; r < 3; ++r) {
                for (size_t k = 0; k < 3; ++k) EXPECT_NEAR(Ra.getItem(r, k), Rb.getItem(r, k), 1e-12) << c << " " << t;
            }
            EXPECT_LT(AR::Math::length(pa.translation() - pb.translation()), 1e-12) << c << " " << t;
        }
    }
}

TEST(SequenceImu, ATiltedHeadTurnsTheImuAndTheCamerasAlike) {
    // Looking 30 degrees down throughout: the unit reads gravity off its z
    // axis, camera 0 looks below the horizon, and the cameras keep their place
    // on the IMU.
    SequenceSettings level = imuOnly(1000.0);
    SequenceSettings tilted = level;
    tilted.motion.headTilt = Vec3(0.0, M_PI / 6.0, 0.0);
    const Sequence a(level), b(tilted);
    const Vec3 rest = b.idealImuSample(0).accelerometer;
    EXPECT_NEAR(-9.81 * 0.5, rest.getItem(0), 1e-9);
    EXPECT_NEAR(0.0, rest.getItem(1), 1e-9);
    EXPECT_NEAR(9.81 * std::sqrt(0.75), rest.getItem(2), 1e-9);
    // Camera 0 sits a degree off level in the head: its optical axis drops by the tilt.
    const double levelElevation = std::asin(Mat3(a.cameraInWorld(0, 0.0).rotation()).getItem(2, 2));
    const double tiltedElevation = std::asin(Mat3(b.cameraInWorld(0, 0.0).rotation()).getItem(2, 2));
    EXPECT_NEAR(M_PI / 6.0, levelElevation - tiltedElevation, 0.2 * M_PI / 180.0);
    expectSamplesReachTheEnd(b, 1e-4, 1e-5);
    const Pose tilt(expm(tilted.motion.headTilt), Vec3(0.0, 0.0, 0.0));
    for (int c = 0; c < 2; ++c) {
        for (double t : {0.0, 2.5, 5.5}) {
            const Pose head = a.trajectory().at(t).pose();
            const Pose expected = head * tilt * head.inverse() * a.cameraInWorld(c, t);
            const Pose pb = b.cameraInWorld(c, t);
            EXPECT_LT(angleBetween(Mat3(pb.rotation()), Mat3(expected.rotation())), 1e-7) << c << " " << t;
            EXPECT_LT(AR::Math::length(pb.translation() - expected.translation()), 1e-12) << c << " " << t;
        }
    }
}

TEST(SequenceImu, ARidingRoomAddsTheVehiclesMotionToTheSamplesAlone) {
    // 1 m/s^2 over a 4 s period: integrated, the samples end where the
    // trajectory ends plus the vehicle's way along x, (A / w) (T - sin(w T) / w)
    // after T seconds of riding; the rest reads as before, and so do the
    // gyroscope and the cameras.
    SequenceSettings still = imuOnly(1000.0);
    SequenceSettings riding = still;
    riding.vehicleAcceleration = 1.0;
    riding.vehiclePeriodSeconds = 4.0;
    const Sequence a(still), b(riding);
    const size_t last = b.numImuSamples() - 1;
    for (size_t i = 0; i <= last; i += 97) {
        const ImuSample sa = a.idealImuSample(i), sb = b.idealImuSample(i);
        ASSERT_EQ(0.0, AR::Math::length(sb.gyroscope - sa.gyroscope)) << i;
        if (b.secondsOf(sb.timeNs) <= still.motion.restSeconds) {
            ASSERT_EQ(0.0, AR::Math::length(sb.accelerometer - sa.accelerometer)) << i;
        }
    }
    const Integrated x = integrate(b);
    const double end = b.secondsOf(b.imuSample(last).timeNs);
    const double T = end - still.motion.restSeconds, w = 2.0 * M_PI / riding.vehiclePeriodSeconds;
    const Vec3 way(riding.vehicleAcceleration / w * (T - std::sin(w * T) / w), 0.0, 0.0);
    EXPECT_GT(way.getItem(0), 0.5);
    EXPECT_LT(AR::Math::length(x.p - (b.trajectory().at(end).p_WB + way)), 1e-3);
    const Pose pa = a.cameraInWorld(1, end), pb = b.cameraInWorld(1, end);
    EXPECT_EQ(0.0, AR::Math::length(pa.translation() - pb.translation()));
}

TEST(SequenceImu, BodyRateMatchesTheOrientationsDerivative) {
    const Sequence seq(imuOnly(200.0));
    const double h = 1e-5;
    for (double t : {1.2, 2.0, 3.7, 5.5}) {
        const Mat3 R0 = seq.trajectory().at(t - h).R_WB;
        const Mat3 R1 = seq.trajectory().at(t + h).R_WB;
        const Vec3 numeric = AR::Math::SO3<double>::ln(Mat3(Mat3(R0.T()) * R1)) * (1.0 / (2.0 * h));
        const Vec3 analytic = seq.trajectory().at(t).omega_B;
        EXPECT_LT(AR::Math::length(numeric - analytic), 1e-6) << t;
        EXPECT_GT(AR::Math::length(analytic), 0.01) << t;
    }
}

TEST(SequenceImu, RestsThenMovesByDecimetresAndTensOfDegrees) {
    const Sequence seq(imuOnly(200.0));
    const BodyState start = seq.trajectory().at(0.0);
    const BodyState endOfRest = seq.trajectory().at(seq.settings().motion.restSeconds);
    EXPECT_EQ(0.0, AR::Math::length(endOfRest.p_WB - start.p_WB));
    EXPECT_EQ(0.0, AR::Math::length(endOfRest.v_W));
    // At rest the accelerometer reads the reaction to gravity plus its bias.
    const ImuSample resting = seq.idealImuSample(10);
    EXPECT_NEAR(seq.settings().imu.gravity, resting.accelerometer.getItem(2), 1e-12);
    EXPECT_EQ(0.0, AR::Math::length(resting.gyroscope));
    double largestMove = 0.0, largestTurn = 0.0;
    for (double t = 0.0; t <= seq.trajectory().duration(); t += 0.01) {
        const BodyState s = seq.trajectory().at(t);
        largestMove = std::max(largestMove, AR::Math::length(s.p_WB - start.p_WB));
        largestTurn = std::max(largestTurn, angleBetween(s.R_WB, start.R_WB));
    }
    EXPECT_GT(largestMove, 0.2);
    EXPECT_LT(largestMove, 0.6);
    EXPECT_GT(largestTurn, 20.0 * M_PI / 180.0);
    EXPECT_LT(largestTurn, 60.0 * M_PI / 180.0);
}

TEST(SequenceImu, SamplesCarryTheBiasAndTheWhiteNoiseOfTheSettings) {
    const Sequence seq(imuOnly(200.0));
    const ImuSettings& imu = seq.settings().imu;
    const size_t n = seq.numImuSamples();
    ASSERT_EQ(1201u, n);
    const double sigmas[2] = {imu.gyroscopeNoiseDensity * std::sqrt(imu.rateHz),
                              imu.accelerometerNoiseDensity * std::sqrt(imu.rateHz)};
    for (int sensor = 0; sensor < 2; ++sensor) {
        for (size_t a = 0; a < 3; ++a) {
            double sum = 0.0, sum2 = 0.0;
            for (size_t i = 0; i < n; ++i) {
                const ImuSample m = seq.imuSample(i);
                const ImuSample ideal = seq.idealImuSample(i);
                ASSERT_EQ(ideal.timeNs, m.timeNs);
                const double e = sensor == 0 ? m.gyroscope.getItem(a) - ideal.gyroscope.getItem(a)
                                             : m.accelerometer.getItem(a) - ideal.accelerometer.getItem(a);
                sum += e;
                sum2 += e * e;
            }
            const double mean = sum / n;
            const double sigma = std::sqrt(sum2 / n - mean * mean);
            const double bias = sensor == 0 ? imu.gyroscopeBias.getItem(a) : imu.accelerometerBias.getItem(a);
            EXPECT_NEAR(bias, mean, 4.0 * sigmas[sensor] / std::sqrt(double(n))) << sensor << a;
            EXPECT_NEAR(sigmas[sensor], sigma, 0.1 * sigmas[sensor]) << sensor << a;
        }
    }
}

// A walk moves the biases by steps of walk / sqrt(rate) per sample; the white
// noise of the seed stays as it was without the walk.
TEST(SequenceImu, BiasesWalkWithTheSettingsAndTheWhiteNoiseStays) {
    SequenceSettings settings = imuOnly(400.0);
    const Sequence still(settings);
    settings.imu.gyroscopeRandomWalk = 2e-4;
    settings.imu.accelerometerRandomWalk = 3e-3;
    const Sequence walking(settings);
    const size_t n = walking.numImuSamples();
    ASSERT_EQ(still.numImuSamples(), n);
    const double steps[2] = {2e-4 / std::sqrt(400.0), 3e-3 / std::sqrt(400.0)};
    for (size_t a = 0; a < 3; ++a) {
        EXPECT_EQ(settings.imu.gyroscopeBias.getItem(a), walking.biases(0).gyroscope.getItem(a));
        EXPECT_EQ(settings.imu.accelerometerBias.getItem(a), walking.biases(0).accelerometer.getItem(a));
        EXPECT_EQ(settings.imu.gyroscopeBias.getItem(a), still.biases(n - 1).gyroscope.getItem(a));
    }
    for (int sensor = 0; sensor < 2; ++sensor) {
        for (size_t a = 0; a < 3; ++a) {
            double sum2 = 0.0;
            for (size_t i = 0; i < n; ++i) {
                const ImuSample& w = walking.imuSample(i);
                const ImuSample& s = still.imuSample(i);
                const ImuBiases& b = walking.biases(i);
                // Same noise: the samples differ by the walked distance only.
                const double moved = sensor == 0 ? b.gyroscope.getItem(a) - settings.imu.gyroscopeBias.getItem(a)
                                                 : b.accelerometer.getItem(a) - settings.imu.accelerometerBias.getItem(a);
                const double differ = sensor == 0 ? w.gyroscope.getItem(a) - s.gyroscope.getItem(a)
                                                  : w.accelerometer.getItem(a) - s.accelerometer.getItem(a);
                ASSERT_NEAR(moved, differ, 1e-12) << sensor << a << " " << i;
                if (i > 0) {
                    const ImuBiases& p = walking.biases(i - 1);
                    const double step = sensor == 0 ? b.gyroscope.getItem(a) - p.gyroscope.getItem(a)
                                                    : b.accelerometer.getItem(a) - p.accelerometer.getItem(a);
                    sum2 += step * step;
                }
            }
            // 2400 steps: the deviation within 10 %.
            EXPECT_NEAR(steps[sensor], std::sqrt(sum2 / double(n - 1)), 0.1 * steps[sensor]) << sensor << a;
        }
    }
}

TEST(SequenceImu, TimesFollowTheRatesAndFramesEndBeforeTheSamples) {
    const Sequence seq(imuOnly(200.0));
    EXPECT_EQ(seq.settings().startTimeNs, seq.imuSample(0).timeNs);
    EXPECT_EQ(seq.settings().startTimeNs + 5000000, seq.imuSample(1).timeNs);
    EXPECT_EQ(seq.settings().startTimeNs + 6000000000, seq.imuSample(1200).timeNs);
    EXPECT_EQ(120u, seq.numFrames());
    EXPECT_EQ(seq.settings().startTimeNs + int64_t(50000000) * 119, seq.frameTimeNs(119));
}

namespace {

// The share of camera 0's view at time a (pixels on a 16-pixel grid whose rays
// meet the room) that is in its image again at time b.
double sharedView(const Sequence& seq, double a, double b) {
    const PinholeCamera& cam = seq.settings().camera;
    const Pose from = seq.cameraInWorld(0, a);
    const Pose to = seq.cameraInWorld(0, b);
    const Pose toInverse = to.inverse();
    int seen = 0, shared = 0;
    for (int v = 8; v < cam.height; v += 16) {
        for (int u = 8; u < cam.width; u += 16) {
            const Vec3 ray((u - cam.cx) / cam.fx, (v - cam.cy) / cam.fy, 1.0);
            Vec3 hit;
            double value = 0.0;
            if (!seq.scene().castRay(from.translation(), from.rotation() * ray, hit, value)) continue;
            ++seen;
            const Vec3 x = toInverse * hit;
            if (x.getItem(2) <= 0.0) continue;
            const double pu = cam.fx * x.getItem(0) / x.getItem(2) + cam.cx;
            const double pv = cam.fy * x.getItem(1) / x.getItem(2) + cam.cy;
            if (pu >= 0.0 && pu < cam.width && pv >= 0.0 && pv < cam.height) ++shared;
        }
    }
    return seen ? double(shared) / double(seen) : 0.0;
}

SequenceSettings loopSettings(double rateHz) {
    SequenceSettings s = imuOnly(rateHz);
    // The view is measured, not rendered: the default camera.
    s.camera = PinholeCamera();
    s.motion.loop = true;
    s.motion.motionSeconds = 19.0;
    return s;
}

}  // namespace

// The loop goes out and comes back through its starting pose; its samples
// follow from it as the wobble's do.
TEST(SequenceImu, TheLoopReturnsThroughItsStartAfterLeavingItsView) {
    const Sequence seq(loopSettings(200.0));
    const double rest = seq.settings().motion.restSeconds;
    const double end = seq.trajectory().duration();
    const BodyState start = seq.trajectory().at(0.0);
    const BodyState back = seq.trajectory().at(end);
    EXPECT_LT(AR::Math::length(back.p_WB - start.p_WB), 1e-12);
    EXPECT_LT(angleBetween(back.R_WB, start.R_WB), 1e-12);
    // It passes through, toward the wall: 2 w times the swing along x.
    EXPECT_NEAR(2.0 * 6.283185307179586 / 19.0 * 0.3, back.v_W.getItem(0), 1e-12);
    // Halfway: the out part whole, the swing at zero.
    const BodyState half = seq.trajectory().at(rest + 9.5);
    EXPECT_NEAR(1.0, half.p_WB.getItem(1), 1e-12);
    EXPECT_NEAR(0.0, half.p_WB.getItem(0), 1e-12);
    EXPECT_NEAR(1.0, angleBetween(half.R_WB, start.R_WB), 1e-12);
    // Little of the start's view is left halfway; all of it at the end.
    EXPECT_LT(sharedView(seq, 0.0, rest + 9.5), 0.15);
    EXPECT_GT(sharedView(seq, 0.0, rest + 2.0), 0.5);
    EXPECT_GT(sharedView(seq, 0.0, rest + 17.0), 0.8);
    EXPECT_EQ(1.0, sharedView(seq, 0.0, end));

    expectSamplesReachTheEnd(seq, 2.5e-3, 2.5e-4);
    expectDerivativesMatch(seq.trajectory(), {1.5, 6.0, 10.5, 17.0});
}

// The walk around the closed room: back through the starting pose at each
// lap's end, the opposite wall halfway round, the room closed all round, and
// its samples following from it.
TEST(SequenceImu, TheCircuitGoesRoundTheClosedRoomAndReturnsAtEachLapsEnd) {
    const Sequence seq(twoLapCircuit());
    const Trajectory& walk = seq.trajectory();
    const BodyState start = walk.at(0.0);
    // w makes the heading reach 2 pi laps at the end: lap k ends where E(s) is k/laps of its last value.
    const double w = 2.0 * 6.283185307179586 / (30.0 - 0.5);
    for (int k = 1; k <= 2; ++k) {
        const double t = walk.circuitLapEnd(k);
        EXPECT_NEAR(1.0 + 0.5 + k * (30.0 - 0.5) / 2.0, t, 1e-12) << k;
        const BodyState back = walk.at(t);
        EXPECT_LT(AR::Math::length(back.p_WB - start.p_WB), 1e-9) << k;
        EXPECT_LT(angleBetween(back.R_WB, start.R_WB), 1e-9) << k;
        // Along the circle at its even pace (the height swing adds 0.1 m per radian).
        EXPECT_NEAR(std::sqrt(1.5 * 1.5 + 0.1 * 0.1) * w, AR::Math::length(back.v_W), 1e-9) << k;
        EXPECT_NEAR(w, back.omega_B.getItem(2), 1e-9) << k;
    }
    EXPECT_NEAR(walk.circuitLapEnd(2), walk.duration(), 1e-12);
    // Halfway round the first lap: 3 m to the left, turned right round.
    const double half = 1.0 + 0.5 + 3.141592653589793 / w;
    const BodyState opposite = walk.at(half);
    EXPECT_NEAR(0.0, opposite.p_WB.getItem(0), 1e-9);
    EXPECT_NEAR(3.0, opposite.p_WB.getItem(1), 1e-9);
    EXPECT_NEAR(3.141592653589793, angleBetween(opposite.R_WB, start.R_WB), 1e-9);
    EXPECT_EQ(0.0, sharedView(seq, 0.0, half));
    EXPECT_LT(sharedView(seq, 0.0, 1.0 + 0.5 + 1.5707963267948966 / w), 0.1);
    EXPECT_EQ(1.0, sharedView(seq, 0.0, walk.circuitLapEnd(1)));
    // Every ray meets a wall, the floor or the ceiling, wherever the walk is.
    for (double t : {0.0, 4.0, half, 23.0, walk.circuitLapEnd(2)}) {
        const Pose cam = seq.cameraInWorld(0, t);
        for (int v = 0; v < 480; v += 60) {
            for (int u = 0; u < 640; u += 80) {
                const Vec3 ray((u - 319.5) / 450.0, (v - 239.5) / 450.0, 1.0);
                Vec3 hit;
                double value = 0.0;
                EXPECT_TRUE(seq.scene().castRay(cam.translation(), cam.rotation() * ray, hit, value)) << t;
            }
        }
    }

    expectSamplesReachTheEnd(seq, 1e-3, 1e-5);
    expectDerivativesMatch(walk, {1.3, 2.0, 9.0, 17.5, 28.0});
}

// Frame b against frame a, pixel by pixel: b's sum of grey levels, the pixels
// where they differ, and a's pixels that are lit.
struct FrameComparison {
    long sum = 0, differ = 0, lit = 0;
};

FrameComparison compareFrames(const AR::CV::Image8& a, const AR::CV::Image8& b) {
    FrameComparison f;
    const int w = b.size().getItem(0), h = b.size().getItem(1);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const unsigned char p = b.pixels()[ptrdiff_t(y) * b.bufferSize().getItem(0) + x];
            const unsigned char q = a.pixels()[ptrdiff_t(y) * a.bufferSize().getItem(0) + x];
            f.sum += p;
            f.differ += p != q ? 1 : 0;
            f.lit += q > 0 ? 1 : 0;
        }
    }
    return f;
}

// A dropped span removes frames, IMU samples stay; a black span renders the
// frames dark: zeros with an ideal sensor, the sensor's offsets and noise on
// darkness with a real one; the frames around the spans are the scene's.
TEST(SequenceFrames, DroppedAndBlackSpansKeepTheImuAndTheFramesAround) {
    struct Case {
        bool realistic;
        int maxDarkMean;  // the mean grey level of a black frame at most
    };
    for (const Case c : {Case{false, 0}, Case{true, 6}}) {
        SequenceSettings s = c.realistic ? realisticSettings(1, 0.5, 1.5) : trackingSettings(1, 64);
        s.motion.restSeconds = 0.5;
        s.motion.motionSeconds = 1.5;
        const Sequence plain(s);
        s.droppedFrames.start = 0.6;
        s.droppedFrames.seconds = 0.25;
        s.blackFrames.start = 1.0;
        s.blackFrames.seconds = 0.1;
        const Sequence gaps(s);
        ASSERT_EQ(plain.numFrames(), gaps.numFrames());
        ASSERT_EQ(plain.numImuSamples(), gaps.numImuSamples());
        EXPECT_EQ(plain.imuSample(150).accelerometer.getItem(2), gaps.imuSample(150).accelerometer.getItem(2));
        int dropped = 0;
        for (size_t k = 0; k < gaps.numFrames(); ++k) dropped += gaps.frameDropped(k) ? 1 : 0;
        // Frames 12 to 16, at 0.60 to 0.80 s.
        EXPECT_EQ(5, dropped);
        EXPECT_FALSE(gaps.frameDropped(11));
        EXPECT_TRUE(gaps.frameDropped(12));
        EXPECT_FALSE(gaps.frameDropped(17));
        AR::CV::Image8 a, b;
        for (size_t k : {size_t(19), size_t(20), size_t(21), size_t(22)}) {
            plain.renderFrame(k, 0, a);
            gaps.renderFrame(k, 0, b);
            const int w = b.size().getItem(0), h = b.size().getItem(1);
            const FrameComparison f = compareFrames(a, b);
            const bool black = k == 20 || k == 21;  // 1.00 and 1.05 s
            if (black) {
                EXPECT_LE(f.sum, long(c.maxDarkMean) * w * h) << k;
            } else {
                EXPECT_EQ(0, f.differ) << k;
            }
            EXPECT_EQ(plain.frameTimeNs(k), int64_t(b.getDataTimestamp().getAsNanoSeconds()));
        }
    }
}

// A finger over one lens: only that camera's frames of the span are dark, its
// partner's and every other frame stay as rendered without it.
TEST(SequenceFrames, ACoveredLensDarkensOnlyItsCamera) {
    SequenceSettings s = trackingSettings(2, 64);
    s.motion.restSeconds = 0.5;
    s.motion.motionSeconds = 1.0;
    const Sequence plain(s);
    s.blackFrames.start = 1.0;
    s.blackFrames.seconds = 0.1;
    for (int coveredCamera : {0, 1}) {
        s.blackCamera = coveredCamera;
        const Sequence covered(s);
        AR::CV::Image8 a, b;
        for (size_t k : {size_t(19), size_t(20), size_t(21), size_t(22)}) {
            for (int camera = 0; camera < 2; ++camera) {
                plain.renderFrame(k, camera, a);
                covered.renderFrame(k, camera, b);
                const int w = b.size().getItem(0), h = b.size().getItem(1);
                const FrameComparison f = compareFrames(a, b);
                const bool dark = camera == coveredCamera && (k == 20 || k == 21);  // 1.00 and 1.05 s
                if (dark) {
                    EXPECT_EQ(0, f.sum) << k << " " << camera;
                    EXPECT_GT(f.lit, long(w) * h / 2) << k << " " << camera;
                } else {
                    EXPECT_EQ(0, f.differ) << k << " " << camera;
                }
            }
        }
    }
}

// A smudged lens: its camera's frames are those of a sequence whose sensor
// blurs by the combined width (0.6 and 0.8 make 1.0), its partner's stay as
// rendered without the smudge.
TEST(SequenceFrames, ASmudgedLensBlursOnlyItsCamera) {
    SequenceSettings s = trackingSettings(2, 64);
    s.motion.restSeconds = 0.5;
    s.motion.motionSeconds = 1.0;
    s.sensor.blurSigma = 0.6;
    const Sequence plain(s);
    SequenceSettings wide = s;
    wide.sensor.blurSigma = 1.0;
    const Sequence blurred(wide);
    for (int smudged : {0, 1}) {
        s.smudgedCamera = smudged;
        s.smudgeSigma = 0.8;
        const Sequence smudge(s);
        AR::CV::Image8 a, b, c;
        for (size_t k : {size_t(0), size_t(15)}) {
            for (int camera = 0; camera < 2; ++camera) {
                smudge.renderFrame(k, camera, a);
                (camera == smudged ? blurred : plain).renderFrame(k, camera, b);
                (camera == smudged ? plain : blurred).renderFrame(k, camera, c);
                EXPECT_EQ(0, compareFrames(b, a).differ) << k << " " << camera;
                const int w = a.size().getItem(0), h = a.size().getItem(1);
                EXPECT_GT(compareFrames(c, a).differ, long(w) * h / 4) << k << " " << camera;
            }
        }
    }
}

// Clocks that drift apart: each frame looks as it does in a sequence whose
// fixed offset is the drift at that frame's stamp; the IMU and the stamps stay,
// and the last frame's exposure still has samples after it.
TEST(SequenceFrames, ADriftingClockExposesEachFrameByItsOwnOffset) {
    SequenceSettings s = trackingSettings(1, 64);
    s.motion.restSeconds = 0.5;
    s.motion.motionSeconds = 1.5;
    const Sequence plain(s);
    s.clockDriftPpm = 20000.0;  // 2 %: 36 ms at the last frame
    const Sequence drifting(s);
    ASSERT_EQ(plain.numImuSamples(), drifting.numImuSamples());
    EXPECT_EQ(plain.imuSample(300).gyroscope.getItem(2), drifting.imuSample(300).gyroscope.getItem(2));
    const size_t last = drifting.numFrames() - 1;
    const double end = drifting.secondsOf(drifting.imuTimeNs(drifting.numImuSamples() - 1));
    EXPECT_LE(drifting.exposureSeconds(last), end - 1.0 / s.frameRateHz + 1e-9);
    EXPECT_GT(drifting.exposureSeconds(last) + 1.0 / s.frameRateHz, end - 1.0 / s.frameRateHz);
    for (size_t k : {size_t(0), size_t(12), last}) {
        const double t = drifting.secondsOf(drifting.frameTimeNs(k));
        EXPECT_EQ(plain.frameTimeNs(k), drifting.frameTimeNs(k));
        EXPECT_NEAR(t * 1.02, drifting.exposureSeconds(k), 1e-12) << k;
        SequenceSettings fixed = s;
        fixed.clockDriftPpm = 0.0;
        fixed.timeOffsetSeconds = t * s.clockDriftPpm * 1e-6;
        AR::CV::Image8 a, b, c;
        Sequence(fixed).renderFrame(k, 0, a);
        drifting.renderFrame(k, 0, b);
        plain.renderFrame(k, 0, c);
        const int w = b.size().getItem(0), h = b.size().getItem(1);
        const long moved = compareFrames(c, b).differ;
        EXPECT_EQ(0, compareFrames(a, b).differ) << k;
        if (k == last) {
            EXPECT_GT(moved, long(w) * h / 10) << k;
        } else if (k == 0) {
            EXPECT_EQ(0, moved);
        }
    }
}

// Steps bob the head up and down on the same circuit: only the height changes,
// by the bob at the step rate, and the walk still returns at each lap's end.
TEST(SequenceImu, TheStepsBobTheCircuitAndItStillReturnsAtEachLapsEnd) {
    SequenceSettings bobbing = twoLapCircuit();
    bobbing.motion.circuitStepBob = 0.02;
    const Sequence flat(twoLapCircuit()), seq(bobbing);
    const Trajectory& walk = seq.trajectory();
    const BodyState start = walk.at(0.0);
    for (int k = 1; k <= 2; ++k) {
        const BodyState back = walk.at(walk.circuitLapEnd(k));
        EXPECT_LT(AR::Math::length(back.p_WB - start.p_WB), 1e-9) << k;
        EXPECT_LT(angleBetween(back.R_WB, start.R_WB), 1e-9) << k;
    }
    // 27 steps a lap of 14.75 s: 1.83 a second once the walk has its pace.
    int peaks = 0;
    double highest = 0.0, previousRise = 0.0;
    const double dt = 1e-3;
    for (double t = 5.0; t < 15.0; t += dt) {
        const BodyState a = walk.at(t), b = flat.trajectory().at(t);
        EXPECT_EQ(a.p_WB.getItem(0), b.p_WB.getItem(0));
        EXPECT_EQ(a.p_WB.getItem(1), b.p_WB.getItem(1));
        ASSERT_LT(angleBetween(a.R_WB, b.R_WB), 1e-7) << t;
        const double rise = a.p_WB.getItem(2) - b.p_WB.getItem(2);
        const double nextRise = walk.at(t + dt).p_WB.getItem(2) - flat.trajectory().at(t + dt).p_WB.getItem(2);
        if (rise > previousRise && rise >= nextRise && rise > 0.0) ++peaks;
        highest = std::max(highest, rise);
        previousRise = rise;
    }
    EXPECT_NEAR(27.0 / 14.75 * 10.0, double(peaks), 1.0);
    EXPECT_NEAR(0.02, highest, 1e-5);

    expectSamplesReachTheEnd(seq, 1e-3, 1e-5);
    expectDerivativesMatch(walk, {1.3, 2.0, 9.0, 17.5, 28.0});
}

// A pause: the walk slows to a halt, stands, and goes on from where it stopped,
// its samples still following from it.
TEST(SequenceImu, APausedWalkStandsAndGoesOnWhereItStopped) {
    SequenceSettings paused = twoLapCircuit();
    paused.motion.pauseStart = 8.0;
    paused.motion.pauseSeconds = 5.0;
    const Sequence flat(twoLapCircuit()), seq(paused);
    const Trajectory& walk = seq.trajectory();
    const Trajectory& plain = flat.trajectory();
    EXPECT_NEAR(plain.duration() + 5.5, walk.duration(), 1e-12);
    const auto same = [](const BodyState& a, const BodyState& b, double t) {
        EXPECT_LT(AR::Math::length(a.p_WB - b.p_WB), 1e-9) << t;
        EXPECT_LT(AR::Math::length(a.v_W - b.v_W), 1e-9) << t;
        EXPECT_LT(AR::Math::length(a.a_W - b.a_W), 1e-9) << t;
        EXPECT_LT(AR::Math::length(a.omega_B - b.omega_B), 1e-9) << t;
        EXPECT_LT(angleBetween(a.R_WB, b.R_WB), 1e-7) << t;
    };
    for (double t : {0.5, 3.0, 7.4}) same(walk.at(t), plain.at(t), t);
    // Halted where the clock stood, half a ramp short of the stop.
    const BodyState halted = plain.at(7.75);
    for (double t : {8.0, 10.0, 12.99}) {
        const BodyState now = walk.at(t);
        EXPECT_LT(AR::Math::length(now.p_WB - halted.p_WB), 1e-9) << t;
        EXPECT_EQ(0.0, AR::Math::length(now.v_W)) << t;
        EXPECT_EQ(0.0, AR::Math::length(now.a_W)) << t;
        EXPECT_EQ(0.0, AR::Math::length(now.omega_B)) << t;
    }
    for (double t : {13.5, 20.0, walk.duration()}) same(walk.at(t), plain.at(t - 5.5), t);
    const BodyState start = walk.at(0.0);
    for (int k = 1; k <= 2; ++k) {
        EXPECT_NEAR(plain.circuitLapEnd(k) + 5.5, walk.circuitLapEnd(k), 1e-9) << k;
        EXPECT_LT(AR::Math::length(walk.at(walk.circuitLapEnd(k)).p_WB - start.p_WB), 1e-6) << k;
    }

    expectSamplesReachTheEnd(seq, 1e-3, 1e-5);
    expectDerivativesMatch(walk, {7.6, 7.9, 13.1, 13.4});
}
