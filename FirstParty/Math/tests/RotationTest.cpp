/*
 * Tests rotations in 3D, rigid transforms in 3D and in the plane, and conversion to quaternions.
 * Expected values come from formulas written out here in double, chiefly Rodrigues' formula and a
 * direct measure of R^T R - I, so the library is not checked against itself. Exponentials are
 * compared with those references first, and later tests use them to build inputs for logarithms,
 * products and conversions. Exact comparisons mark results that must agree bit for bit; tolerances
 * cover rounding, and are wider for float.
 */
#include "AR/Math/Quaternion.h"
#include "AR/Math/Rotation.h"
#include "AR/Math/SE2.h"
#include "AR/Math/SE3.h"
#include "AR/Math/SO3.h"

#include "MathTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

using namespace AR::Math;
using MathTest::expectMatrixNear;
using MathTest::expectVectorNear;

namespace {

const double kPi = 3.14159265358979323846;

// Matrix arguments run row by row. A positive angle turns y towards z.
template <class T>
Matrix<T, 3, 3> rotationX(T a) {
    return Matrix<T, 3, 3>(1, 0, 0, 0, std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a));
}
// A positive angle turns z towards x, which is why the negative sine sits below the diagonal here
// and above it in the other two.
template <class T>
Matrix<T, 3, 3> rotationY(T a) {
    return Matrix<T, 3, 3>(std::cos(a), 0, std::sin(a), 0, 1, 0, -std::sin(a), 0, std::cos(a));
}
template <class T>
Matrix<T, 3, 3> rotationZ(T a) {
    return Matrix<T, 3, 3>(std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a), 0, 0, 0, 1);
}

// Rodrigues' formula written independently: cos(t) I + sin(t) [n]x + (1 - cos(t)) n n^T.
Matrix<double, 3, 3> rodrigues(const Vec3D& w) {
    const double t = std::sqrt(w.getItem(0) * w.getItem(0) + w.getItem(1) * w.getItem(1) + w.getItem(2) * w.getItem(2));
    Matrix<double, 3, 3> R(IdentityMatrix(3));
    // A zero vector has no axis; returning here avoids dividing by t.
    if (t == 0) return R;
    const double n[3] = {w.getItem(0) / t, w.getItem(1) / t, w.getItem(2) / t};
    // Cross-product matrix of the unit axis: K v = n x v.
    const double K[3][3] = {{0, -n[2], n[1]}, {n[2], 0, -n[0]}, {-n[1], n[0], 0}};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            R.getItem(i, j) = (i == j ? std::cos(t) : 0.0) + std::sin(t) * K[i][j] + (1 - std::cos(t)) * n[i] * n[j];
        }
    }
    return R;
}

// Largest absolute entry of R^T R - I, summed in double over pairs of columns. It is 0 for a
// perfect rotation and also for a reflection, so the determinant has to be checked separately.
template <class T>
double orthonormalityError(const Matrix<T, 3, 3>& R) {
    double worst = 0;
    for (size_t i = 0; i < 3; ++i) {
        for (size_t j = 0; j < 3; ++j) {
            double sum = 0;
            for (size_t k = 0; k < 3; ++k) sum += double(R.getItem(k, i)) * double(R.getItem(k, j));
            worst = std::fmax(worst, std::fabs(sum - (i == j ? 1.0 : 0.0)));
        }
    }
    return worst;
}

}  // namespace

// ---- exponential ----

TEST(SO3, ExpOfZeroIsTheIdentity) {
    EXPECT_EQ(Matrix33F(SO3<float>::exp(Vec3F(0, 0, 0))), Matrix33F(IdentityMatrix(3)));
    EXPECT_EQ(Matrix33F(SO3<float>()), Matrix33F(IdentityMatrix(3)));
}

