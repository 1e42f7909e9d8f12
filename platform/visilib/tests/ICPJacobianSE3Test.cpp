/*
 * Checks the kernel that pairs 3D points with a depth map and returns an error, a residual and six
 * Jacobian terms per point. The local reference transforms a point, projects it to a pixel, reads
 * the depth there and back-projects it, all in double precision. The first test compares the two
 * over random points, including points behind the camera and pixels without depth. The second
 * covers refused arguments and the empty cases that are accepted.
 */
#include "visilib_align.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace {

// For a point without a pair the numbers stay zero. The kernel differs in one respect: it reports
// an infinite error for such a point.
struct Terms {
    bool paired;
    double error, residual, J[6];
};

// The pairing and the terms written out in double precision.
Terms reference(const std::vector<uint16_t>& depth, int w, int h, int pitch, const float* p, const float* T,
                const float* K) {
    Terms out{false, 0, 0, {0, 0, 0, 0, 0, 0}};
    // T is a 3x4 matrix stored by rows, with the translation in entries 3, 7 and 11.
    const double x = double(T[0]) * p[0] + double(T[1]) * p[1] + double(T[2]) * p[2] + T[3];
    const double y = double(T[4]) * p[0] + double(T[5]) * p[1] + double(T[6]) * p[2] + T[7];
    const double z = double(T[8]) * p[0] + double(T[9]) * p[1] + double(T[10]) * p[2] + T[11];
    // Written as a negation so that a NaN is rejected too, and placed before the divisions by z.
    if (!(z > 0)) return out;
    const double uf = K[0] * (x / z) + K[2] + 0.5, vf = K[1] * (y / z) + K[3] + 0.5;
    const int u = int(std::trunc(uf)), v = int(std::trunc(vf));
    // Truncation goes toward zero, so a uf between -1 and 0 still lands on column 0 and counts as
    // inside; values of -1 or less do not.
    if (!(uf > -1 && vf > -1) || u >= w || v >= h) return out;
    // A stored depth of 1000 becomes 1.0. The pitch here counts entries, while the kernel takes
    // its stride in bytes.
    const double d = depth[size_t(v) * size_t(pitch) + size_t(u)] * 0.001;
    if (!(d > 0)) return out;
    // Back-projection starts from the whole pixel (u, v), not from the fractional projection, so
    // even a point lying on the surface can keep a small offset.
    const double P[3] = {d * (u - K[2]) / K[0], d * (v - K[3]) / K[1], d};
    const double q[3] = {x, y, z};
    double n[3];
    // The normal is a direction, so it is rotated but not translated.
    for (int i = 0; i < 3; ++i) n[i] = double(T[4 * i]) * p[3] + double(T[4 * i + 1]) * p[4] + double(T[4 * i + 2]) * p[5];
    out.paired = true;
    for (int i = 0; i < 3; ++i) {
        out.error += (P[i] - q[i]) * (P[i] - q[i]);
        out.residual += (P[i] - q[i]) * n[i];
        out.J[i] = n[i];
    }
    // The last three terms are the cross product q x n, the derivative of the residual's plane
    // distance with respect to rotation.
    out.J[3] = q[1] * n[2] - q[2] * n[1];
    out.J[4] = q[2] * n[0] - q[0] * n[2];
    out.J[5] = q[0] * n[1] - q[1] * n[0];
    return out;
}

