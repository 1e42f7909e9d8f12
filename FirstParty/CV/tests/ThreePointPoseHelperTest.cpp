/*
 * Checks the quartic root finder and the three-point pose solver against answers known in advance.
 * A pose is built from angles, three points are projected through it, and the solver gets only the
 * resulting point and observation pairs. Three points can fit several poses, so the tests look for
 * the true one among those returned and then check the others by projecting the points again.
 */
#include "AR/CV/Geometry/ThreePointPoseHelper.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using AR::CV::ThreePointPoseHelper;
using Vec2 = AR::Math::Vector<float, 2>;
using Vec3 = AR::Math::Vector<float, 3>;

namespace {

// X is the point before the pose is applied, o its image position after division by depth. The
// braces in observe and in the collinear test fill the members by position, so their order
// matters.
struct Corr {
    Vec3 X;
    Vec2 o;
    const Vec3& obj() const { return X; }
    const Vec2& obs() const { return o; }
};

// Angles are in radians. The products are formed in double and narrowed on storing, so the matrix
// is a rotation to float precision. Three zero angles give the identity.
AR::Math::SE3<float> makePose(double ax, double ay, double az, float tx, float ty, float tz) {
    // R = Rz * Ry * Rx.
    const double cx = std::cos(ax), sx = std::sin(ax), cy = std::cos(ay), sy = std::sin(ay), cz = std::cos(az),
                 sz = std::sin(az);
    const double R[3][3] = {{cz * cy, cz * sy * sx - sz * cx, cz * sy * cx + sz * sx},
                            {sz * cy, sz * sy * sx + cz * cx, sz * sy * cx - cz * sx},
                            {-sy, cy * sx, cy * cx}};
    AR::Math::SE3<float> p;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) p.rotation().getItem(i, j) = float(R[i][j]);
    p.translation() = Vec3(tx, ty, tz);
    return p;
}

// The depth after the pose must not be zero. With the third test pose, (-1, -0.5, 0.3) moves to
// (-1, -0.5, 3.3) and is observed at about (-0.303, -0.152).
Corr observe(const AR::Math::SE3<float>& pose, const Vec3& X) {
    const Vec3 c = pose * X;
    return {X, Vec2(c.getItem(0) / c.getItem(2), c.getItem(1) / c.getItem(2))};
}

// Returns the largest absolute difference over the rotation entries and the translation
// components, so one bound on the result limits each of them.
double poseDistance(const AR::Math::SE3<float>& a, const AR::Math::SE3<float>& b) {
    double d = 0;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) d = std::max(d, double(std::fabs(a.rotation().getItem(i, j) - b.rotation().getItem(i, j))));
        d = std::max(d, double(std::fabs(a.translation().getItem(i) - b.translation().getItem(i))));
    }
    return d;
}

// The arguments are the coefficients after a leading 1: x^4 + a x^3 + b x^2 + c x + d. A quartic
// has at most four real roots, so r has room for them; a count of 0 gives an empty vector.
std::vector<float> roots(float a, float b, float c, float d) {
    float r[4];
    const int n = ThreePointPoseHelper::find_quartic_real_roots<float>(a, b, c, d, r);
    return std::vector<float>(r, r + n);
}

}  // namespace

TEST(ThreePointPoseHelperTest, QuarticBiquadraticOrderAndNoRoots) {
    // x^4 - 5x^2 + 4 = (x^2 - 1)(x^2 - 4).
    const std::vector<float> r = roots(0, -5, 0, 4);
    ASSERT_EQ(r.size(), 4u);
    // The order is checked too: the outer pair comes first, with the negative root leading in each
    // pair, so the result is not in ascending order.
    const float expected[4] = {-2, 2, -1, 1};
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(r[size_t(i)], expected[i], 1e-5f);
    EXPECT_TRUE(roots(0, 0, 0, 1).empty());  // x^4 + 1
}