TEST(SO3, ExpMatchesRodrigues) {
    // The angles run from 1e-7 to a half turn. The third, about 0.0037, lies below the float
    // switch to the closed form but above the double one, so the two precisions take different
    // branches.
    const Vec3D cases[] = {Vec3D(1e-7, 0, 0), Vec3D(3e-6, -2e-6, 1e-6), Vec3D(0.001, 0.002, -0.003),
                           Vec3D(0.3, -0.2, 0.1), Vec3D(0, 0, 2.5), Vec3D(-1.5, 2.0, 1.0), Vec3D(0, kPi, 0)};
    for (const Vec3D& w : cases) {
        expectMatrixNear(SO3<double>::exp(w), rodrigues(w), 1e-14, "double");
        expectMatrixNear(SO3<float>::exp(Vec3F(w)), rodrigues(w), 2e-6, "float");
    }
}

// Which coefficients exp uses on each side of its threshold, checked bit for bit
// against the two formulas written out here.
template <class T>
Matrix<T, 3, 3> expWithCoefficients(const Vector<T, 3>& w, bool series) {
    const T theta2 = w.getItem(0) * w.getItem(0) + w.getItem(1) * w.getItem(1) + w.getItem(2) * w.getItem(2);
    const T theta = std::sqrt(theta2);
    const T A = series ? T(1) + theta2 / T(-6) : std::sin(theta) / theta;
    // The series is needed near zero: in float at t = 1e-4, cos(t) rounds to 1 and the closed form
    // would give 0 instead of about 0.5.
    const T B = series ? T(0.5) + theta2 / T(-24) : (T(1) - std::cos(theta)) / theta2;
    const T x = w.getItem(0), y = w.getItem(1), z = w.getItem(2);
    // This is I + A [w]x + B [w]x^2 written out by entry. The results are compared bit for bit, so
    // the order of the terms and the way the coefficients are formed must stay in step with exp.
    Matrix<T, 3, 3> R(T(1) - B * (y * y + z * z), B * x * y - A * z, A * y + B * x * z, A * z + B * x * y,
                      T(1) - B * (x * x + z * z), B * y * z - A * x, B * x * z - A * y, A * x + B * y * z,
                      T(1) - B * (x * x + y * y));
    // The same correction step has to end this calculation, or the last bits would differ from
    // those of exp.
    enforceRotation(R);
    return R;
}

TEST(SO3, ExpSwitchesToTheClosedFormAtItsThreshold) {
    struct Case {
        double angle;
        bool series;
    };
    // An angle of 0.01 already belongs to the closed form; the series applies strictly below it.
    const Case floatCases[] = {{0.0099, true}, {0.0099999, true}, {0.01, false}, {0.0101, false}};
    for (const Case& c : floatCases) {
        // The factors 0.6 and 0.8 keep the length equal to the angle, as 0.36 + 0.64 = 1.
        const Vec3F w(float(c.angle * 0.6), 0.0f, float(c.angle * 0.8));
        EXPECT_EQ(Matrix33F(SO3<float>::exp(w)), expWithCoefficients(w, c.series)) << c.angle;
    }
    const Case doubleCases[] = {{0.99e-5, true}, {1.01e-5, false}, {0.5, false}};
    for (const Case& c : doubleCases) {
        const Vec3D w(0.0, c.angle, 0.0);
        EXPECT_EQ((Matrix<double, 3, 3>(SO3<double>::exp(w))), expWithCoefficients(w, c.series)) << c.angle;
    }
}

// ---- logarithm and axis-angle ----

