// The robust plane fit: both initial fits, the early exit on planar data, the
// rejection of points off the plane and the refusals.
#include "AR/CV/Plane.h"

#include "VkTest/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using AR::CV::Plane;
using AR::Math::Vec3F;

// Points of the plane z = a*x + b*y + c on a grid.
std::vector<Vec3F> planeGrid(float a, float b, float c, int side) {
    std::vector<Vec3F> points;
    for (int j = 0; j < side; ++j) {
        for (int i = 0; i < side; ++i) {
            const float x = 0.01f * static_cast<float>(i - side / 2), y = 0.01f * static_cast<float>(j - side / 2);
            points.push_back(Vec3F(x, y, a * x + b * y + c));
        }
    }
    return points;
}

// The unit normal of z = a*x + b*y + c with a positive z component.
void expectNormalOf(float a, float b, const float* normal, float tolerance) {
    const float len = std::sqrt(a * a + b * b + 1.0f);
    const float s = normal[2] < 0.0f ? -1.0f : 1.0f;
    EXPECT_NEAR(s * normal[0], -a / len, tolerance);
    EXPECT_NEAR(s * normal[1], -b / len, tolerance);
    EXPECT_NEAR(s * normal[2], 1.0f / len, tolerance);
}

TEST(PlaneTest, PlanarDataTakesTheEarlyExitWithAllPointsInliers) {
    const std::vector<Vec3F> points = planeGrid(0.3f, -0.2f, 1.0f, 5);
    Plane::RobustFittingTemp<float> tmp;
    for (int mode : {0, 1}) {
        float centre[3], normal[3];
        VkTest::LogCapture log;
        EXPECT_EQ(Plane::fitFromPointsRobustly(points.data(), 25, centre, normal, tmp, 1, false, mode), 25) << mode;
        EXPECT_EQ(log.countEnding("INFO: Plane::fitFromPointsRobustly(): early exit, data fits the plane"), 1);
        expectNormalOf(0.3f, -0.2f, normal, 1e-4f);
        EXPECT_NEAR(centre[2], 1.0f, 1e-5f);
    }
}

TEST(PlaneTest, AnOutlierIsDroppedAndTheRefitFollowsThePlane) {
    std::vector<Vec3F> points = planeGrid(0.1f, 0.4f, 2.0f, 6);
    // Small checkerboard noise (no tilt of its own) keeps the fit off the early exit.
    for (size_t i = 0; i < points.size(); ++i) {
        points[i] = Vec3F(points[i].getItem(0), points[i].getItem(1),
                          points[i].getItem(2) + (((i % 6) + (i / 6)) % 2 ? 0.002f : -0.002f));
    }
    points[7] = Vec3F(points[7].getItem(0), points[7].getItem(1), points[7].getItem(2) + 0.5f);
    Plane::RobustFittingTemp<float> tmp;
    float centre[3], normal[3];
    VkTest::LogCapture quiet;
    const int inliers = Plane::fitFromPointsRobustly(points.data(), 36, centre, normal, tmp, 1, false, 1);
    // Threshold: the 90 % quantile, k = trunc(35 * 0.9) = 31 of the sorted distances.
    EXPECT_GE(inliers, 28);
    EXPECT_LE(inliers, 35);
    for (int idx : std::vector<int>(tmp.indices.begin(), tmp.indices.end())) EXPECT_NE(idx, 7);
    expectNormalOf(0.1f, 0.4f, normal, 2e-2f);
}

TEST(PlaneTest, Refusals) {
    const std::vector<Vec3F> points = planeGrid(0.0f, 0.0f, 1.0f, 3);
    Plane::RobustFittingTemp<float> tmp;
    float centre[3], normal[3];
    EXPECT_EQ(Plane::fitFromPointsRobustly(points.data(), 2, centre, normal, tmp, 1, false, 1), -1);
    EXPECT_EQ(Plane::fitFromPointsRobustly(points.data(), 9, centre, normal, tmp, 1, false, 2), -1);
    // All on one line: the second pivot is zero.
    std::vector<Vec3F> line;
    for (int i = 0; i < 5; ++i) line.push_back(Vec3F(0.1f * i, 0.0f, 1.0f));
    EXPECT_EQ(Plane::fitFromPointsRobustly(line.data(), 5, centre, normal, tmp, 1, false, 1), -1);
    // No iterations: the plain fit, all points counted.
    EXPECT_EQ(Plane::fitFromPointsRobustly(points.data(), 9, centre, normal, tmp, 0, false, 1), 9);
}

}  // namespace