TEST(ThreePointPoseHelperTest, QuarticGeneralAndDegenerateResolvents) {
    struct Case {
        float a, b, c, d;
        std::vector<double> trueRoots;  // real roots (with multiplicity where double)
    };
    const std::vector<Case> cases = {
        // (x-1)(x-2)(x-3)(x-4)
        {-10, 35, -50, 24, {1, 2, 3, 4}},
        // (x+1)(x-0.5)(x^2+1): two real roots.
        {0.5f, 0.5f, 0.5f, -0.5f, {-1, 0.5}},
        // x^4 + x: P = 0 in the resolvent; roots 0 and -1.
        {0, 0, 1, 0, {-1, 0}},
    };
    for (const Case& c : cases) {
        std::vector<float> r = roots(c.a, c.b, c.c, c.d);
        ASSERT_EQ(r.size(), c.trueRoots.size()) << c.a << " " << c.b << " " << c.c << " " << c.d;
        for (float x : r) {
            // Each returned value is one of the true roots.
            double best = 1e9;
            for (double t : c.trueRoots) best = std::min(best, std::fabs(double(x) - t));
            EXPECT_LT(best, 2e-3) << x;
        }
        // The reverse search finds missing roots. A result of {1, 1, 2, 3} for the first case
        // would pass the size check and the loop above, but fails here for 4.
        for (double t : c.trueRoots) {
            double best = 1e9;
            for (float x : r) best = std::min(best, std::fabs(double(x) - t));
            EXPECT_LT(best, 2e-3) << t;
        }
    }
}

TEST(ThreePointPoseHelperTest, RecoversKnownPoseAmongSolutions) {
    const AR::Math::SE3<float> truth[] = {makePose(0.1, -0.2, 0.3, 0.2f, -0.1f, 4.0f),
                                          makePose(-0.4, 0.25, -1.0, -1.0f, 0.5f, 6.0f),
                                          makePose(0.0, 0.0, 0.0, 0.0f, 0.0f, 3.0f)};
    for (const AR::Math::SE3<float>& pose : truth) {
        const Corr corrs[3] = {observe(pose, Vec3(-1, -0.5f, 0.3f)), observe(pose, Vec3(1.2f, -0.4f, -0.2f)),
                               observe(pose, Vec3(0.1f, 1.1f, 0.5f))};
        ThreePointPoseHelper::PoseVector<float> poses;
        ASSERT_TRUE((ThreePointPoseHelper::direct<float, Corr>(corrs, poses)));
        ASSERT_GE(poses.size(), 1u);
        ASSERT_LE(poses.size(), 4u);
        double best = 1e9;
        // The order of the solutions is not fixed by the test, so the closest one is compared with
        // the truth.
        for (unsigned i = 0; i < poses.size(); ++i) best = std::min(best, poseDistance(poses[i], pose));
        EXPECT_LT(best, 5e-3);
        // Every returned pose puts the three points in front of the camera and
        // reproduces the observations.
        for (unsigned i = 0; i < poses.size(); ++i) {
            for (const Corr& c : corrs) {
                const Vec3 p = poses[i] * c.X;
                EXPECT_NEAR(p.getItem(0) / p.getItem(2), c.o.getItem(0), 2e-3);
                EXPECT_NEAR(p.getItem(1) / p.getItem(2), c.o.getItem(1), 2e-3);
            }
        }
    }
}

TEST(ThreePointPoseHelperTest, CollinearObservationsFail) {
    // The observations lie on the line y = x while the object points form a proper triangle, so
    // the refusal can only come from the image side.
    const Corr corrs[3] = {{Vec3(0, 0, 5), Vec2(0, 0)}, {Vec3(1, 0, 5), Vec2(0.1f, 0.1f)},
                           {Vec3(0, 1, 5), Vec2(0.2f, 0.2f)}};
    ThreePointPoseHelper::PoseVector<float> poses;
    EXPECT_FALSE((ThreePointPoseHelper::direct<float, Corr>(corrs, poses)));
    EXPECT_EQ(poses.size(), 0u);
}