TEST(SO3, LnInvertsExpUpToAHalfTurn) {
    const Vec3D axes[] = {Vec3D(1, 0, 0), Vec3D(0, 0.6, 0.8), Vec3D(1, -2, 2) / 3.0};
    // 2.35 and 2.4 lie on either side of 3 pi / 4 = 2.356, where the cosine passes -sqrt(1/2) and
    // the logarithm changes branch. The list stops short of pi, where w and -w describe the same
    // rotation and the sign could not be recovered.
    const double angles[] = {0.0, 1e-6, 0.01, 0.5, 2.0, 2.35, 2.4, 3.0, kPi - 1e-4};
    for (const Vec3D& axis : axes) {
        for (double angle : angles) {
            const Vec3D w = axis * angle;
            expectVectorNear(SO3<double>::ln(SO3<double>::exp(w)), w, 1e-9, "double");
            // Close to a half turn the sine is tiny, about 1e-4 at the last angle, so float
            // rounding weighs far more and the tolerance widens.
            expectVectorNear(SO3<float>::ln(SO3<float>::exp(Vec3F(w))), w, angle > 3.0 ? 2e-3 : 2e-5, "float");
        }
    }
}

TEST(SO3, AxisAngleOfKnownMatrices) {
    struct Case {
        const char* name;
        Matrix33F R;
        Vec3F axis;
        float angle;
    };
    // With diagonal (-k, -k, 1) the cosine, (trace - 1) / 2, is exactly -k. That matrix is
    // symmetric, so its sine vector is zero and the expected axis is zero too.
    const float k = 0.70710677f;
    const Case cases[] = {
        {"identity", Matrix33F(IdentityMatrix(3)), Vec3F(0, 0, 0), 0.0f},
        {"3 rad about z", rotationZ(3.0f), Vec3F(0, 0, 1), 3.0f},
        {"3 rad about -y", rotationY(-3.0f), Vec3F(0, -1, 0), 3.0f},
        {"quarter turn about x", rotationX(float(kPi / 2)), Vec3F(1, 0, 0), float(kPi / 2)},
        {"small about z", rotationZ(0.1f), Vec3F(0, 0, 1), 0.1f},
        // c exactly -sqrt(1/2) takes the acos branch (the half-turn branch would give pi).
        {"cosine at the threshold", Matrix33F(-k, 0, 0, 0, -k, 0, 0, 0, 1), Vec3F(0, 0, 0), 2.3561945f},
        // Equal diagonal excesses pick the lower index: row 0 gives (1, 1, 0.1), row 1 would give (1, 1, 0).
        {"tie picks the lower index", Matrix33F(0, 1, 0.2f, 1, 0, 0, 0, 0, -1), Vec3F(1, 1, 0.1f) / std::sqrt(2.01f),
         float(kPi) - std::asin(0.1f)},
    };
    for (const Case& c : cases) {
        Vec3F axis;
        // No case expects a negative angle, so a result that was left unwritten would fail.
        float angle = -1;
        matrix2AxisAngle(c.R, axis, angle);
        EXPECT_NEAR(angle, c.angle, 2e-6) << c.name;
        expectVectorNear(axis, c.axis, 2e-6, c.name);
    }
}

TEST(SO3, HalfTurnAxisTakesTheSignOfTheSineVector) {
    // Just short of a half turn about (0.6, 0, -0.8): the symmetric part fixes the axis only up
    // to its sign, the sine vector decides it.
    const Vec3D w = Vec3D(0.6, 0, -0.8) * (kPi - 0.05);
    Vec3D axis;
    double angle;
    // sin(pi - 0.05) is about 0.05 and positive, so the sine vector still points along the axis
    // rather than against it.
    matrix2AxisAngle(SO3<double>::exp(w), axis, angle);
    EXPECT_NEAR(angle, kPi - 0.05, 1e-12);
    expectVectorNear(axis, Vec3D(0.6, 0, -0.8), 1e-12);
}

TEST(SO3, EulerAnglesComposeXThenYThenZ) {
    EXPECT_EQ(Matrix33F(SO3<float>::fromEulerRadians(Vec3F(0, 0, 0))), Matrix33F(IdentityMatrix(3)));
    expectMatrixNear(SO3<float>::fromEulerRadians(Vec3F(float(kPi / 2), 0, 0)), rotationX(float(kPi / 2)), 1e-6,
                     "quarter turn about x");
    const Vec3F e(0.3f, -0.7f, 1.2f);
    // Applied to a column vector, this product turns about z first and x last; the order in the
    // test's name is that of the factors.
    const Matrix33F expected = rotationX(e.getItem(0)) * rotationY(e.getItem(1)) * rotationZ(e.getItem(2));
    expectMatrixNear(SO3<float>::fromEulerRadians(e), expected, 2e-6, "Rx Ry Rz");
}

