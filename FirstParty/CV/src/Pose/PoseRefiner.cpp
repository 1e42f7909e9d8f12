/*
 * Improves a rigid pose step by step against the constraints supplied by an
 * AbstractPoseConstraint, as a damped Gauss-Newton loop. Each pass of refine() collects a 6 x 6
 * system from the constraint, solves it by Cholesky and hands the six-number step to
 * updatePoseFromDelta(), which turns it into a rigid motion and applies it to the pose. The
 * members pose, normalMatrix, iterations and the two errors carry the running state and keep their
 * last values when refine() returns.
 */
#include "AR/CV/Pose/PoseRefiner.h"

#include "AR/Common/Logger.h"

#include <cmath>

namespace AR {
namespace CV {

namespace {

template <class PREC>
bool hasNaN(const Math::SE3<PREC>& pose) {
    for (size_t i = 0; i < 3; ++i) {
        if (std::isnan(pose.translation().getItem(i))) return true;
        for (size_t j = 0; j < 3; ++j)
            if (std::isnan(pose.rotation().getItem(i, j))) return true;
    }
    return false;
}

}  // namespace

template <class PREC>
bool PoseRefiner<PREC>::updatePoseFromDelta(Math::SE3<PREC>& pose, const Math::Vector<PREC, 6>& delta) {
    for (size_t i = 0; i < 6; ++i)
        if (std::isnan(delta.getItem(i))) return false;
    if (hasNaN(pose)) return false;
    const Math::Vector<PREC, 3> v(delta.getItem(0), delta.getItem(1), delta.getItem(2));
    const Math::Vector<PREC, 3> w(delta.getItem(3), delta.getItem(4), delta.getItem(5));
    const PREC theta = std::sqrt(dot(w, w));
    Math::Matrix<PREC, 3, 3> dR = Math::IdentityMatrix(3);
    Math::Vector<PREC, 3> dt = v;
    if (theta > PREC(0)) {
        PREC alpha, beta, gamma;
        // The closed forms lose precision when a tiny difference is divided by theta squared, so
        // below 0.01 two series terms are used instead. At theta = 0.006, alpha becomes 1 -
        // 0.000036 / 6 = 0.999994.
        if (theta >= PREC(0.01)) {
            alpha = std::sin(theta) / theta;
            beta = (PREC(1) - std::cos(theta)) / (theta * theta);
            gamma = (PREC(1) - alpha) / (theta * theta);
        } else {
            const PREC t2 = theta * theta;
            alpha = PREC(1) - t2 / PREC(6);
            beta = PREC(0.5) - t2 / PREC(24);
            gamma = PREC(1) / PREC(6) - t2 / PREC(120);
        }
        Math::Matrix<PREC, 3, 3> W;
        W.getItem(0, 0) = 0, W.getItem(0, 1) = -w.getItem(2), W.getItem(0, 2) = w.getItem(1);
        W.getItem(1, 0) = w.getItem(2), W.getItem(1, 1) = 0, W.getItem(1, 2) = -w.getItem(0);
        W.getItem(2, 0) = -w.getItem(1), W.getItem(2, 1) = w.getItem(0), W.getItem(2, 2) = 0;
        const Math::Matrix<PREC, 3, 3> W2 = W * W;
        for (size_t i = 0; i < 3; ++i)
            for (size_t j = 0; j < 3; ++j) dR.getItem(i, j) += alpha * W.getItem(i, j) + beta * W2.getItem(i, j);
        const Math::Vector<PREC, 3> wv = cross(w, v);
        dt = v + beta * wv + gamma * cross(w, wv);
    }
    // The step multiplies from the left, so it acts after the current pose. From here on pose is
    // overwritten even if the last NaN test returns false, while the tests at the top leave it
    // untouched.
    pose = Math::SE3<PREC>(dR, dt) * pose;
    return !hasNaN(pose);
}

template <class PREC>
bool PoseRefiner<PREC>::refine(const Math::SE3<PREC>& startPose, AbstractPoseConstraint<PREC>& constraint) {
    pose = startPose;
    const PREC e = constraint.evaluatePose(pose, useWeightedError);
    initialError = finalError = e;
    iterations = 1;
    // With no passes allowed, both errors are equal and iterations stays 1.
    if (maxIterations <= 0) return true;
    for (;;) {
        const Math::SE3<PREC> previous = pose;
        Math::Vector<PREC, 6> g;
        for (size_t i = 0; i < 6; ++i) {
            g.getItem(i) = PREC(0);
            for (size_t j = 0; j < 6; ++j) normalMatrix.getItem(i, j) = PREC(0);
        }
        constraint.addConstraints(pose, normalMatrix, g);
        // This damping bounds the step in directions the constraints leave open. With no
        // constraints the matrix is the identity, g is zero and the pose stays put.
        for (size_t i = 0; i < 6; ++i) normalMatrix.getItem(i, i) += PREC(1);
        // Cholesky of the upper triangle, L stored in the lower triangle.
        PREC diag[6];
        for (size_t j = 0; j < 6; ++j) {
            PREC d = normalMatrix.getItem(j, j);
            for (size_t k = 0; k < j; ++k) d -= normalMatrix.getItem(j, k) * normalMatrix.getItem(j, k);
            if (!(d > PREC(0))) {
                // A NaN pivot gives a NaN increment below, refused by the update.
                if (!std::isnan(d)) return false;
            }
            diag[j] = std::sqrt(d);
            for (size_t i = j + 1; i < 6; ++i) {
                // Reads the upper triangle, so addConstraints() need not fill the lower one. The
                // diagonal of L goes to diag because the matrix keeps its own.
                PREC s = normalMatrix.getItem(j, i);
                for (size_t k = 0; k < j; ++k) s -= normalMatrix.getItem(i, k) * normalMatrix.getItem(j, k);
                normalMatrix.getItem(i, j) = s / diag[j];
            }
        }
        PREC y[6];
        for (size_t i = 0; i < 6; ++i) {
            PREC s = g.getItem(i);
            for (size_t k = 0; k < i; ++k) s -= normalMatrix.getItem(i, k) * y[k];
            y[i] = s / diag[i];
        }
        Math::Vector<PREC, 6> delta;
        // The index is signed because an unsigned one could not end the countdown below zero.
        for (int i = 5; i >= 0; --i) {
            PREC s = y[i];
            for (int k = i + 1; k < 6; ++k) s -= normalMatrix.getItem(size_t(k), size_t(i)) * delta.getItem(size_t(k));
            delta.getItem(size_t(i)) = s / diag[i];
        }
        if (!updatePoseFromDelta(pose, delta)) return false;
        finalError = constraint.evaluatePose(pose, useWeightedError);
        PREC rt = 0, rr = 0;
        Math::getRelativeDistance(previous, pose, rt, rr);
        AR_LOG_VERBOSE("Pose optimization iter: %d orig error: %f refined error: %f delta: %f", iterations,
                       double(initialError), double(finalError), double(std::sqrt(dot(delta, delta))));
        if (iterations >= minIterations && convergenceThreshold > (rt + rr) * PREC(0.5)) return true;
        // Convergence is tested first, so iterations tells the two endings apart: with a limit of
        // 5, converging on the fifth pass leaves 5 and running out leaves 6.
        if (iterations >= maxIterations) {
            ++iterations;
            return true;
        }
        ++iterations;
    }
}

template class PoseRefiner<float>;

}  // namespace CV
}  // namespace AR
