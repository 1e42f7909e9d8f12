// Test support: the error of an estimated trajectory against the truth, as
// the end-to-end tests measure it. Positions after the rigid alignment (no
// scale) of the positions, orientations after the rotation that aligns the
// orientations, and the largest tilt of the gravity direction, which no
// alignment takes away.
#ifndef VKSEQUENCE_TRAJECTORYERROR_H
#define VKSEQUENCE_TRAJECTORYERROR_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "VkSequence/Sequence.h"

namespace VkSequence {

struct PoseD {
    double R[3][3];
    double t[3];
};

// The rotation of the unit quaternion (w, x, y, z).
inline void quaternionToMatrix(const double q[4], double R[3][3]) {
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
inline void bestRotation(const double S[3][3], double R[3][3]) {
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
inline void alignPositions(const std::vector<PoseD>& est, const std::vector<PoseD>& truth, double R[3][3],
                           double t[3]) {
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
inline void alignOrientations(const std::vector<PoseD>& est, const std::vector<PoseD>& truth, double R[3][3]) {
    double S[3][3] = {};
    for (size_t i = 0; i < est.size(); ++i)
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b)
                for (int k = 0; k < 3; ++k) S[a][b] += est[i].R[a][k] * truth[i].R[b][k];
    bestRotation(S, R);
}

inline double degreesBetween(const double u[3], const double v[3]) {
    const double c = u[0] * v[0] + u[1] * v[1] + u[2] * v[2];
    const double x[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    return std::atan2(std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]), c) * 180.0 / M_PI;
}

struct Errors {
    double positionRmse;
    double rotationRmseDeg;
};

// Per frame, the position error after the rigid alignment of the positions
// and the orientation error (degrees) after the rotation that aligns the
// orientations. The rotation fitted to positions is poorly determined on this
// short, nearly flat path (its spread across the plane is a centimetre or two,
// and the rest at one end weighs it): a few millimetres of drift in the first
// motion turn it by more than a degree, which would then count as an
// orientation error of every frame.
inline void alignedPoseErrors(const std::vector<PoseD>& est, const std::vector<PoseD>& truth,
                              std::vector<double>& position, std::vector<double>& rotationDeg) {
    double R[3][3], t[3], Ro[3][3];
    alignPositions(est, truth, R, t);
    alignOrientations(est, truth, Ro);
    position.resize(est.size());
    rotationDeg.resize(est.size());
    for (size_t i = 0; i < est.size(); ++i) {
        double trace = 0.0, sp = 0.0;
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
        position[i] = std::sqrt(sp);
        rotationDeg[i] = std::acos(c) * 180.0 / M_PI;
    }
}

// The RMSE of both.
inline Errors alignedErrors(const std::vector<PoseD>& est, const std::vector<PoseD>& truth) {
    std::vector<double> position, rotationDeg;
    alignedPoseErrors(est, truth, position, rotationDeg);
    double sp = 0.0, sr = 0.0;
    for (size_t i = 0; i < est.size(); ++i) {
        sp += position[i] * position[i];
        sr += rotationDeg[i] * rotationDeg[i];
    }
    return Errors{std::sqrt(sp / double(est.size())), std::sqrt(sr / double(est.size()))};
}

// The largest angle, over the frames, between the estimated and the true
// gravity direction in the body: no alignment involved, so a tilt the
// orientation alignment would take away still counts. The library's pose is
// gravity-aligned with gravity along its -x axis, the truth's world along -z.
inline double largestTiltDeg(const std::vector<PoseD>& est, const std::vector<PoseD>& truth) {
    double largest = 0.0;
    for (size_t i = 0; i < est.size(); ++i) {
        const double upEst[3] = {est[i].R[0][0], est[i].R[0][1], est[i].R[0][2]};
        const double upTrue[3] = {truth[i].R[2][0], truth[i].R[2][1], truth[i].R[2][2]};
        largest = std::max(largest, degreesBetween(upEst, upTrue));
    }
    return largest;
}

// The body pose of the truth at a time stamp.
inline PoseD truthAt(const VkSequence::Sequence& sequence, int64_t timeNs) {
    const VkSequence::BodyState b = sequence.trajectory().at(sequence.secondsOf(timeNs));
    PoseD p;
    for (size_t a = 0; a < 3; ++a) {
        p.t[a] = b.p_WB.getItem(a);
        for (size_t k = 0; k < 3; ++k) p.R[a][k] = b.R_WB.getItem(a, k);
    }
    return p;
}

}  // namespace VkSequence

#endif