// ---- re-orthonormalisation and products ----

TEST(SO3, EnforceRemovesFirstOrderDrift) {
    // The columns' dot products are exactly 0 and 1, so the correction vanishes and the matrix
    // must come back bit for bit.
    const Matrix33F exact(0, -1, 0, 1, 0, 0, 0, 0, 1);
    Matrix33F R = exact;
    enforceRotation(R);
    EXPECT_EQ(R, exact);

    Matrix<double, 3, 3> drifted = rodrigues(Vec3D(0.2, 0.5, -0.3)) * 1.001;
    drifted.getItem(0, 1) += 1e-3;
    const double before = orthonormalityError(drifted);
    // Construction from a matrix is itself expected to apply the correction; no separate call is
    // made.
    SO3<double> fixed(drifted);
    EXPECT_GT(before, 1e-3);
    // One step removes the first-order error and leaves a remainder of the order of its square: a
    // drift of 0.002 may leave at most 4e-5.
    EXPECT_LT(orthonormalityError(fixed), before * before * 10);
}

TEST(SO3, ReorthonormalisedIsOneEnforceStepOnACopy) {
    Matrix<double, 3, 3> drifted = rodrigues(Vec3D(-0.7, 0.1, 0.4)) * 1.002;
    drifted.getItem(2, 0) -= 2e-3;
    const Matrix<double, 3, 3> kept = drifted;
    Matrix<double, 3, 3> inPlace = drifted;
    enforceRotation(inPlace);
    EXPECT_EQ(reorthonormalised(drifted), inPlace);
    // The argument must be left as it was; only the returned copy is corrected.
    EXPECT_EQ(drifted, kept);
    const Matrix33F exact(0, 0, 1, 0, 1, 0, -1, 0, 0);
    EXPECT_EQ(reorthonormalised(exact), exact);
}

TEST(SO3, OrthonormalityDriftIsTheLargestEntryOfRtRMinusI) {
    Matrix<double, 3, 3> skewed = rodrigues(Vec3D(0.3, -0.2, 0.8));
    skewed.getItem(1, 2) += 5e-4;
    const Matrix<double, 3, 3> cases[] = {
        Matrix<double, 3, 3>(IdentityMatrix(3)),
        rodrigues(Vec3D(0.2, 0.5, -0.3)),
        Matrix<double, 3, 3>(IdentityMatrix(3)) * 1.0001,
        rodrigues(Vec3D(-1.0, 2.0, 0.5)) * 0.999,
        skewed,
    };
    for (const Matrix<double, 3, 3>& R : cases) {
        EXPECT_NEAR(orthonormalityDrift(R), orthonormalityError(R), 1e-15);
        EXPECT_NEAR(orthonormalityDrift(Matrix33F(R)), orthonormalityError(Matrix33F(R)), 1e-6);
    }
    EXPECT_EQ(orthonormalityDrift(Matrix33F(IdentityMatrix(3))), 0.0f);
    // Scaling by 1.0001 puts 1.0001^2 - 1 = 0.00020001 on each diagonal entry of R^T R - I.
    EXPECT_NEAR(orthonormalityDrift(Matrix<double, 3, 3>(IdentityMatrix(3)) * 1.0001), 1.0001 * 1.0001 - 1, 1e-15);

    // A non-finite entry anywhere gives a drift that no tolerance accepts.
    for (size_t i = 0; i < 9; ++i) {
        Matrix33F R(IdentityMatrix(3));
        R.getItem(i / 3, i % 3) = std::nanf("");
        EXPECT_TRUE(std::isnan(orthonormalityDrift(R))) << "entry " << i;
        // An ordered comparison with NaN is false, so callers have to accept on drift < limit.
        // Rejecting on drift >= limit would let NaN through.
        EXPECT_FALSE(orthonormalityDrift(R) < 1.0f) << "entry " << i;
    }
}

