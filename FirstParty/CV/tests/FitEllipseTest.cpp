#include "AR/CV/Geometry/FitEllipse.h"

#include "AR/Common/Vector.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

typedef AR::Math::Vector<float, 2> Vec2;
typedef AR::Math::Matrix<float, 2, 2> Mat2;
typedef AR::Common::Vector<Vec2> Points;

// n points on the ellipse with semi-axes a, b, turned by angle, around (cx, cy).
Points ellipsePoints(int n, float cx, float cy, float a, float b, float angle) {
    Points p;
    for (int i = 0; i < n; ++i) {
        const double t = 2 * M_PI * i / n;
        const double u = a * std::cos(t), v = b * std::sin(t);
        p.push_back(Vec2(float(cx + u * std::cos(angle) - v * std::sin(angle)),
                         float(cy + u * std::sin(angle) + v * std::cos(angle))));
    }
    return p;
}

TEST(FitEllipse, RecoversCentreAndShapeOfARotatedEllipse) {
    const float a = 7, b = 4, angle = 0.5f;
    const Points p = ellipsePoints(40, 30.3f, 17.6f, a, b, angle);
    Vec2 centre;
    Mat2 Q;
    ASSERT_TRUE(AR::CV::fitEllipse(p, centre, Q));
    EXPECT_NEAR(30.3f, centre.getItem(0), 1e-3);
    EXPECT_NEAR(17.6f, centre.getItem(1), 1e-3);
    // The true shape R diag(1/a^2, 1/b^2) R^T, compared up to the fit's scale.
    const double c = std::cos(angle), s = std::sin(angle);
    const double m00 = c * c / (a * a) + s * s / (b * b);
    const double m01 = c * s * (1 / (a * a) - 1 / (b * b));
    const double m11 = s * s / (a * a) + c * c / (b * b);
    const double scale = Q.getItem(0, 0) / m00;
    EXPECT_GT(scale, 0);
    EXPECT_NEAR(m01, Q.getItem(0, 1) / scale, 1e-3 * m00);
    EXPECT_NEAR(m01, Q.getItem(1, 0) / scale, 1e-3 * m00);
    EXPECT_NEAR(m11, Q.getItem(1, 1) / scale, 1e-3 * m00);
}

TEST(FitEllipse, CircleShapeIsThatOfTheUnitCoefficientVector) {
    // Scaled to unit spread the circle becomes X^2 + Y^2 = 4, whose unit coefficient
    // vector has a0 = 1/sqrt(18); the scale 2/r per axis gives Q = 4/(sqrt(18) r^2) I.
    const float r = 5;
    const Points p = ellipsePoints(36, 12, 9, r, r, 0);
    Vec2 centre;
    Mat2 Q;
    ASSERT_TRUE(AR::CV::fitEllipse(p, centre, Q));
    const double want = 4 / (std::sqrt(18.0) * r * r);
    EXPECT_NEAR(want, Q.getItem(0, 0), 1e-3 * want);
    EXPECT_NEAR(want, Q.getItem(1, 1), 1e-3 * want);
    EXPECT_NEAR(0, Q.getItem(0, 1), 1e-4 * want);
}

TEST(FitEllipse, RefusesFewPointsAndOtherConics) {
    Vec2 centre(-1.f, -1.f);
    Mat2 Q(1.f, 2.f, 3.f, 4.f);
    const Points four = ellipsePoints(4, 10, 10, 3, 2, 0);
    EXPECT_FALSE(AR::CV::fitEllipse(four, centre, Q));
    Points hyperbola;
    for (int i = -6; i <= 6; ++i) {
        const float t = 0.3f * float(i);
        hyperbola.push_back(Vec2(10 + 3 * std::cosh(t), 10 + 2 * std::sinh(t)));
        hyperbola.push_back(Vec2(10 - 3 * std::cosh(t), 10 + 2 * std::sinh(t)));
    }
    EXPECT_FALSE(AR::CV::fitEllipse(hyperbola, centre, Q));
    EXPECT_EQ(Vec2(-1.f, -1.f), centre);
    EXPECT_EQ(1.f, Q.getItem(0, 0));
}

}  // namespace
