// Test support: a smooth body trajectory with analytic derivatives, at rest
// first and then moving, for synthetic visual-inertial sequences.
//
// Position is p(t) = p0 + d(t) and orientation R(t) = R0 * Exp(phi(t)) (body to
// world). Each of the six components of d and phi is A * e(s) * (sin(w s + psi) -
// sin psi) with s the time since the motion began and e a quintic ramp from 0 to
// 1, so position, velocity and acceleration are continuous where the rest ends.
// The body rate is J_r(phi) * dphi/dt (right Jacobian of SO3), the acceleration
// the analytic second derivative of p.
//
// With loop set, the motion is one closed loop instead: each component is
// e(s) * (out * (1 - cos(w s)) / 2 + swing * sin(2 w s)) with w = 2 pi n / T, T
// the motion's length and n the number of laps, so the body goes out (the "out"
// part peaks halfway through each lap), swings about its path, and passes through
// its starting pose again at the end of every lap.
//
// With circuit set, the body walks around a room instead: it goes round a
// circle of the given radius, its heading (a turn about the world's z axis)
// following the circle so that it looks ahead, one full turn a lap, with a
// little roll, pitch and height swing that vanish at every lap's end. The
// heading is theta(s) = w * E(s), E the integral of the ramp, so the walk
// starts from rest and keeps an even pace after the ramp; w makes theta reach
// 2 pi laps as the motion ends, and the body passes through its starting pose
// whenever theta is a multiple of 2 pi (circuitLapEnd). With circuitStepBob
// the head also bobs up and down by that much at each step, a whole number of
// steps a lap at about stepRateHz once the walk has its pace (sin(n theta)),
// so that it still passes through its starting pose at every lap's end.
//
// All of that is the head's motion. The body is the IMU, at the head's origin
// with its axes turned by imuMount (a rotation vector in the head's axes): zero
// keeps it level, x forward and z up; a unit mounted another way reads gravity
// along other axes (EuRoC's rig reads it along its x axis). With headTilt
// (a rotation vector in the head's axes) the head is held turned by it
// throughout, the IMU and the cameras with it: a user looking down or with the
// head on one side, so that neither the images nor the IMU start level.
//
// With pauseSeconds the walk stops at pauseStart (sequence time) for that long
// and goes on where it stopped: the motion's clock slows to a halt over
// pauseRampSeconds before and picks up again over as long after (the quintic
// ramp of its rate), so the sequence lasts pauseSeconds + pauseRampSeconds
// longer.
#ifndef VKSEQUENCE_TRAJECTORY_H
#define VKSEQUENCE_TRAJECTORY_H

#include "AR/Math/Matrix.h"
#include "AR/Math/SE3.h"
#include "AR/Math/Vector.h"

namespace VkSequence {

typedef AR::Math::Vector<double, 3> Vec3;
typedef AR::Math::Matrix<double, 3, 3> Mat3;
typedef AR::Math::SE3<double> Pose;

struct MotionSettings {
    double restSeconds = 1.0;
    double motionSeconds = 5.0;
    // The ramp at the start of the motion.
    double rampSeconds = 1.0;
    // Metres and hertz of the three position components (world axes).
    Vec3 positionAmplitude = Vec3(0.12, 0.20, 0.08);
    Vec3 positionFrequency = Vec3(0.31, 0.23, 0.41);
    Vec3 positionPhase = Vec3(0.3, 1.1, 2.0);
    // Radians and hertz of the three components of phi (body axes).
    Vec3 angleAmplitude = Vec3(0.15, 0.20, 0.35);
    Vec3 angleFrequency = Vec3(0.27, 0.35, 0.19);
    Vec3 anglePhase = Vec3(0.7, 2.3, 0.1);
    // The loop: halfway along, 1 m to the left and turned 1 rad (57 degrees)
    // further left, so that little of the start's view is left in the images;
    // on the way a swing toward the wall and back, up and down, and a little
    // roll and pitch.
    bool loop = false;
    // Laps of the loop within motionSeconds, each returning through the start.
    int loopLaps = 1;
    Vec3 loopPositionOut = Vec3(0.0, 1.0, 0.0);
    Vec3 loopPositionSwing = Vec3(0.3, 0.0, 0.05);
    Vec3 loopAngleOut = Vec3(0.0, 0.0, 1.0);
    Vec3 loopAngleSwing = Vec3(0.04, 0.06, 0.0);
    // The walk around the room (loopLaps laps), metres and radians.
    bool circuit = false;
    double circuitRadius = 1.5;
    double circuitHeightSwing = 0.05;
    Vec3 circuitAngleSwing = Vec3(0.04, 0.06, 0.0);
    // The steps' bob, metres up and down (0: none), and their rate.
    double circuitStepBob = 0.0;
    double stepRateHz = 1.8;
    // The IMU's axes in the head's, radians (above).
    Vec3 imuMount = Vec3(0.0, 0.0, 0.0);
    // The head held turned in its own axes, radians (above).
    Vec3 headTilt = Vec3(0.0, 0.0, 0.0);
    // A pause in the walk (above); pauseSeconds 0 walks on.
    double pauseStart = 0.0;
    double pauseSeconds = 0.0;
    double pauseRampSeconds = 0.5;
};

// The body at one time: orientation and position in the world, world velocity
// and acceleration, body angular rate.
struct BodyState {
    Mat3 R_WB;
    Vec3 p_WB;
    Vec3 v_W;
    Vec3 a_W;
    Vec3 omega_B;

    Pose pose() const { return Pose(R_WB, p_WB); }
};

class Trajectory {
public:
    Trajectory(const MotionSettings& settings, const Mat3& R0, const Vec3& p0);

    // t in seconds from the start of the sequence; before 0 the body is at rest.
    BodyState at(double t) const;
    double duration() const { return settings_.restSeconds + settings_.motionSeconds + pausedSeconds(); }
    const MotionSettings& settings() const { return settings_; }
    // With circuit set: the time (seconds from the start) at which lap k
    // (1 to loopLaps) ends back at the starting pose.
    double circuitLapEnd(int k) const;

    // The IMU's axes in the head's (imuMount).
    const Mat3& imuInHead() const { return R_HB_; }

private:
    // The time the pause takes from the motion's clock.
    double pausedSeconds() const;
    // The motion's clock at sequence time t, with its rate and the rate's change.
    double motionClock(double t, double& rate, double& rateChange) const;
    BodyState headAt(double t) const;
    BodyState circuitAt(double s) const;

    MotionSettings settings_;
    Mat3 R0_;
    Vec3 p0_;
    Mat3 R_HB_;
    Mat3 R_tilt_;
};

// The right Jacobian of SO3 at phi: Exp(phi + d) = Exp(phi) * Exp(J_r(phi) * d) to first order.
Mat3 rightJacobian(const Vec3& phi);

// [v]x, the matrix of the cross product with v.
Mat3 skew(const Vec3& v);

}  // namespace VkSequence

#endif