TEST(SO3, ProductIsReOrthonormalised) {
    SO3<float> R = SO3<float>::exp(Vec3F(0.1f, 0.2f, 0.3f));
    SO3<float> chain;
    // Rounding errors would pile up over a thousand float products if the result were not
    // corrected along the way.
    for (int i = 0; i < 1000; ++i) chain = chain * R;
    EXPECT_LT(orthonormalityError(chain), 1e-6);
    // Both steps share one axis, so their angles add and the result is the rotation by twice the
    // vector.
    expectMatrixNear(SO3<float>::exp(Vec3F(0.1f, 0.2f, 0.3f)) * SO3<float>::exp(Vec3F(0.1f, 0.2f, 0.3f)),
                     rodrigues(Vec3D(0.2, 0.4, 0.6)), 1e-6, "two steps");
}

TEST(SO3, IsRotationMatrixUsesAStrictTolerance) {
    const Matrix33F R = SO3<float>::exp(Vec3F(0.4f, -0.1f, 0.9f));
    EXPECT_TRUE(isRotationMatrix(R));
    // A scale of 1.0001 gives a drift of about 2e-4: too much for the default tolerance, but
    // within the 3e-4 passed on the next line.
    EXPECT_FALSE(isRotationMatrix(Matrix33F(IdentityMatrix(3)) * 1.0001f));
    EXPECT_TRUE(isRotationMatrix(Matrix33F(IdentityMatrix(3)) * 1.0001f, 3e-4f));
}

TEST(SO3, RotationFromToTakesTheFirstDirectionToTheSecond) {
    struct Case {
        Vec3F a;
        Vec3F b;
    };
    // Includes parallel pairs and exactly opposite ones. For opposite directions the cross product
    // is zero and gives no axis, so another perpendicular axis has to be found.
    const Case cases[] = {
        {Vec3F(1, 0, 0), Vec3F(0, 1, 0)},   {Vec3F(1, 2, 3), Vec3F(-2, 0.5f, 1)}, {Vec3F(2, 0, 0), Vec3F(5, 0, 0)},
        {Vec3F(1, 0, 0), Vec3F(-1, 0, 0)},  {Vec3F(0, 3, 4), Vec3F(0, -6, -8)},   {Vec3F(1, 1, 1), Vec3F(-1, -1, -1)},
        {Vec3F(0, 0, 1), Vec3F(0, 0, -2)},
    };
    for (const Case& c : cases) {
        const SO3<float> R = makeRotationFromTo(c.a, c.b);
        // A rotation keeps lengths, so both directions are scaled to unit length before they are
        // compared.
        const Vec3F a = c.a / std::sqrt(float(dot(c.a, c.a)));
        const Vec3F b = c.b / std::sqrt(float(dot(c.b, c.b)));
        expectVectorNear(R * a, b, 2e-6, "R a = b");
        EXPECT_LT(orthonormalityError(R), 2e-6);
        // Orthonormality alone would also accept a reflection, whose determinant is -1.
        EXPECT_NEAR(determinant(R), 1.0f, 2e-6);
    }
    EXPECT_EQ(Matrix33F(makeRotationFromTo(Vec3F(2, 0, 0), Vec3F(5, 0, 0))), Matrix33F(IdentityMatrix(3)));
}