TEST(ICPJacobianSE3, MatchesTheTermsWrittenOut) {
    const int w = 40, h = 30, pitch = 43;
    std::mt19937 random(60);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::vector<uint16_t> depth(size_t(pitch) * h);
    // About one pixel in five has no depth; the rest lie between 0.8 and 1.999 after scaling.
    for (uint16_t& d : depth) d = uint16_t(random() % 5 == 0 ? 0 : 800 + random() % 1200);
    const float c = std::cos(0.2f), s = std::sin(0.2f);
    const float T[12] = {c, 0, s, 0.05f, 0, 1, 0, -0.02f, -s, 0, c, 0.1f};
    // The last two entries are the reciprocals of the first two and have to change with them. The
    // reference divides by K[0] and K[1] instead.
    const float K[6] = {35.0f, 36.0f, 19.5f, 15.0f, 1.0f / 35.0f, 1.0f / 36.0f};
    const int n = 400;
    std::vector<float> points(6 * n);
    for (int k = 0; k < n; ++k) {
        float* p = &points[6 * size_t(k)];
        p[0] = 1.2f * unit(random);
        p[1] = 1.0f * unit(random);
        // Every 37th point starts at z = -0.5. The transform can raise that to about -0.15 at
        // most, so these points stay behind the camera and must not be paired.
        p[2] = k % 37 == 0 ? -0.5f : 1.4f + 0.6f * unit(random);
        const float a = unit(random), b = unit(random), l = std::sqrt(a * a + b * b + 1.0f);
        p[3] = a / l;
        p[4] = b / l;
        p[5] = 1.0f / l;
    }
    // Filled with -1 so that unpaired points pass only if the kernel writes their infinity and
    // zeros.
    std::vector<float> errors(n, -1.0f), residuals(n, -1.0f), J(6 * n, -1.0f);
    ASSERT_EQ(0, vslICPJacobianErrorSE3f32(depth.data(), w, h, pitch * 2, points.data(), n, T, K, 0.01f,
                                           errors.data(), residuals.data(), J.data()));
    int paired = 0, behind = 0;
    for (int k = 0; k < n; ++k) {
        SCOPED_TRACE(k);
        const Terms t = reference(depth, w, h, pitch, &points[6 * size_t(k)], T, K);
        if (!t.paired) {
            EXPECT_EQ(errors[size_t(k)], std::numeric_limits<float>::infinity());
            EXPECT_EQ(residuals[size_t(k)], 0.0f);
            for (int i = 0; i < 6; ++i) EXPECT_EQ(J[6 * size_t(k) + size_t(i)], 0.0f);
            behind += points[6 * size_t(k) + 2] < 0 ? 1 : 0;
            continue;
        }
        ++paired;
        EXPECT_NEAR(errors[size_t(k)], t.error, 1e-5 * (1 + t.error));
        EXPECT_NEAR(residuals[size_t(k)], t.residual, 1e-5);
        for (int i = 0; i < 6; ++i) EXPECT_NEAR(J[6 * size_t(k) + size_t(i)], t.J[i], 1e-5);
    }
    // Guards against a scene in which hardly anything pairs and the comparisons above prove
    // little.
    EXPECT_GT(paired, n / 3);
    // Indices 0, 37, ..., 370 make 11 points, and (400 + 36) / 37 = 11.
    EXPECT_EQ(behind, (n + 36) / 37);
}

TEST(ICPJacobianSE3, RefusesMissingBuffersAndShortStrides) {
    const uint16_t depth[4] = {1000, 1000, 1000, 1000};
    const float p[6] = {0, 0, 1, 0, 0, 1};
    const float T[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    const float K[6] = {2, 2, 1, 1, 0.5f, 0.5f};
    float e = 0, r = 0, J[6];
    // The point (0, 0, 1) projects to pixel (1, 1), whose depth 1000 back-projects to the same
    // point, hence zero error.
    EXPECT_EQ(0, vslICPJacobianErrorSE3f32(depth, 2, 2, 4, p, 1, T, K, 1.0f, &e, &r, J));
    EXPECT_NEAR(e, 0.0f, 1e-12f);
    // With no points to process, null buffers are accepted; the next call has one point and is
    // refused for its null depth map.
    EXPECT_EQ(0, vslICPJacobianErrorSE3f32(nullptr, 2, 2, 4, nullptr, 0, T, K, 1.0f, nullptr, nullptr, nullptr));
    EXPECT_EQ(-1, vslICPJacobianErrorSE3f32(nullptr, 2, 2, 4, p, 1, T, K, 1.0f, &e, &r, J));
    // Two 16-bit entries need 4 bytes per row, so a stride of 3 is too short.
    EXPECT_EQ(-1, vslICPJacobianErrorSE3f32(depth, 2, 2, 3, p, 1, T, K, 1.0f, &e, &r, J));
    EXPECT_EQ(-1, vslICPJacobianErrorSE3f32(depth, 2, 2, 4, p, 1, T, K, 1.0f, &e, nullptr, J));
    // An empty map pairs nothing.
    EXPECT_EQ(0, vslICPJacobianErrorSE3f32(nullptr, 0, 0, 0, p, 1, T, K, 1.0f, &e, &r, J));
    EXPECT_EQ(e, std::numeric_limits<float>::infinity());
}

}  // namespace
