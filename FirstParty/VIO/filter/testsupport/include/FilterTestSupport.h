// Test helpers of the filter core: parameters with chosen calibration switches,
// a state manager reset to a known state, random symmetric positive definite
// covariances, and dense double-precision references.
#ifndef VIO_TESTS_FILTERTESTSUPPORT_H
#define VIO_TESTS_FILTERTESTSUPPORT_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "AR/Common/SensorMeasurement.h"
#include "VIO/common/SensorFusionParameters.h"
#include "VIO/filter/SlidingWindowManager.h"
#include "VIO/filter/StateManager.h"

namespace FilterTest {

using VIO::Mnxn;
using VIO::SFType;

inline VIO::SensorFusionParameters makeParams(bool allCalibration) {
    VIO::SensorFusionParameters params;
    params.Autocal.setAll(allCalibration);
    return params;
}

// A manager reset to the identity pose at rest with gravity (0, 0, -9.81).
inline std::unique_ptr<VIO::StateManager> makeStateManager(const VIO::SensorFusionParameters& params) {
    std::unique_ptr<VIO::StateManager> manager(new VIO::StateManager());
    manager->setParameters(&params, nullptr);
    manager->resetStateAndCovariance(VIO::SE3Pose(), VIO::V3(0.0f, 0.0f, 0.0f), VIO::V3(0.0f, 0.0f, -9.81f), true);
    return manager;
}

// Adds clones and features (well inside their limits) to a reset manager.
inline void addClonesAndFeatures(VIO::StateManager& manager, int clones, int features) {
    VIO::SlidingWindowManager window(manager);
    for (int i = 0; i < clones; ++i) window.appendIMUState();
    for (int j = 0; j < features; ++j) {
        manager.appendNewFeature(VIO::V3(0.1f * float(j), -0.05f * float(j), 1.0f + 0.1f * float(j)), 0.2f,
                                 VIO::M2x2(1e-4f, 0.0f, 0.0f, 1e-4f));
    }
}

// Row-major n x n in double.
struct Dense {
    explicit Dense(size_t n, size_t m = 0) : rows(n), cols(m == 0 ? n : m), v(rows * cols, 0.0) {}
    double& operator()(size_t r, size_t c) { return v[r * cols + c]; }
    double operator()(size_t r, size_t c) const { return v[r * cols + c]; }
    size_t rows;
    size_t cols;
    std::vector<double> v;
};

inline Dense multiply(const Dense& a, const Dense& b) {
    Dense out(a.rows, b.cols);
    for (size_t i = 0; i < a.rows; ++i) {
        for (size_t k = 0; k < a.cols; ++k) {
            for (size_t j = 0; j < b.cols; ++j) out(i, j) += a(i, k) * b(k, j);
        }
    }
    return out;
}

inline Dense transpose(const Dense& a) {
    Dense out(a.cols, a.rows);
    for (size_t i = 0; i < a.rows; ++i) {
        for (size_t j = 0; j < a.cols; ++j) out(j, i) = a(i, j);
    }
    return out;
}

// Inverse by Gauss-Jordan elimination with partial pivoting.
inline Dense inverse(const Dense& a) {
    const size_t n = a.rows;
    Dense m = a;
    Dense inv(n);
    for (size_t i = 0; i < n; ++i) inv(i, i) = 1.0;
    for (size_t c = 0; c < n; ++c) {
        size_t pivot = c;
        for (size_t r = c + 1; r < n; ++r) {
            if (std::fabs(m(r, c)) > std::fabs(m(pivot, c))) pivot = r;
        }
        for (size_t k = 0; k < n; ++k) {
            std::swap(m(c, k), m(pivot, k));
            std::swap(inv(c, k), inv(pivot, k));
        }
        const double d = m(c, c);
        for (size_t k = 0; k < n; ++k) {
            m(c, k) /= d;
            inv(c, k) /= d;
        }
        for (size_t r = 0; r < n; ++r) {
            if (r == c) continue;
            const double f = m(r, c);
            for (size_t k = 0; k < n; ++k) {
                m(r, k) -= f * m(c, k);
                inv(r, k) -= f * inv(c, k);
            }
        }
    }
    return inv;
}

// A well-conditioned random covariance: B*B^T/n + 0.05*I, entries around 0.1.
inline Dense randomSPD(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-0.5, 0.5);
    Dense b(n);
    for (double& x : b.v) x = u(rng);
    Dense p = multiply(b, transpose(b));
    for (size_t i = 0; i < n; ++i) {
        for (size_t j = 0; j < n; ++j) p(i, j) = p(i, j) / double(n) + (i == j ? 0.05 : 0.0);
    }
    return p;
}

// Writes the full symmetric matrix into the top-left of P (rounded to float).
inline void store(Mnxn& P, const Dense& d) {
    for (size_t i = 0; i < d.rows; ++i) {
        for (size_t j = 0; j < d.cols; ++j) P[i][j] = SFType(d(i, j));
    }
}

inline Dense load(const Mnxn& P, size_t n) {
    Dense d(n);
    for (size_t i = 0; i < n; ++i) {
        for (size_t j = 0; j < n; ++j) d(i, j) = P[i][j];
    }
    return d;
}

}  // namespace FilterTest

#endif