TEST(SO3, RotationFromToOfNearlyParallelDirectionsIsFinite) {
    // The float cosine of these directions rounds to 1.00000012.
    const Vec3F a(0.440649033f, 0.994369626f, -0.16595602f);
    const Vec3F b(0.880452394f, 1.98683095f, -0.331593931f);
    // Guards the premise of the test: with a cosine above 1, 1 - c*c is negative and acos(c) is
    // NaN. If these inputs stopped rounding that way, the checks below would prove nothing.
    ASSERT_GT(dot(a, b) / std::sqrt(dot(a, a) * dot(b, b)), 1.0f);
    const SO3<float> R = makeRotationFromTo(a, b);
    EXPECT_TRUE(isRotationMatrix(R));
    expectVectorNear(R * a, b * (std::sqrt(dot(a, a)) / std::sqrt(dot(b, b))), 1e-5, "R a = b");
}

// ---- rigid transforms ----

TEST(SE3, ScalarsLieRotationFirstThenTranslation) {
    // Counting values make each slot recognisable. They are not a rotation, so this constructor
    // must store the matrix as given, without correcting it.
    const SE3<float> T(Matrix33F(1, 2, 3, 4, 5, 6, 7, 8, 9), Vec3F(10, 11, 12));
    const float* flat = &T.rotation().getItem(0, 0);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(flat[i], float(i + 1));
    // The translation has to follow the nine rotation scalars with no padding, so the transform
    // can be read as twelve consecutive floats.
    EXPECT_EQ(&T.translation().getItem(0), flat + 9);
}

TEST(SE3, ProductInverseAndPoints) {
    const SE3<double> A(rodrigues(Vec3D(0.1, 0.2, 0.3)), Vec3D(1, 2, 3));
    const SE3<double> B(rodrigues(Vec3D(-0.4, 0.0, 0.5)), Vec3D(-1, 0.5, 2));
    const Vec3D x(0.3, -0.7, 1.1);
    const SE3<double> AB = A * B;
    expectVectorNear(AB * x, A * (B * x), 1e-12, "B applied first");
    expectMatrixNear(AB.rotation(), A.rotation() * B.rotation(), 1e-12, "rotation");
    expectVectorNear(AB.translation(), A.rotation() * B.translation() + A.translation(), 1e-12, "translation");
    const SE3<double> identity = A.inverse() * A;
    expectMatrixNear(identity.rotation(), Matrix<double, 3, 3>(IdentityMatrix(3)), 1e-12, "inverse rotation");
    expectVectorNear(identity.translation(), Vec3D(0, 0, 0), 1e-12, "inverse translation");
    // Exact equality: the inverse's rotation is the plain transpose, with no further rounding
    // step.
    EXPECT_EQ((Matrix<double, 3, 3>(A.inverse().rotation())), (Matrix<double, 3, 3>(A.rotation().T())));
}

TEST(SE3, DefaultIsTheIdentity) {
    const SE3<float> T;
    EXPECT_EQ(Matrix33F(T.rotation()), Matrix33F(IdentityMatrix(3)));
    EXPECT_EQ(T.translation(), Vec3F(0, 0, 0));
}

TEST(SE3, LnInvertsExp) {
    const Vec3D rhos[] = {Vec3D(0, 0, 0), Vec3D(1, -2, 0.5)};
    const Vec3D axes[] = {Vec3D(0, 0, 1), Vec3D(2, -1, 2) / 3.0};
    // The angles cover zero, values close to it and values close to a half turn, where dividing by
    // the angle or its sine is most delicate.
    const double angles[] = {0.0, 1e-8, 1e-4, 0.3, 1.7, 3.0, kPi - 1e-3};
    for (const Vec3D& rho : rhos) {
        for (const Vec3D& axis : axes) {
            for (double angle : angles) {
                const Vec3D w = axis * angle;
                // The tangent vector holds the translational part first and the rotation vector
                // last.
                const Vec6D xi(rho.getItem(0), rho.getItem(1), rho.getItem(2), w.getItem(0), w.getItem(1),
                               w.getItem(2));
                expectVectorNear(SE3<double>::ln(SE3<double>::exp(xi)), xi, 1e-8, "double");
                expectVectorNear(SE3<float>::ln(SE3<float>::exp(Vec6F(xi))), xi, angle > 3.0 ? 2e-2 : 5e-5, "float");
            }
        }
    }
}

TEST(SE3, ZeroRotationKeepsTheTranslation) {
    const SE3<float> T = SE3<float>::exp(Vec6F(1, 2, 3, 0, 0, 0));
    // Without rotation V is the identity, so the translation must pass through exactly, with no
    // division by the zero angle.
    EXPECT_EQ(T.translation(), Vec3F(1, 2, 3));
    EXPECT_EQ(SE3<float>::ln(T), Vec6F(1, 2, 3, 0, 0, 0));
}

TEST(SE3, ExpTranslationFollowsTheLeftJacobian) {
    // t = V*rho with V = I + (1 - cos t)/t^2 [w]x + (t - sin t)/t^3 [w]x^2.
    const Vec3D rho(0.5, -1, 2);
    const Vec3D w(0.3, 0.4, -1.2);
    // |w| = sqrt(0.09 + 0.16 + 1.44) = 1.3, far enough from zero for the closed-form coefficients
    // below.
    const double t = std::sqrt(dot(w, w));
    const Vec3D wr = cross(w, rho);
    // Crossing with w twice applies [w]x^2 without building a matrix.
    const Vec3D expected = rho + wr * ((1 - std::cos(t)) / (t * t)) + cross(w, wr) * ((t - std::sin(t)) / (t * t * t));
    const SE3<double> T = SE3<double>::exp(Vec6D(0.5, -1, 2, 0.3, 0.4, -1.2));
    expectVectorNear(T.translation(), expected, 1e-12);
    expectMatrixNear(T.rotation(), rodrigues(w), 1e-14);
}

TEST(SE3, StreamsThreeRowsOfRotationAndTranslation) {
    const SE3<float> T(Matrix33F(1, 0, 0, 0, 0, -1, 0, 1, 0), Vec3F(1.5f, -2, 3));
    std::ostringstream out;
    out << T;
    // Values are separated by single spaces, and the last row ends with a newline too.
    EXPECT_EQ(out.str(), "1 0 0 1.5\n0 0 -1 -2\n0 1 0 3\n");
}

TEST(SE3, RelativeDistance) {
    struct Case {
        const char* name;
        SE3<float> a;
        SE3<float> b;
        float translationRatio;
        float rotationRatio;
    };
    const SE3<float> pose(rotationZ(0.5f), Vec3F(3, 4, 0));
    // The translation ratio is |ta - tb| / |tb|: (3, 4, 1) against (0, 0, 2) gives sqrt(9 + 16 +
    // 1) / 2. With b at the origin the expected ratio is 1, or 0 if a is there as well. The
    // rotation ratio is the relative angle over pi.
    const Case cases[] = {
        {"equal poses", pose, pose, 0.0f, 0.0f},
        {"both at the origin", SE3<float>(), SE3<float>(), 0.0f, 0.0f},
        {"relative to b", SE3<float>(Matrix33F(IdentityMatrix(3)), Vec3F(3, 4, 1)),
         SE3<float>(Matrix33F(IdentityMatrix(3)), Vec3F(0, 0, 2)), std::sqrt(26.0f) / 2.0f, 0.0f},
        {"b at the origin", SE3<float>(Matrix33F(IdentityMatrix(3)), Vec3F(3, 4, 0)), SE3<float>(), 1.0f, 0.0f},
        {"half turn", SE3<float>(), SE3<float>(rotationX(float(kPi)), Vec3F(0, 0, 0)), 0.0f, 1.0f},
        {"quarter turn", SE3<float>(rotationY(0.2f), Vec3F(0, 0, 0)),
         SE3<float>(rotationY(0.2f + float(kPi / 2)), Vec3F(0, 0, 0)), 0.0f, 0.5f},
    };
    for (const Case& c : cases) {
        // Both ratios are non-negative, so starting at -1 exposes an output that was not written.
        float translationRatio = -1;
        float rotationRatio = -1;
        getRelativeDistance(c.a, c.b, translationRatio, rotationRatio);
        EXPECT_NEAR(translationRatio, c.translationRatio, 1e-6) << c.name;
        EXPECT_NEAR(rotationRatio, c.rotationRatio, 1e-6) << c.name;
    }
}

// ---- planar transforms and quaternions ----

TEST(SE2, ExpOfPlanarTangentVectors) {
    const SE2<float> straight = SE2<float>::exp(Vec3F(1, 2, 0));
    // At zero angle the translation is taken over unchanged, so it is compared exactly.
    EXPECT_EQ(straight.translation(), Vec2F(1, 2));
    EXPECT_EQ(straight.rotation(), Matrix22F(1, 0, 0, 1));

    const double theta = 0.8;
    const SE2<double> T = SE2<double>::exp(Vec3D(1.5, -0.5, theta));
    const double s = std::sin(theta) / theta;
    const double c = (1 - std::cos(theta)) / theta;
    // The planar V is [[s, -c], [c, s]]. Here s is about 0.897 and c about 0.379, which gives a
    // translation of roughly (1.535, 0.120).
    expectVectorNear(T.translation(), Vec2D(s * 1.5 - c * -0.5, c * 1.5 + s * -0.5), 1e-12);
    expectMatrixNear(T.rotation(),
                     Matrix<double, 2, 2>(std::cos(theta), -std::sin(theta), std::sin(theta), std::cos(theta)), 1e-14);
}

TEST(Quaternion, HoldsFourComponentsInIndexOrder) {
    const Quaternion<float> q(0.1f, 0.2f, 0.3f, 0.9f);
    // The four components must be contiguous so that they can be read through one pointer.
    const float* flat = &q.getItem(0);
    EXPECT_EQ(flat[0], 0.1f);
    EXPECT_EQ(flat[3], 0.9f);
}

TEST(Quaternion, FromRotationTakesEveryBranchAndRebuildsTheMatrix) {
    // One axis and angle per branch: positive trace, then the largest diagonal entry x, y, z.
    struct Case {
        double axis[3];
        double angle;
    };
    // The trace is 1 + 2 cos(angle), positive for 0.7 and negative for the other three. Those have
    // x, y and z in turn as the dominant axis, which selects the largest diagonal entry.
    const Case cases[] = {{{0.3, -0.5, 0.8}, 0.7}, {{1.0, 0.1, -0.2}, 3.0}, {{0.1, 1.0, 0.2}, 2.9}, {{-0.2, 0.1, 1.0}, 3.1}};
    for (const Case& c : cases) {
        const double n = std::sqrt(c.axis[0] * c.axis[0] + c.axis[1] * c.axis[1] + c.axis[2] * c.axis[2]);
        const double s = std::sin(c.angle / 2) / n;
        // The axes are not unit vectors; dividing the angle by n makes the rotation vector's
        // length equal to the angle.
        const Matrix<double, 3, 3> R(SO3<double>::exp(Vector<double, 3>(c.axis[0], c.axis[1], c.axis[2]) * (c.angle / n)));
        const Quaternion<double> q = quaternionFromRotation(R);
        // Same rotation as the axis-angle quaternion, up to the sign of all four.
        const double sign = q.getItem(3) * std::cos(c.angle / 2) + q.getItem(0) * c.axis[0] * s >= 0 ? 1.0 : -1.0;
        EXPECT_NEAR(c.axis[0] * s, sign * q.getItem(0), 1e-12);
        EXPECT_NEAR(c.axis[1] * s, sign * q.getItem(1), 1e-12);
        EXPECT_NEAR(c.axis[2] * s, sign * q.getItem(2), 1e-12);
        EXPECT_NEAR(std::cos(c.angle / 2), sign * q.getItem(3), 1e-12);
    }
}
